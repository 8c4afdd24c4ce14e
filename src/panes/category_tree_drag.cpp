// Dragging categories in the tree with the left button: the press, motion and
// release handlers, the drop zones of a target row, the drag tooltip, the drop
// bars, and the row tint that the item list asks for while it drags items.
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/category_tree.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/row_drag.h"
#include "widgets/theme.h"
#include "widgets/viewport_mouse.h"

#include <QMouseEvent>
#include <QTreeView>

#include <algorithm>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// The label of the undo step names a count only when two or more categories move together.
QString move_label(std::size_t count)
{
    return count >= 2 ? t(u"{n} カテゴリの移動"_s, {{u"n"_s, static_cast<qlonglong>(count)}})
                      : t(u"カテゴリの移動"_s);
}

}  // namespace

bool CategoryTreePanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only events of the tree's viewport are handled here; events of any other watched object go
    // to the base filter.
    if (watched != tree_->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    // Returning false lets the viewport handle the resize itself as well.
    if (event->type() == QEvent::Resize) {
        fit_column();  // the column fills at least the view's width
        return false;
    }
    // Presses, motions, releases and right clicks go to the four handlers. When the router gives
    // no answer, false lets the tree process the event normally.
    return route_viewport_mouse<CategoryTreePanel>(*this, event,
                                                   {&CategoryTreePanel::_on_press, &CategoryTreePanel::_on_motion,
                                                    &CategoryTreePanel::_on_release,
                                                    &CategoryTreePanel::_on_right_click})
        .value_or(false);
}

bool CategoryTreePanel::on_branch_indicator(const QModelIndex& row, int x) const
{
    // Left of the row's text lies its open/close indicator; a press there
    // opens or closes the row and never starts a drag.
    const int node = model_->node_of(row);
    // A row without child rows has no indicator, so a press anywhere on it can start a drag.
    return node >= 0 && model_->has_child_rows(node) && x < tree_->visualRect(row).left();
}

bool CategoryTreePanel::_on_press(QMouseEvent* event)
{
    // A new press forgets any drop that an earlier drag offered.
    last_drop_.reset();
    // When the drag helper claims the press, returning false still passes the press on to the
    // tree.
    if (drag_->press(event)) {
        return false;  // the tree still toggles the clicked row
    }
    const QPoint pos = event->position().toPoint();
    // The row is found by height alone (x = 0), so a press right of the text or in the indentation
    // still hits its row.
    const QModelIndex row = tree_->indexAt(QPoint(0, pos.y()));
    if (!row.isValid() || on_branch_indicator(row, pos.x())) {
        return false;
    }
    // The helper receives the pressed id and the current selection, and its answer decides whether
    // the tree sees the press.
    return drag_->arm(model_->id_of(row), selected_ids());
}

bool CategoryTreePanel::_on_motion(QMouseEvent* event)
{
    return drag_->motion(event, [&] { _show_tooltip(event); });
}

bool CategoryTreePanel::_on_release(QMouseEvent* event)
{
    // Bars and tints are removed on every release, whether or not a drop follows.
    _clear_drop_marks();
    return drag_->release(event, [this](const RowDrag::Press& press) { return finish_drag(press); });
}

