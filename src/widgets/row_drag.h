#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemView;
class QMouseEvent;
class QPoint;
class QRect;
class QString;
class QWidget;

namespace sorvane {

class DragTooltip;
class MarqueeSelection;

// What the category tree and the item list share when rows are dragged with
// the left button: the row pressed on and the rows the drag carries, whether
// the pointer moved, the row to select alone when the button comes up without
// motion, the drag tooltip and the drop bars over the view. A press with Ctrl
// held goes to the rectangle selection instead, and so do its motions and its
// release. Rows are named by the pane's own keys; where a drop goes and what
// it does stays with the pane.
class RowDrag final : public QObject {
public:
    // What a release takes over from its press.
    struct Press {
        std::optional<std::string> row;       // the row pressed on, if any
        bool moved = false;                   // the pointer moved with the button held
        std::optional<std::string> collapse;  // the row to select alone when it did not
    };

    // The modifier that hands a press to the rectangle selection.
    static constexpr Qt::KeyboardModifier MARQUEE_MODIFIER = Qt::ControlModifier;

    // Bars go over `view`'s viewport in the theme's drop bar colour; tooltip windows belong to `owner`.
    RowDrag(QWidget* owner, QAbstractItemView* view, MarqueeSelection* marquee);
    ~RowDrag() override;
    Q_DISABLE_COPY_MOVE(RowDrag)

    // A left press: forgets the previous drag. With Ctrl held the rectangle
    // selection records the press and true is returned; the view still takes the click.
    bool press(QMouseEvent* event);
    // Arms a drag of `row`. When it is one of two or more `selected` rows
    // (display order) the drag carries them all and a release without motion
    // selects `row` alone; true then, and the view must not see the press, so
    // that the selection stays. Otherwise the drag carries `row` alone.
    bool arm(const std::string& row, const std::vector<std::string>& selected);
    // The row pressed on while a drag is armed.
    const std::optional<std::string>& pressed() const { return press_.row; }
    // The rows the drag carries, in display order.
    const std::vector<std::string>& carried() const { return carried_; }

    // Motion with the left button held: the rectangle selection's while it is
    // armed; else, once a row was pressed, the drag has moved and `feedback`
    // runs. Consumed in either case, as the view must not sweep a selection of
    // its own while the button is held for a drag.
    bool motion(QMouseEvent* event, const std::function<void()>& feedback);
    // A left release: the tooltip and the bars go. The rectangle selection
    // takes the release while it is armed; otherwise `finish` receives the
    // press state, which is reset for the next press. Returns whether the
    // release is consumed.
    bool release(QMouseEvent* event, const std::function<bool(const Press&)>& finish);

    // Shows the drag tooltip with `text` beside the pointer, replacing any shown one.
    void show_tooltip(const QPoint& global_pos, const QString& text);
    // Destroys the shown drag tooltip, if any.
    void hide_tooltip();
    // Lays a bar `height` pixels high at `y` across the viewport.
    void add_bar(int y, int height);
    // Lays a mark over this box of the viewport (a bar between two cells of a grid).
    void add_mark(const QRect& box);
    // Removes every bar.
    void clear_bars();

private:
    QAbstractItemView* view_;
    MarqueeSelection* marquee_;
    DragTooltip* tooltip_;
    Press press_;
    std::vector<std::string> carried_;
    std::vector<QPointer<QWidget>> bars_;
};

}  // namespace sorvane
