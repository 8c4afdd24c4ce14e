// Rearranging items with the mouse: the press, motion and release handlers of
// the list, the drag tooltip and drop bar, drops within the list and onto a
// category of the category tree, the pick-order sort and the move of one item.
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "shell/i18n.h"
#include "widgets/row_drag.h"

#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

// ---------------------------------------------------------------------------
// Press, motion, release

bool ItemListPanel::_on_press(QMouseEvent* event)
{
    // A new press starts with no offered drop, so a release that follows without any motion finds
    // nothing in last_drop_ to perform.
    last_drop_.reset();
    // When RowDrag takes the press itself, false is still returned so the event goes on to the
    // view.
    if (drag_->press(event)) {
        return false;  // the list still toggles the clicked row
    }
    // Pressing empty space arms no drag.
    const std::optional<int> row = row_at(event->position().toPoint());
    if (!row) {
        return false;
    }
    // Only a selection that holds the pressed row is carried; the keys of any other are not needed.
    const std::vector<int> rows = selected_rows();
    std::vector<std::string> selected;
    if (std::binary_search(rows.begin(), rows.end(), *row)) {
        for (const int r : rows) {
            selected.push_back(model_->key(r));
        }
    }
    // When the pressed row is not selected, the carried list is empty and perform_drop later moves
    // the pressed item alone.
    return drag_->arm(model_->key(*row), selected);
}

bool ItemListPanel::_on_motion(QMouseEvent* event)
{
    // The callback rebuilds the tooltip, the drop marks and last_drop_ from the pointer's present
    // position.
    return drag_->motion(event, [&] { _show_tooltip(event); });
}

bool ItemListPanel::_on_release(QMouseEvent* event)
{
    // Marks in both the list and the category tree go on every release, whether or not a drop
    // follows.
    clear_all_marks();
    return drag_->release(event, [this](const RowDrag::Press& press) { return finish_drag(press); });
}

bool ItemListPanel::finish_drag(const RowDrag::Press& press)
{
    // The drop is taken and cleared at once, so it can be performed only once.
    const std::optional<Drop> drop = std::exchange(last_drop_, std::nullopt);
    // The list must not see the release of a press it was kept from, nor of a
    // drag it took no part in: its own release handling would change the
    // selection that the drop has just made.
    const bool consumed = press.collapse.has_value() || press.moved;

    // A press that RowDrag kept from the view and that never moved acts as a plain click: its row
    // becomes the only selection and the shown view gets the focus back.
    if (press.collapse && !press.moved) {
        select(*press.collapse);
        view()->setFocus(Qt::MouseFocusReason);
        return consumed;
    }
    // Nothing moves when the pressed row has left the model since the press, the library is
    // move-locked, the pointer never moved, or the last motion offered no drop.
    if (!press.row || ds_.is_locked() || !model_->row_of_key(*press.row) || !press.moved || !drop) {
        return consumed;
    }
    // In the search view only drops onto a category of the tree are performed; a place in the list
    // is ignored, matching the tooltip's message.
    if (search_mode_ && !drop->on_tree) {
        return consumed;
    }
    perform_drop(*press.row, *drop);
    return consumed;
}

void ItemListPanel::perform_drop(const std::string& pressed, const Drop& drop)
{
    std::vector<ItemRef> items;
    bool pressed_carried = false;
    // Carried keys whose rows are gone are skipped; pressed_carried tells whether the pressed row
    // is among those left.
    for (const std::string& key : drag_->carried()) {
        if (const std::optional<int> row = model_->row_of_key(key)) {
            items.push_back(model_->ref(*row));
            pressed_carried = pressed_carried || key == pressed;
        }
    }
    // finish_drag has already checked that the pressed key has a row, so the dereference holds.
    if (!pressed_carried) {
        items = {model_->ref(*model_->row_of_key(pressed))};
    }

    if (drop.on_tree) {
        // The category could have been removed while dragging; then the drop does nothing.
        if (ds_.has_category(drop.category_id)) {
            _drop_items(items, drop.category_id, std::nullopt);
        }
        return;
    }
    std::string destination;
    std::optional<std::string> target_item;
    if (drop.row) {
        const std::vector<std::string>& carried_rows = drag_->carried();
        const bool carried = std::find(carried_rows.begin(), carried_rows.end(), *drop.row) != carried_rows.end();
        const std::optional<int> row = model_->row_of_key(*drop.row);
        // Dropping onto a carried row or onto the pressed row itself does nothing, as does a
        // target row that no longer exists.
        if (carried || *drop.row == pressed || !row) {
            return;
        }
        ItemRef target = model_->ref(*row);
        destination = std::move(target.category_id);
        target_item = std::move(target.item_id);
    } else {
        // With no row to aim at, the items go to the category of the last row with no target item;
        // an empty list offers no such category.
        if (model_->size() == 0) {
            return;
        }
        destination = model_->ref(model_->size() - 1).category_id;
    }
    try {
        // The lock is checked again here; a locked library ends the drop quietly.
        ds_._require_unlocked();
    } catch (const MoveLockError&) {
        return;
    }
    _drop_items(items, destination, target_item, drop.after);
}

