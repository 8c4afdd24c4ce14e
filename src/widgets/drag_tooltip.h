#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace sorvane {

// The window that follows the pointer during a drag and tells what a drop
// would do. A fresh window is made at every show_at, as the feedback is
// recomputed at every motion of the drag.
class DragTooltip final : public QObject {
    Q_OBJECT

public:
    static constexpr int OFFSET_X = 12;
    static constexpr int OFFSET_Y = 8;

    // Creates the helper; owner is the widget that owns the drag (and each window).
    explicit DragTooltip(QWidget* owner);
    ~DragTooltip() override;
    Q_DISABLE_COPY_MOVE(DragTooltip)

    // Replaces any shown window by one showing text 12 px right of and 8 px below global_pos.
    void show_at(const QPoint& global_pos, const QString& text);

    // Destroys the shown window, if any.
    void hide();

    // The window while one is shown, else nullptr.
    QWidget* window() const { return window_; }

    // The label inside the shown window, else nullptr.
    QLabel* label() const { return label_; }

private:
    QWidget* owner_;
    QPointer<QWidget> window_;
    QPointer<QLabel> label_;
};

}  // namespace sorvane
