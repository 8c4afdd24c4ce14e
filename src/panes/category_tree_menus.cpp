// The right-click menus of the category tree and the commands that only they
// offer: bulk tray additions, promoting, moving into another category, the
// move lock switch, the wildcard export of a category, and the export of a
// category with all its subcategories.
#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/category_tree.h"
#include "panes/tree_export_dialog.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/dialogs.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Characters that file names on the user's systems cannot hold.
constexpr char16_t kUnsafeFileChars[] = u"\\/:*?\"<>|";

json::Array reversed(const json::Array& items)
{
    // The copy is in reverse order and feeds the bottom-first tray entries.
    return json::Array(items.rbegin(), items.rend());
}

// The proposed file name: the category name without the unsafe characters,
// "_neg" for negative prompts, and ".txt".
QString default_file_name(const QString& category_name, std::string_view field)
{
    // The unsafe characters are dropped and the rest is trimmed. For example, "a/b: c" becomes "ab
    // c.txt", or "ab c_neg.txt" for the "neg" field.
    QString name;
    for (const QChar c : category_name) {
        if (std::u16string_view(kUnsafeFileChars).find(c.unicode()) == std::u16string_view::npos) {
            name += c;
        }
    }
    return name.trimmed() + (field == "neg" ? u"_neg"_s : QString()) + u".txt"_s;
}

}  // namespace

void CategoryTreePanel::_on_right_click(QMouseEvent* event)
{
    // The row is found by height alone, so the indentation also hits a row.
    const QModelIndex row = tree_->indexAt(QPoint(0, event->position().toPoint().y()));
    if (!row.isValid()) {
        return;  // over no row: no menu, the selection stays
    }
    // The menu takes the records it sends to the trays now: text just typed goes in first.
    ds_.write_pending_edits();
    const std::string id = model_->id_of(row);
    // A right click on an unselected row makes it the only selection, while one on a selected row
    // keeps a multi-selection.
    if (!tree_->selectionModel()->isSelected(row)) {
        select(id);
    }
    // After pruning, a parent and its selected child count as one, so only two or more separate
    // branches open the multi menu.
    const std::vector<std::string> selected = _prune_nested(get_selected_all());
    const QPoint global_pos = event->globalPosition().toPoint();
    if (selected.size() >= 2) {
        _popup_multi_menu(selected, global_pos);
    } else {
        _popup_single_menu(id, global_pos);
    }
}

QMenu* CategoryTreePanel::new_menu(QWidget* parent) const
{
    // The menu is owned by its parent widget, so submenus built on a menu go with it.
    auto* menu = new QMenu(parent);
    menu->setFont(menu_qfont(tree_));
    menu->setTearOffEnabled(false);
    return menu;
}

void CategoryTreePanel::add_tray_entries(QMenu* menu, const json::Array& items)
{
    // With no tray callback or no items, neither the entries nor their separator are added.
    if (!bulk_tray_ || items.empty()) {
        return;
    }
    const TValues count{{u"n"_s, static_cast<qlonglong>(items.size())}};
    // Each action keeps its own copy of the records taken now. The field views point at string
    // literals, which last for the whole program.
    const auto entry = [&](const QString& text, json::Array records, std::string_view field) {
        menu->addAction(t(text, count), this, [this, records = std::move(records), field] {
            // The callback is checked again when the action fires.
            if (bulk_tray_) {
                bulk_tray_(records, field);
            }
        });
    };
    // The four entries combine top-down or bottom-up order with the prompt or the negative tray.
    entry(u"Trayへ一括追加 (上から順 / {n} 件)"_s, items, "text");
    entry(u"Trayへ一括追加 (下から順 / {n} 件)"_s, reversed(items), "text");
    entry(u"ネガTrayへ一括追加 (上から順 / {n} 件)"_s, items, "neg");
    entry(u"ネガTrayへ一括追加 (下から順 / {n} 件)"_s, reversed(items), "neg");
    menu->addSeparator();
}

void CategoryTreePanel::add_move_entries(QMenu* menu, const std::vector<std::string>& moved,
                                         const QString& submenu_title)
{
    // While moves are locked, the only move entry offered is the one that unlocks.
    if (ds_.is_locked()) {
        menu->addAction(t(u"移動ロック解除"_s), this, [this] { _toggle_lock(); });
        return;
    }
    // Promotion is offered only for a single category.
    if (moved.size() == 1) {
        const std::string id = moved.front();
        menu->addAction(t(u"一つ上のカテゴリへ移動"_s), this, [this, id] { _promote(id); });
    }
    QMenu* targets = new_menu(menu);
    targets->setTitle(submenu_title);
    targets->setObjectName(u"move_targets_menu"_s);
    // Neither the moved categories nor anything beneath them can take them in.
    for (const std::string& target : ds_.category_ids_in_order()) {
        if (_target_is_inside(target, moved)) {
            continue;
        }
        targets->addAction(QString::fromStdString(ds_.get_category_path(target)), this, [this, moved, target] {
            if (moved.size() == 1) {
                _move_into(moved.front(), target);
            } else {
                _move_many_into(moved, target);
            }
        });
    }
    menu->addMenu(targets);
    menu->addAction(t(u"移動ロック"_s), this, [this] { _toggle_lock(); });
}

