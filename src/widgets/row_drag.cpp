/*
 * Routes left-button press, motion and release either to the rectangle selection or to a row drag,
 * and holds the drag's tooltip and drop bars over the view's viewport. Each press first clears the
 * previous press state and carried rows. A press with the marquee modifier goes to the marquee,
 * which then takes every motion and release while it is armed. Otherwise the owner calls arm to
 * name the row, motion marks the drag as moved, and release removes tooltip and bars before
 * handing the press state to finish.
 */
#include "widgets/row_drag.h"

#include "widgets/drag_tooltip.h"
#include "widgets/drop_bar.h"
#include "widgets/marquee.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace sorvane {

RowDrag::RowDrag(QWidget* owner, QAbstractItemView* view, MarqueeSelection* marquee)
    : QObject(owner), view_(view), marquee_(marquee), tooltip_(new DragTooltip(owner))
{
}

RowDrag::~RowDrag()
{
    clear_bars();
}

bool RowDrag::press(QMouseEvent* event)
{
    press_ = Press{};
    carried_.clear();
    if (!(event->modifiers() & MARQUEE_MODIFIER)) {
        return false;
    }
    marquee_->press(event);
    return true;
}

bool RowDrag::arm(const std::string& row, const std::vector<std::string>& selected)
{
    press_.row = row;
    // Both conditions are needed: pressing "a" with ["a","b"] selected carries ["a","b"], while
    // pressing "c" carries ["c"] alone.
    const bool keep = selected.size() >= 2 && std::find(selected.begin(), selected.end(), row) != selected.end();
    carried_ = keep ? selected : std::vector<std::string>{row};
    if (keep) {
        press_.collapse = row;
    }
    return keep;
}

bool RowDrag::motion(QMouseEvent* event, const std::function<void()>& feedback)
{
    if (marquee_->armed()) {
        return marquee_->motion(event);
    }
    if (press_.row) {
        press_.moved = true;
        feedback();
    }
    return true;
}

bool RowDrag::release(QMouseEvent* event, const std::function<bool(const Press&)>& finish)
{
    hide_tooltip();
    clear_bars();
    if (marquee_->armed()) {
        return marquee_->release(event);
    }
    return finish(std::exchange(press_, Press{}));
}

void RowDrag::show_tooltip(const QPoint& global_pos, const QString& text)
{
    tooltip_->show_at(global_pos, text);
}

void RowDrag::hide_tooltip()
{
    tooltip_->hide();
}

void RowDrag::add_bar(int y, int height)
{
    QWidget* viewport = view_->viewport();
    add_mark({0, y, viewport->width(), height});
}

void RowDrag::add_mark(const QRect& box)
{
    bars_.emplace_back(make_drop_bar(view_->viewport(), box, theme::colours().drop_bar));
}

void RowDrag::clear_bars()
{
    for (QPointer<QWidget>& bar : bars_) {
        delete bar.data();  // a bar already gone is a null pointer here
    }
    bars_.clear();
}

}  // namespace sorvane
