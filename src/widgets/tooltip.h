#pragma once

#include <QLabel>
#include <QModelIndex>
#include <QObject>
#include <QPixmap>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QTimer;

// Hover help: a light yellow borderless pop-up (dark olive in the dark theme)
// that comes up after the pointer has rested on a widget or a tree row. Every tooltip of the program shows its
// text through the one shared pop-up tooltip::TIP, so at most one is visible.
namespace sorvane {

namespace tooltip {

inline constexpr int DELAY_MS = 600;
inline constexpr int MAX_CHARS = 300;
inline constexpr int WRAP_PX = 420;

// The text in the form in which it is shown: whitespace runs collapsed, blank
// lines dropped, cut to MAX_CHARS characters with "..." appended when longer.
QString _truncate(const QString& text);

// The shared pop-up: shows one text at a time in a fresh borderless window.
class TipWindow final {
public:
    TipWindow() = default;
    Q_DISABLE_COPY_MOVE(TipWindow)

    // Replaces any shown pop-up by one owned by widget showing text near the
    // screen point, with the picture above the text when one is given.
    void show(QWidget* widget, const QString& text, int x_root, int y_root, const QPixmap& picture = {});

    // Destroys the shown pop-up, if any.
    void hide();

    // The pop-up window while one is shown, else nullptr.
    QWidget* win() const { return win_; }

    // The text label inside the shown pop-up, else nullptr.
    QLabel* label() const { return label_; }

    // The picture inside the shown pop-up when it has one, else nullptr.
    QLabel* picture() const { return picture_; }

private:
    QPointer<QWidget> win_;
    QPointer<QLabel> label_;
    QPointer<QLabel> picture_;
};

// The one pop-up of the whole program.
extern TipWindow TIP;

}  // namespace tooltip

// A fixed text shown for one widget after the pointer has rested on it. Owned
// by the widget; it only observes the widget's events, never swallows them.
class Tooltip final : public QObject {
    Q_OBJECT

public:
    // Attaches a tooltip showing text (already translated) to widget.
    Tooltip(QWidget* widget, const QString& text);
    Q_DISABLE_COPY_MOVE(Tooltip)

    // The widget the tooltip belongs to.
    QWidget* widget() const { return widget_; }

    // The text given at creation, before shortening.
    const QString& text() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_enter(const QPoint& global_pos);
    void _on_leave();
    void _watch_pointer(QEvent* event);

    QWidget* widget_;
    QString text_;
    QTimer* after_id_;  // the pending show, active while waiting
    QPoint enter_pos_;
};

// A text computed per row of a tree view (or per cell of a grid of items),
// shown after the pointer has rested on the row. Owned by the view; it only
// observes the viewport's events.
class TreeRowTooltip final : public QObject {
    Q_OBJECT

public:
    // Returns the text for a row (its column-0 index); empty means no tooltip.
    using TextForRow = std::function<QString(const QModelIndex& row)>;

    // A picture shown above a row's text (a preview); a null pixmap shows none.
    using PictureForRow = std::function<QPixmap(const QModelIndex& row)>;

    // Attaches a row tooltip to tree; text_for_row is asked when a wait ends.
    TreeRowTooltip(QAbstractItemView* tree, TextForRow text_for_row);
    // Shows what picture_for_row gives for the row above its text.
    void set_picture_for_row(PictureForRow picture_for_row) { picture_for_row_ = std::move(picture_for_row); }
    Q_DISABLE_COPY_MOVE(TreeRowTooltip)

    // The tree view the tooltip belongs to.
    QAbstractItemView* tree() const { return tree_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_motion(const QPoint& viewport_pos, const QPoint& global_pos);
    void _on_leave();
    void _show_pending();
    QModelIndex _row_at(const QPoint& pos) const;

    QAbstractItemView* tree_;
    QWidget* viewport_;
    TextForRow text_for_row_;
    PictureForRow picture_for_row_;
    QTimer* after_id_;  // the pending show, active while waiting
    QPersistentModelIndex current_row_;
    QPoint pending_pos_;
};

}  // namespace sorvane
