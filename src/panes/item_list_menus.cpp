// The right-click menu of the item list: the main window's commands for one
// item or for several in pick order or top-down order, the move to another
// category and the move lock switch.
#include "library/data_store.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

void ItemListPanel::_on_right_click(QMouseEvent* event)
{
    // row_at turns the click point into a row number.
    const std::optional<int> row = row_at(event->position().toPoint());
    if (!row) {
        return;  // over no row: no menu, the selection stays
    }
    const std::string key = model_->key(*row);
    // Right-clicking a row outside the selection selects it first. Right-clicking inside a
    // multi-selection keeps that selection, so the menu can act on every picked row.
    if (!tree_->selectionModel()->isSelected(model_->index(*row))) {
        select(key);
    }
    // The row is not reused after select. It is found again by its key, and when the key no longer
    // maps to a row, no menu opens.
    const std::optional<int> still = model_->row_of_key(key);
    if (!still) {
        return;
    }
    const ItemRef item = model_->ref(*still);
    // on_select_ is told of the clicked item, category id first, even when the row was already
    // selected.
    if (on_select_) {
        on_select_(item.category_id, item.item_id);
    }
    // The number of items in picked decides which of the two menus is built.
    const std::vector<ItemRef> picked = get_selected_all();

    QMenu* menu = new_menu(this);
    // popup returns at once and nothing else holds the menu, so WA_DeleteOnClose is what frees it
    // after it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The bulk menu needs actions_ and more than one picked item. The single-item menu always gets
    // the move entries, even when actions_ is unset.
    if (actions_ && picked.size() > 1) {
        menu->setObjectName(u"item_multi_menu"_s);
        add_multi_entries(menu, picked);
    } else {
        menu->setObjectName(u"item_menu"_s);
        if (actions_) {
            add_single_entries(menu);
        }
        add_move_entries(menu, item);
        if (actions_) {
            menu->addAction(t(u"削除"_s), this, [this] { run_action(&Actions::remove); });
        }
    }
    // The menu opens at the cursor's screen position.
    menu->popup(event->globalPosition().toPoint());
}

// Every menu and submenu is made here, so all of them share the font from menu_qfont(view()) and
// none can be torn off. The parent owns the new menu.
QMenu* ItemListPanel::new_menu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setFont(menu_qfont(view()));
    menu->setTearOffEnabled(false);
    return menu;
}

// command names a member of Actions of type Action. It is called only when actions_ is set and
// that member holds a callable, otherwise nothing happens. For example, &Actions::copy calls
// (*actions_).copy(items).
void ItemListPanel::run_action(Action Actions::*command, const std::vector<ItemRef>& items) const
{
    if (actions_ && (*actions_).*command) {
        ((*actions_).*command)(items);
    }
}

void ItemListPanel::add_multi_entries(QMenu* menu, const std::vector<ItemRef>& picked)
{
    // Both orders are taken now, when the menu opens.
    std::vector<ItemRef> top_down;
    // top_down is built from selected_rows() through model_->ref, while picked keeps the order of
    // get_selected_all().
    for (const int r : selected_rows()) {
        top_down.push_back(model_->ref(r));
    }
    // n fills the "{n}" placeholder of each text, so three picked items show "3".
    const TValues count{{u"n"_s, static_cast<qlonglong>(picked.size())}};
    // entry moves its own copy of the items into the action, so the action runs on the items
    // captured when the menu opened, not on a later selection.
    const auto entry = [&](const QString& text, Action Actions::*action, std::vector<ItemRef> items) {
        menu->addAction(t(text, count), this,
                        [this, action, items = std::move(items)] { run_action(action, items); });
    };
    entry(u"Trayへ一括追加 (選んだ順 / {n} 件)"_s, &Actions::add_tray_bulk, picked);
    entry(u"Trayへ一括追加 (上から順 / {n} 件)"_s, &Actions::add_tray_bulk, top_down);
    menu->addSeparator();
    entry(u"ネガTrayへ一括追加 (選んだ順 / {n} 件)"_s, &Actions::add_neg_tray_bulk, picked);
    entry(u"ネガTrayへ一括追加 (上から順 / {n} 件)"_s, &Actions::add_neg_tray_bulk, top_down);
    menu->addSeparator();
    menu->addAction(t(u"選んだ順に並べ替え ({n} 件)"_s, count), this, [this] { sort_by_pick_order(); });
    menu->addSeparator();
    entry(u"選択した {n} 件を削除"_s, &Actions::delete_bulk, picked);
}

void ItemListPanel::add_single_entries(QMenu* menu)
{
    // Single-item actions get no item list from the menu.
    const auto entry = [&](const QString& text, Action Actions::*action) {
        menu->addAction(t(text), this, [this, action] { run_action(action); });
    };
    entry(u"編集"_s, &Actions::edit);
    entry(u"名前変更"_s, &Actions::rename);
    entry(u"複製"_s, &Actions::duplicate);
    menu->addSeparator();
    entry(u"コピー"_s, &Actions::copy);
    entry(u"ネガコピー"_s, &Actions::copy_neg);
    menu->addSeparator();
    entry(u"Trayへ追加"_s, &Actions::add_tray);
    entry(u"ネガTrayへ追加"_s, &Actions::add_neg_tray);
    menu->addSeparator();
}

void ItemListPanel::add_move_entries(QMenu* menu, const ItemRef& item)
{
    // While moves are locked, no move targets are offered; outside search mode the only entry here
    // is the unlock switch.
    if (ds_.is_locked()) {
        // A search result cannot release the lock.
        if (!search_mode_) {
            menu->addAction(t(u"移動ロック解除"_s), this, [this] { _toggle_lock(); });
            menu->addSeparator();
        }
        return;
    }
    QMenu* targets = new_menu(menu);
    targets->setTitle(t(u"移動先カテゴリ"_s));
    targets->setObjectName(u"move_targets_menu"_s);
    // Every category is offered in the store's order except the item's own. Each entry is labelled
    // with its category path and captures the item and the target by value.
    for (const std::string& target : ds_.category_ids_in_order()) {
        if (target == item.category_id) {
            continue;
        }
        targets->addAction(QString::fromStdString(ds_.get_category_path(target)), this,
                           [this, item, target] { _move_to(item.category_id, item.item_id, target); });
    }
    menu->addMenu(targets);
    // In search mode the lock cannot be switched on here either.
    if (!search_mode_) {
        menu->addAction(t(u"移動ロック"_s), this, [this] { _toggle_lock(); });
    }
    menu->addSeparator();
}

void ItemListPanel::_toggle_lock()
{
    // Nothing in the list shows the lock, so no rebuild.
    ds_.set_move_lock(!ds_.is_locked());
}

}  // namespace sorvane
