// The commands of the category pane's toolbar (also reached from its menus):
// adding, renaming, deleting, moving up and down, and sorting by pick order.
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/category_tree.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/input_dialog.h"

#include <QTreeView>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Number of categories beneath a node, at any depth.
std::size_t descendant_count(CategoryView node)
{
    // Each child adds one for itself plus its own descendants. For example, a node with a leaf
    // child and a second child that holds three leaves gives (1 + 0) + (1 + 3) = 5.
    std::size_t count = 0;
    for (const json::Value& child : node.children()) {
        count += 1 + descendant_count(CategoryView(child));
    }
    return count;
}

}  // namespace


void CategoryTreePanel::add_parent()
{
    // A cancelled dialog gives no name, so nothing is added. Otherwise the store's new id is
    // selected and scrolled into view.
    const std::optional<QString> name = ask_text(window(), t(u"親カテゴリ追加"_s), t(u"カテゴリ名:"_s));
    if (!name) {
        return;
    }
    select(ds_.add_parent_category(name->toStdString()));
}

void CategoryTreePanel::add_child()
{
    // Without a selected category there is no parent, so the name dialog is never shown.
    const std::optional<std::string> parent = get_selected();
    if (!parent) {
        return;
    }
    const std::optional<QString> name = ask_text(window(), t(u"子カテゴリ追加"_s), t(u"カテゴリ名:"_s));
    if (!name) {
        return;
    }
    // Opened first, so that the rebuild after the addition shows the new child.
    const std::vector<std::string> open = ds_.open_categories();
    // The earlier open state is kept so that it can be put back if the store refuses the child.
    const bool was_open = std::find(open.begin(), open.end(), *parent) != open.end();
    // The open flag is set only for an id the store still knows.
    if (ds_.has_category(*parent)) {
        ds_.set_category_open(*parent, true);
    }
    std::optional<std::string> id;
    try {
        id = ds_.add_child_category(*parent, name->toStdString());
    } catch (const DepthLimitError& error) {
        // Putting back the earlier open state leaves a refused addition with the tree as it was
        // before.
        ds_.set_category_open(*parent, was_open);
        dialogs::warning(window(), t(u"入れ子が深すぎます"_s), error.text());
        return;
    }
    // The store may return no id, and then the selection is left alone.
    if (id) {
        select(*id);
    }
}

void CategoryTreePanel::rename_selected()
{
    const std::optional<std::string> id = get_selected();
    // Both cases end here: no selection, and a selected id that the store no longer holds.
    const json::Object* node = id ? ds_.get_category(*id) : nullptr;
    if (node == nullptr) {
        return;
    }
    const std::optional<QString> name =
        ask_text(window(), t(u"名前変更"_s), t(u"新しい名前:"_s), CategoryView(*node).name());
    if (!name) {
        return;
    }
    // No explicit refresh is needed, because the pane rebuilds from the store's change notice.
    ds_.rename_category(*id, name->toStdString());
}

QString CategoryTreePanel::delete_message(const std::vector<std::string>& targets) const
{
    QString message;
    if (targets.size() == 1) {
        message = t(u"「{name}」を削除しますか？"_s, {{u"name"_s, CategoryView(*ds_.get_category(targets.front())).name()}});
    } else {
        QStringList names;
        // At most eight names are listed. With 11 targets, eight lines are shown and then a line
        // counting the 3 that are not listed.
        for (std::size_t i = 0; i < targets.size() && i < 8; ++i) {
            names << t(u"・{name}"_s, {{u"name"_s, CategoryView(*ds_.get_category(targets[i])).name()}});
        }
        QString listed = names.join(u'\n');
        if (targets.size() > 8) {
            listed += t(u"\n…ほか {n} 件"_s, {{u"n"_s, static_cast<qlonglong>(targets.size() - 8)}});
        }
        message = t(u"選択した {n} カテゴリを削除しますか？\n\n{names}"_s,
                    {{u"n"_s, static_cast<qlonglong>(targets.size())}, {u"names"_s, listed}});
    }
    // The targets come pruned, so no target lies inside another, and each descendant category and
    // item is counted once.
    std::size_t children = 0;
    std::size_t items = 0;
    for (const std::string& id : targets) {
        children += descendant_count(CategoryView(*ds_.get_category(id)));
        items += _count_all(id);
    }
    // The extra sentence appears only when something besides the chosen categories themselves
    // would go.
    if (children != 0 || items != 0) {
        message += t(u"\n\n子カテゴリ {c} 件、アイテム合計 {i} 件が一緒に削除されます。"_s,
                     {{u"c"_s, static_cast<qlonglong>(children)}, {u"i"_s, static_cast<qlonglong>(items)}});
    }
    return message + t(u"\n\n（削除後 Ctrl+Z で元に戻せます）"_s);
}

void CategoryTreePanel::delete_selected()
{
    std::vector<std::string> targets;
    // Pruning keeps a child whose parent is also selected from being deleted separately, and the
    // lookup drops ids the store no longer holds.
    for (const std::string& id : _prune_nested(get_selected_all())) {
        if (ds_.get_category(id) != nullptr) {
            targets.push_back(id);
        }
    }
    if (targets.empty()) {
        return;
    }
    if (!dialogs::ask_yes_no(this, t(u"削除確認"_s), delete_message(targets))) {
        return;
    }
    const QString label =
        targets.size() > 1
            ? t(u"{n} カテゴリの削除"_s, {{u"n"_s, static_cast<qlonglong>(targets.size())}})
            : t(u"カテゴリ「{name}」の削除"_s, {{u"name"_s, CategoryView(*ds_.get_category(targets.front())).name()}});
    {
        // All deletions share one undo step under one label. The batch closes at the end of this
        // block, before the delete callback runs.
        const UndoBatch batch = ds_.batch(label);
        for (const std::string& id : targets) {
            ds_.delete_category(id);
        }
    }
    if (on_delete_) {
        on_delete_();
    }
}

void CategoryTreePanel::reorder(int direction)
{
    const std::optional<std::string> id = get_selected();
    // While moves are locked nothing happens. The store's MoveLockError is also swallowed, so a
    // refused move is silent.
    if (!id || ds_.is_locked()) {
        return;
    }
    try {
        ds_.reorder_category(*id, direction);
    } catch (const MoveLockError&) {
        return;
    }
    // Selecting again keeps the moved row selected and in view once the pane has rebuilt.
    select(*id);
}

void CategoryTreePanel::sort_by_pick_order()
{
    const std::vector<std::string> picked = get_selected_in_pick_order();
    // One pick or none leaves nothing to rearrange.
    if (picked.size() < 2) {
        return;
    }
    try {
        ds_.reorder_categories_by_pick(picked);
    } catch (const MoveLockError&) {
        return;
    }
    // Only picks that still have rows after the rearrangement are kept. The pick order, the
    // selection and the pick numbers are then restored from that list.
    std::vector<std::string> existing;
    for (const std::string& id : picked) {
        if (model_->index_of(id).isValid()) {
            existing.push_back(id);
        }
    }
    selection_order_ = existing;
    select_rows(existing);
    _update_pick_numbers(existing);
}

}  // namespace sorvane