// ---------------------------------------------------------------------------
// Feedback while dragging

bool ItemListPanel::over_category_tree(const QPoint& global_pos) const
{
    // No drop target, a destroyed tree (the QPointer is null) or a hidden tree means not over it.
    if (!drop_target_ || drop_target_->tree.isNull() || !drop_target_->tree->isVisible()) {
        return false;
    }
    const QTreeView* tree = drop_target_->tree;
    // Example: a tree at global x 100 with width 200 accepts x from 100 to 300, both ends
    // included.
    const QPoint origin = tree->mapToGlobal(QPoint(0, 0));
    // Edges included.
    return global_pos.x() >= origin.x() && global_pos.x() <= origin.x() + tree->width() &&
           global_pos.y() >= origin.y() && global_pos.y() <= origin.y() + tree->height();
}

void ItemListPanel::_show_tooltip(QMouseEvent* event)
{
    // Each motion starts afresh: the earlier drop, tooltip and marks go, and only what this
    // position offers is set again.
    last_drop_.reset();
    drag_->hide_tooltip();
    // Only carried rows still in the model are counted; with none, the pressed item alone is
    // meant, so n is at least 1 and the count prefix appears only for two or more.
    qlonglong carried = 0;
    for (const std::string& key : drag_->carried()) {
        carried += model_->row_of_key(key) ? 1 : 0;
    }
    const qlonglong n = carried > 0 ? carried : 1;
    const QString what = n > 1 ? t(u"{n} 件を"_s, {{u"n"_s, n}}) : QString();
    clear_all_marks();

    const QPoint global_pos = event->globalPosition().toPoint();
    const bool over_tree = over_category_tree(global_pos);
    QString text;
    // While locked only the message is shown and no drop is offered, so the release moves nothing.
    if (ds_.is_locked()) {
        text = t(u"移動ロック中です"_s);
    } else {
        if (over_tree && drop_target_->row_at) {
            // row_at takes a height in the tree's viewport coordinates, hence the mapping from
            // global.
            const int y = drop_target_->tree->viewport()->mapFromGlobal(global_pos).y();
            if (const std::optional<std::string> category = drop_target_->row_at(y)) {
                if (drop_target_->show_item_drop_marks) {
                    drop_target_->show_item_drop_marks(*category);
                }
                last_drop_ = Drop{true, *category, std::nullopt, true};
                const json::Object* node = ds_.get_category(*category);
                const QString name = node != nullptr ? CategoryView(*node).name() : QString();
                text = t(u"{what}「{name}」に入れる"_s, {{u"what"_s, what}, {u"name"_s, name}});
            }
        }
        // Over the tree but not on a category row in the search view, the search message still
        // applies.
        if (text.isEmpty() && search_mode_) {
            text = t(u"検索中は並べ替えできません"_s);
        }
        // Over the tree but not on a category row, nothing is offered in the list either.
        if (text.isEmpty() && !over_tree) {
            const QPoint pos = event->position().toPoint();
            const std::optional<int> row = row_at(pos);
            if (!row) {
                // Empty space under the rows offers a drop at the end of the list, with the bar
                // under the last row.
                if (model_->size() > 0) {
                    _show_drop_marks(std::nullopt, true);
                    last_drop_ = Drop{false, {}, std::nullopt, true};
                    text = t(u"{what}一番下へ追加"_s, {{u"what"_s, what}});
                }
            } else if (std::string target = model_->key(*row); target != *drag_->pressed()) {
                const bool after = _drop_after(target, pos);
                _show_drop_marks(target, after);
                last_drop_ = Drop{false, {}, std::move(target), after};
                text = t(u"{what}「{title}」{where}"_s,
                         {{u"what"_s, what},
                          {u"title"_s, model_->base_label(*row)},
                          {u"where"_s, after ? t(u"の下へ追加"_s) : t(u"の上へ追加"_s)}});
            }
        }
    }
    if (!text.isEmpty()) {
        drag_->show_tooltip(global_pos, text);
    }
}