bool CategoryTreePanel::finish_drag(const RowDrag::Press& press)
{
    // A press that carries a collapse row and never moved ends by making that row the only
    // selected, current row and focusing the tree.
    if (press.collapse && !press.moved) {
        const QModelIndex index = model_->index_of(*press.collapse);
        if (index.isValid()) {
            tree_->selectionModel()->setCurrentIndex(index,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree_->setFocus(Qt::MouseFocusReason);
        }
        return true;
    }
    // Exchanging consumes the offered drop, so a later release cannot perform it again.
    const std::optional<Drop> drop = std::exchange(last_drop_, std::nullopt);
    // No move happens without a pressed row, while moves are locked, when the pointer never moved,
    // or when the last motion offered no drop (over the pressed row, or inside the dragged rows).
    if (!press.row || ds_.is_locked() || !press.moved || !drop) {
        return press.collapse.has_value();
    }
    // A blank drop means the pointer was over no row.
    if (drop->blank) {
        _drop_at_root_end(*press.row);
    } else {
        perform_drop(*press.row, *drop);
    }
    // The tree's own release handling only closes its press state.
    return press.collapse.has_value();
}

std::vector<std::string> CategoryTreePanel::_drag_roots(const std::optional<std::string>& pressed) const
{
    std::vector<std::string> rows;
    // Only carried rows that still exist count. Pressing a row outside them drags that row alone.
    for (const std::string& id : drag_->carried()) {
        if (ds_.has_category(id)) {
            rows.push_back(id);
        }
    }
    if (pressed && std::find(rows.begin(), rows.end(), *pressed) == rows.end()) {
        rows = {*pressed};
    }
    // Display order; rows hidden in closed branches drop out.
    const std::unordered_set<std::string> chosen(rows.begin(), rows.end());
    std::vector<std::string> ordered;
    for (const std::string& id : _visible_rows()) {
        if (chosen.count(id) != 0) {
            ordered.push_back(id);
        }
    }
    return _prune_nested(ordered);
}

bool CategoryTreePanel::_target_is_inside(std::string_view target, const std::vector<std::string>& dragged) const
{
    // The target counts as inside when it is itself dragged or when any ancestor, walking up to
    // the top level, is dragged.
    const std::unordered_set<std::string> set(dragged.begin(), dragged.end());
    if (set.count(std::string(target)) != 0) {
        return true;
    }
    for (std::optional<std::string> up = ds_.get_parent_id(target); up; up = ds_.get_parent_id(*up)) {
        if (set.count(*up) != 0) {
            return true;
        }
    }
    return false;
}

std::optional<CategoryTreePanel::Zone> CategoryTreePanel::_drop_zone(std::string_view target, int y) const
{
    const QRect box = tree_->visualRect(model_->index_of(target));
    // Rows that are not shown have no valid rectangle and offer no zone.
    if (!box.isValid()) {
        return std::nullopt;
    }
    // The band is a third of the row height, clamped to 2..7 pixels. For a 24-pixel row, 24 / 3 =
    // 8 becomes 7: offsets 0-6 are Above, 17-23 Below and 7-16 Into. For a 5-pixel row, 1 becomes
    // 2: offsets 0-1 are Above, 2 Into and 3-4 Below.
    const int edge = std::max(2, std::min(DROP_EDGE_PX, box.height() / 3));
    const int offset = y - box.top();
    if (offset < edge) {
        return Zone::Above;
    }
    if (offset >= box.height() - edge) {
        return Zone::Below;
    }
    return Zone::Into;
}

void CategoryTreePanel::_show_tooltip(QMouseEvent* event)
{
    // Each motion starts without an offer. Only the blank branch and the zone branch set one for
    // the release.
    last_drop_.reset();
    const int y = event->position().toPoint().y();
    const std::optional<std::string> row = row_id_at(y);
    drag_->hide_tooltip();
    const std::vector<std::string> dragged = _drag_roots(drag_->pressed());
    // The count prefix appears only when two or more rows are dragged.
    const QString what =
        dragged.size() >= 2 ? t(u"{n} カテゴリを"_s, {{u"n"_s, static_cast<qlonglong>(dragged.size())}}) : QString();

    QString text;
    // Over empty space the drop goes to the end of the top level, unless moves are locked.
    if (!row) {
        _clear_drop_marks();
        if (ds_.is_locked()) {
            text = t(u"移動ロック中です"_s);
        } else {
            last_drop_ = Drop{true, {}, Zone::Into};
            text = t(u"{what}一番下へ移動"_s, {{u"what"_s, what}});
        }
    } else if (*row == *drag_->pressed()) {
        _clear_drop_marks();
        return;
    } else if (ds_.is_locked()) {
        _clear_drop_marks();
        text = t(u"移動ロック中です"_s);
    } else if (_target_is_inside(*row, dragged)) {
        _clear_drop_marks();
        text = t(u"自分自身の中へは移動できません"_s);
    } else {
        const std::optional<Zone> zone = _drop_zone(*row, y);
        // Without a zone the motion shows no new tooltip and offers no drop.
        if (!zone) {
            return;
        }
        _show_drop_marks(*row, *zone);
        last_drop_ = Drop{false, *row, *zone};
        const json::Object* node = ds_.get_category(*row);
        // If the row's category is gone, its name is left empty in the tooltip.
        const TValues values{{u"what"_s, what}, {u"name"_s, node != nullptr ? CategoryView(*node).name() : QString()}};
        switch (*zone) {
        case Zone::Above:
            text = t(u"{what}{name} の上に移動"_s, values);
            break;
        case Zone::Below:
            text = t(u"{what}{name} の下に移動"_s, values);
            break;
        case Zone::Into:
            text = t(u"{what}{name} の子カテゴリに移動"_s, values);
            break;
        }
    }
    drag_->show_tooltip(event->globalPosition().toPoint(), text);
}

void CategoryTreePanel::_show_drop_marks(std::string_view target, Zone zone)
{
    // Only one set of marks shows at a time.
    _clear_drop_marks();
    const QRect box = tree_->visualRect(model_->index_of(target));
    if (!box.isValid()) {
        return;
    }
    switch (zone) {
    // Above draws one 3-pixel bar on the top edge, Below draws one ending at the bottom edge, and
    // Into draws two 2-pixel bars framing the row.
    case Zone::Above:
        drag_->add_bar(box.top(), 3);
        break;
    case Zone::Below:
        drag_->add_bar(box.top() + box.height() - 3, 3);
        break;
    case Zone::Into:
        drag_->add_bar(box.top(), 2);
        drag_->add_bar(box.top() + box.height() - 2, 2);
        break;
    }
}

void CategoryTreePanel::show_item_drop_marks(std::string_view id)
{
    _clear_drop_marks();
    const QModelIndex index = model_->index_of(id);
    // A row that is not visible gets no tint.
    if (!tree_->visualRect(index).isValid()) {
        return;
    }
    // The tint is taken when it is shown, so it follows a theme switch.
    model_->configure_tag(QString::fromLatin1(DROP_TAG), theme::colours().drop_tag_bg);
    // Only rows the model reports as newly tagged are remembered, so clearing touches those rows
    // alone.
    if (model_->add_tag(index, QString::fromLatin1(DROP_TAG))) {
        tagged_rows_.emplace_back(id);
    }
}

void CategoryTreePanel::_clear_drop_marks()
{
    drag_->clear_bars();
    for (const std::string& id : tagged_rows_) {
        model_->remove_tag(model_->index_of(id), QString::fromLatin1(DROP_TAG));
    }
    tagged_rows_.clear();
}

void CategoryTreePanel::perform_drop(const std::string& pressed, const Drop& drop)
{
    // The target is checked again at release, because the store may have changed since the motion.
    if (!ds_.has_category(drop.target) || drop.target == pressed) {
        return;
    }
    const std::vector<std::string> dragged = _drag_roots(pressed);
    if (dragged.empty() || _target_is_inside(drop.target, dragged)) {
        return;
    }
    {
        // Every move of this drop forms one undo step.
        const UndoBatch batch = ds_.batch(move_label(dragged.size()));
        try {
            switch (drop.zone) {
            case Zone::Above:
                // Moving each row before the target in display order keeps their order: A and B
                // above T gives A, B, T.
                for (const std::string& id : dragged) {
                    ds_.move_category_before(id, drop.target);
                }
                break;
            case Zone::Below:
                // Each lands directly after the target, so the last goes first.
                for (auto it = dragged.rbegin(); it != dragged.rend(); ++it) {
                    // Dragging A and B below T moves B to give T, B and then A to give T, A, B.
                    ds_.move_category_after(*it, drop.target);
                }
                break;
            case Zone::Into:
                for (const std::string& id : dragged) {
                    ds_.move_category_into(id, drop.target);
                }
                break;
            }
        } catch (const MoveLockError&) {
            // The moves made so far stay within the step already recorded.
        } catch (const DepthLimitError& error) {
            // Moves already done stay; the warning explains why the rest were not made.
            dialogs::warning(window(), t(u"入れ子が深すぎます"_s), error.text());
        }
    }
    // The rows are selected again even after a partial move, as far as they still have rows.
    reselect_moved(dragged);
}

void CategoryTreePanel::_drop_at_root_end(const std::string& pressed)
{
    const std::vector<std::string> dragged = _drag_roots(pressed);
    if (dragged.empty()) {
        return;
    }
    // The anchor ends up as the last top-level category that is not being dragged.
    const std::unordered_set<std::string> moving(dragged.begin(), dragged.end());
    std::optional<std::string> anchor;
    for (const json::Value& node : ds_.categories()) {
        const std::string& id = CategoryView(node).id();
        if (!id.empty() && moving.count(id) == 0) {
            anchor = id;
        }
    }
    if (!anchor) {
        return;  // every top-level category is being dragged
    }
    try {
        // Each row lands after the previous one. With anchor Z and dragged A, B, the top level
        // ends Z, A, B.
        const UndoBatch batch = ds_.batch(move_label(dragged.size()));
        for (const std::string& id : dragged) {
            ds_.move_category_after(id, *anchor);
            anchor = id;
        }
    } catch (const MoveLockError&) {
        return;
    }
    reselect_moved(dragged);
}

void CategoryTreePanel::reselect_moved(const std::vector<std::string>& moved)
{
    std::vector<std::string> existing;
    for (const std::string& id : moved) {
        if (model_->index_of(id).isValid()) {
            existing.push_back(id);
        }
    }
    // An empty list also goes through select_rows.
    if (existing.size() == 1) {
        select(existing.front());
    } else {
        select_rows(existing);
    }
}

}  // namespace sorvane