void CategoryTreePanel::_popup_single_menu(const std::string& id, const QPoint& global_pos)
{
    QMenu* menu = new_menu(this);
    menu->setObjectName(u"category_menu"_s);
    // The menu deletes itself when closed. Popup does not block, so this method returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(t(u"子カテゴリ追加"_s), this, [this] { add_child(); });
    menu->addSeparator();
    menu->addAction(t(u"名前変更"_s), this, [this] { rename_selected(); });
    menu->addSeparator();
    // The records are gathered when the menu opens, not when an entry is chosen.
    add_tray_entries(menu, _collect_items(id));
    add_move_entries(menu, {id}, t(u"移動先カテゴリ"_s));
    menu->addSeparator();
    QMenu* export_menu = new_menu(menu);
    export_menu->setTitle(t(u"ワイルドカード(.txt)書き出し"_s));
    export_menu->setObjectName(u"export_menu"_s);
    export_menu->addAction(t(u"プロンプトを書き出し"_s), this, [this, id] { _export_wildcard(id, "text"); });
    export_menu->addAction(t(u"ネガティブを書き出し"_s), this, [this, id] { _export_wildcard(id, "neg"); });
    menu->addMenu(export_menu);
    menu->addAction(t(u"子カテゴリごとエクスポート…"_s), this, [this, id] { export_category_tree(this, ds_, id); });
    menu->addSeparator();
    menu->addAction(t(u"削除"_s), this, [this] { delete_selected(); });
    menu->popup(global_pos);
}

void CategoryTreePanel::_popup_multi_menu(const std::vector<std::string>& selected, const QPoint& global_pos)
{
    const TValues count{{u"n"_s, static_cast<qlonglong>(selected.size())}};
    QMenu* menu = new_menu(this);
    menu->setObjectName(u"category_multi_menu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The selected branches are pruned and therefore disjoint, so the concatenated items hold no
    // record twice.
    json::Array items;
    for (const std::string& id : selected) {
        json::Array branch = _collect_items(id);
        items.insert(items.end(), std::make_move_iterator(branch.begin()), std::make_move_iterator(branch.end()));
    }
    add_tray_entries(menu, items);
    add_move_entries(menu, selected, t(u"移動先カテゴリ ({n} カテゴリ)"_s, count));
    menu->addSeparator();
    menu->addAction(t(u"選んだ順に並べ替え ({n} 件)"_s, count), this, [this] { sort_by_pick_order(); });
    menu->addSeparator();
    menu->addAction(t(u"選択した {n} カテゴリを削除"_s, count), this, [this] { delete_selected(); });
    menu->popup(global_pos);
}

// ---------------------------------------------------------------------------
// Menu commands

void CategoryTreePanel::_toggle_lock()
{
    // Nothing in the tree shows the lock, so no rebuild.
    ds_.set_move_lock(!ds_.is_locked());
}

void CategoryTreePanel::_promote(const std::string& id)
{
    try {
        // A lock refusal leaves the selection as it is; otherwise the promoted row is selected
        // again.
        ds_.promote_category(id);
    } catch (const MoveLockError&) {
        return;
    }
    select(id);
}

void CategoryTreePanel::_move_into(const std::string& id, const std::string& target)
{
    try {
        ds_.move_category_into(id, target);
    } catch (const MoveLockError&) {
        return;
    } catch (const DepthLimitError& error) {
        dialogs::warning(window(), t(u"入れ子が深すぎます"_s), error.text());
        return;
    }
    select(id);
}

void CategoryTreePanel::_move_many_into(const std::vector<std::string>& ids, const std::string& target)
{
    try {
        // The moves form one undo step. A depth error stops the loop but keeps the moves made so
        // far, and nothing is selected again here.
        const UndoBatch batch =
            ds_.batch(t(u"{n} カテゴリの移動"_s, {{u"n"_s, static_cast<qlonglong>(ids.size())}}));
        for (const std::string& id : ids) {
            ds_.move_category_into(id, target);
        }
    } catch (const MoveLockError&) {
        return;
    } catch (const DepthLimitError& error) {
        dialogs::warning(window(), t(u"入れ子が深すぎます"_s), error.text());
    }
}

void CategoryTreePanel::_export_wildcard(const std::string& id, std::string_view field)
{
    const json::Object* node = ds_.get_category(id);
    if (node == nullptr) {
        return;
    }
    ds_.write_pending_edits();
    const CategoryView category(*node);
    const QString name = category.name();  // read now: the dialogs below run their own event loops
    // By default only the category's own items are exported. The question about descendants
    // appears only when the category has children, and "yes" switches to the whole subtree.
    json::Array items = ds_.get_items(id);
    if (!category.children().empty() &&
        dialogs::ask_yes_no(
            this, t(u"子カテゴリを含めますか？"_s),
            t(u"このカテゴリには子カテゴリがあります。\n子カテゴリ内のアイテムも含めて書き出しますか？"_s))) {
        items = _collect_items(id);
    }
    // The check runs before the save dialog, so an empty export never asks for a path.
    if (wildcard_export::build_lines(items, field).isEmpty()) {
        dialogs::information(this, t(u"書き出すものがありません"_s), t(u"対象のプロンプトが空でした。"_s));
        return;
    }
    const QString path =
        dialogs::save_file_name(this, t(u"ワイルドカードの保存先"_s), config::default_wildcard_dir(),
                                default_file_name(name, field), dialogs::text_file_filters(),
                                QString::fromLatin1(dialogs::TEXT_FILE_SUFFIX));
    // A cancelled save dialog yields an empty path.
    if (path.isEmpty()) {
        return;
    }
    int written = 0;
    try {
        // The number of written lines is reported, and a SaveError shows its message instead.
        written = wildcard_export::export_to_file(items, path, field);
    } catch (const SaveError& error) {
        dialogs::critical(this, t(u"書き出しに失敗しました"_s), QString::fromUtf8(error.what()));
        return;
    }
    dialogs::information(this, t(u"書き出し完了"_s),
                         t(u"{n} 行を書き出しました。\n{path}"_s, {{u"n"_s, written}, {u"path"_s, path}}));
}

}  // namespace sorvane
