#pragma once

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QSet>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QMouseEvent;
class QTimer;
class QAbstractItemView;
class QWidget;

namespace sorvane {

// Ctrl+drag rectangle selection in a tree view or a grid of items. It has no
// event handlers of its own: the owner forwards left-button press, motion and
// release of the view's viewport. Covered rows are added to the selection
// that existed at the press, in the order the rectangle swept over them, and
// that order is reported through the callbacks. In a tree a row counts by
// its height alone; in any other view (a grid) a cell counts when the
// rectangle meets it. Positions are viewport coordinates.
class MarqueeSelection final : public QObject {
    Q_OBJECT

public:
    // Rows are named by their column-0 model index.
    using RowList = QList<QPersistentModelIndex>;
    // The rows the sweep may cover, in display order.
    using RowsProvider = std::function<RowList()>;
    // Receives the whole selection in pick order; absent when nothing was selected.
    using FinishCallback = std::function<void(const std::optional<RowList>& order)>;
    // Receives the whole selection in pick order while sweeping.
    using ProgressCallback = std::function<void(const RowList& order)>;

    static constexpr int DRAG_THRESHOLD = 5;
    static constexpr int THROTTLE_MS = 25;
    static constexpr int RECT_THICKNESS = 2;

    // Sets up the sweep for the view; an empty rows_provider means its top-level rows.
    explicit MarqueeSelection(QAbstractItemView* tree, RowsProvider rows_provider = {}, FinishCallback on_finish = {},
                              ProgressCallback on_progress = {});
    ~MarqueeSelection() override;
    Q_DISABLE_COPY_MOVE(MarqueeSelection)

    // True while a press is recorded or a sweep is active; owners route motion and release by it.
    bool armed() const { return start_.has_value() || active_; }

    // True once the pointer has moved far enough for the sweep to begin.
    bool active() const { return active_; }

    // Records a press and the selection at that moment; the press is never consumed.
    void press(const QMouseEvent* event);

    // Notes the pointer position for the next throttled update; consumed when a press is recorded.
    bool motion(const QMouseEvent* event);

    // Ends the press or sweep; consumed (true) only when a sweep was active.
    bool release(const QMouseEvent* event);

    // Abandons a press or sweep without calling back.
    void cancel();

private:
    void _flush();
    void _apply(const QPoint& pos);
    void _apply_cells(const QRect& rect, bool upwards);
    void _add_hits(const RowList& hits);
    void _begin();
    void _take_snapshot();
    void _select(const RowList& rows);
    void _draw_rect(int left, int top, int right, int bottom);
    void _remove_rect();
    void _reset();
    RowList _default_rows() const;
    RowList _selection_in_tree_order() const;

    QAbstractItemView* tree_;
    bool cells_;  // a grid: cells are hit in both directions
    RowsProvider rows_provider_;
    FinishCallback on_finish_;
    ProgressCallback on_progress_;

    std::optional<QPoint> start_;
    bool active_ = false;
    std::optional<QPoint> pending_;
    QTimer* throttle_id_;  // the pending throttled update, active while waiting
    RowList base_list_;
    QSet<QPersistentModelIndex> base_set_;
    RowList ids_;
    QList<int> tops_;
    QList<int> bottoms_;
    QList<QRect> boxes_;
    RowList last_hits_;
    std::optional<std::pair<qsizetype, qsizetype>> last_range_;
    std::optional<RowList> pick_order_;
    std::array<QPointer<QWidget>, 4> edges_;
};

}  // namespace sorvane