bool ItemListPanel::_drop_after(std::string_view row_key, const QPoint& pos) const
{
    const std::optional<int> row = model_->row_of_key(row_key);
    const std::optional<QRect> box = row ? row_box(*row) : std::nullopt;
    if (!box) {
        return false;
    }
    // In the grid: at or right of the middle of the cell; in the list: at or below the middle of the row.
    if (grid_mode_) {
        // Doubling avoids halving the size. Example in the list: a row with top 40 and height 20
        // gives after for y 50 (2*10 >= 20) and before for y 49 (18 < 20).
        return 2 * (pos.x() - box->left()) >= box->width();
    }
    return 2 * (pos.y() - box->top()) >= box->height();
}

void ItemListPanel::_show_drop_marks(const std::optional<std::string>& row_key, bool after)
{
    _clear_drop_marks();
    if (model_->size() == 0) {
        return;
    }
    // An absent key stands for the end of the list and aims the mark at the last row.
    const std::optional<int> row = row_key ? model_->row_of_key(*row_key) : std::optional(model_->size() - 1);
    const std::optional<QRect> box = row ? row_box(*row) : std::nullopt;
    if (!box) {
        return;
    }
    if (grid_mode_) {
        // A bar standing at the left or right edge of the cell.
        const int x = !row_key || after ? box->left() + box->width() - DROP_BAR_HEIGHT : box->left();
        drag_->add_mark({x, box->top(), DROP_BAR_HEIGHT, box->height()});
        return;
    }
    // As in the grid, the bar lies inside the row, along its bottom or its top.
    const int y = !row_key || after ? box->top() + box->height() - DROP_BAR_HEIGHT : box->top();
    drag_->add_bar(y, DROP_BAR_HEIGHT);
}

void ItemListPanel::_clear_drop_marks()
{
    drag_->clear_bars();
}

void ItemListPanel::clear_all_marks()
{
    _clear_drop_marks();
    if (drop_target_ && drop_target_->clear_drop_marks) {
        drop_target_->clear_drop_marks();
    }
}

// ---------------------------------------------------------------------------
// Placing items

void ItemListPanel::_drop_items(const std::vector<ItemRef>& items, const std::string& destination,
                                const std::optional<std::string>& target_item, bool after)
{
    try {
        // A MoveLockError leaves both the library and the view untouched.
        ds_.move_items(items, destination, target_item, after);
    } catch (const MoveLockError&) {
        return;
    }
    // The search results are rebuilt first so that the row lookups below find the moved items
    // where they are now.
    search_after_own_move();
    std::vector<std::string> moving;
    moving.reserve(items.size());
    for (const ItemRef& item : items) {
        moving.push_back(item.item_id);
    }
    std::vector<int> rows;
    for (const std::string& key : _rows_for(moving)) {
        // Every moved item is expected to have a row after the move, so the key is dereferenced
        // without a check.
        rows.push_back(*model_->row_of_key(key));
    }
    std::sort(rows.begin(), rows.end());
    // The moved rows are numbered in the order in which they landed.
    selection_order_ = rows;
    select_rows(rows);
    _update_selection_numbers();
}

void ItemListPanel::sort_by_pick_order()
{
    const std::vector<ItemRef> picked = get_selected_all();
    // Fewer than two picked items have no order to apply.
    if (picked.size() < 2) {
        return;
    }
    try {
        ds_.reorder_items_by_pick(picked);
    } catch (const MoveLockError&) {
        return;
    }
    search_after_own_move();
    std::vector<std::string> ids;
    for (const ItemRef& item : picked) {
        ids.push_back(item.item_id);
    }
    std::vector<int> order;
    for (const std::string& key : _rows_for(ids)) {
        order.push_back(*model_->row_of_key(key));
    }
    // The selection is given sorted rows, while the pick order and its numbers keep the rows in
    // the order the items were picked.
    std::vector<int> rows = order;
    std::sort(rows.begin(), rows.end());
    select_rows(rows);
    selection_order_ = order;
    _update_selection_numbers(order);
    if (!order.empty()) {
        // The view scrolls to the first picked item.
        view()->scrollTo(model_->index(order.front()));
    }
}

void ItemListPanel::_move_to(const std::string& source_id, const std::string& item_id, const std::string& target_id)
{
    try {
        // Moves one item to another category; a locked library leaves everything as it was.
        ds_.move_item_to_category(source_id, item_id, target_id);
    } catch (const MoveLockError&) {
        return;
    }
    search_after_own_move();
}

void ItemListPanel::search_after_own_move()
{
    // Items the user moved from the results are looked for again where they are now.
    if (search_mode_) {
        // Outside the search view the library change is left to follow() to pick up.
        _on_search_change();
    }
}

}  // namespace sorvane
