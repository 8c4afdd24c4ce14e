/*
 * Rubber-band selection over an item view: press records the start point and the rows already
 * selected, motion stores the newest pointer position and lets a single-shot timer apply it at
 * most once per THROTTLE_MS, and release applies the last position and reports the pick order.
 * Once the pointer has moved DRAG_THRESHOLD pixels along either axis, the visible rows' boxes are
 * measured and four edge widgets are laid over the viewport as the rectangle. Each applied
 * position selects the base rows followed by the rows the rectangle meets; a tree view matches
 * rows by vertical extent only, any other view by cell boxes.
 */
#include "widgets/marquee.h"

#include "widgets/theme.h"

#include <QColor>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPalette>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace sorvane {

namespace {

// Row numbers from the root down to index: sorting by them gives tree order.
QList<int> path_of(QModelIndex index)
{
    // Example: a child at row 2 under top-level row 0 gives [0, 2], which sorts after [0] and
    // before [1].
    QList<int> path;
    while (index.isValid()) {
        path.prepend(index.row());
        index = index.parent();
    }
    return path;
}

QWidget* make_edge(QWidget* parent, const QString& name)
{
    auto* edge = new QWidget(parent);
    edge->setObjectName(name);
    edge->setAutoFillBackground(true);
    // A child of the viewport would otherwise inherit its Base background role.
    edge->setBackgroundRole(QPalette::Window);
    QPalette palette = edge->palette();
    palette.setColor(QPalette::Window, theme::colours().marquee);
    edge->setPalette(palette);
    // Without focus and transparent for the mouse, the edges never take the presses and moves
    // meant for the view under them.
    edge->setFocusPolicy(Qt::NoFocus);
    edge->setAttribute(Qt::WA_TransparentForMouseEvents);
    edge->hide();  // laid over the rows only once drawn
    return edge;
}

// One selection range per run of consecutive rows under the same parent.
QItemSelection rows_to_selection(const MarqueeSelection::RowList& rows)
{
    // Runs merge only for rows adjacent in the list's own order: A0, A1, A2, B5 gives ranges A0–A2
    // and B5, while A1, A0 gives two ranges.
    QItemSelection selection;
    QModelIndex first;
    QModelIndex last;
    auto flush = [&] {
        if (first.isValid()) {
            selection.append(QItemSelectionRange(first, last));
        }
    };
    for (const QPersistentModelIndex& row : rows) {
        // A row removed from the model since it was recorded is skipped without closing the
        // current run.
        if (!row.isValid()) {
            continue;
        }
        const QModelIndex index = row;
        if (last.isValid() && index.parent() == last.parent() && index.row() == last.row() + 1) {
            last = index;
            continue;
        }
        flush();
        first = index;
        last = index;
    }
    flush();
    return selection;
}

}  // namespace

// cells_ is set for any view that is not a QTreeView; such a view is then matched cell by cell.
MarqueeSelection::MarqueeSelection(QAbstractItemView* tree, RowsProvider rows_provider, FinishCallback on_finish,
                                   ProgressCallback on_progress) :
    QObject(tree),
    tree_(tree),
    cells_(qobject_cast<QTreeView*>(tree) == nullptr),
    rows_provider_(std::move(rows_provider)),
    on_finish_(std::move(on_finish)),
    on_progress_(std::move(on_progress)),
    throttle_id_(new QTimer(this))
{
    throttle_id_->setObjectName(QStringLiteral("throttle_id"));
    // Single-shot and started only by motion, so pointer moves within one interval collapse into
    // one _apply of the latest position.
    throttle_id_->setSingleShot(true);
    throttle_id_->setInterval(THROTTLE_MS);
    connect(throttle_id_, &QTimer::timeout, this, &MarqueeSelection::_flush);
}

MarqueeSelection::~MarqueeSelection()
{
    // The edges are children of the viewport, not of this object, so they are deleted here
    // explicitly.
    _remove_rect();
}

void MarqueeSelection::press(const QMouseEvent* event)
{
    // A new press drops any rectangle and state left from an earlier drag that never got its
    // release.
    throttle_id_->stop();
    _remove_rect();
    _reset();
    start_ = event->position().toPoint();
    // The selection before the drag stays first in every result; the set only speeds up membership
    // tests in _add_hits.
    base_list_ = _selection_in_tree_order();
    base_set_ = QSet<QPersistentModelIndex>(base_list_.cbegin(), base_list_.cend());
}

bool MarqueeSelection::motion(const QMouseEvent* event)
{
    // Without a press first, the move is not the marquee's; false leaves it to the caller.
    if (!start_.has_value()) {
        return false;
    }
    pending_ = event->position().toPoint();
    // The timer is not restarted while running, so a steady stream of moves still flushes every
    // THROTTLE_MS instead of waiting for a pause.
    if (!throttle_id_->isActive()) {
        throttle_id_->start();
    }
    return true;
}

bool MarqueeSelection::release(const QMouseEvent* event)
{
    throttle_id_->stop();
    // A move still waiting on the timer means the release position may be the first to cross
    // DRAG_THRESHOLD, so it is applied too.
    if (start_.has_value() && (active_ || pending_.has_value())) {
        _apply(event->position().toPoint());
    }
    const bool was_active = active_;
    // Both are read before _reset clears them.
    const std::optional<RowList> order = pick_order_;
    _remove_rect();
    _reset();
    if (!was_active) {
        return false;  // a plain Ctrl+click: the tree view handles the release
    }
    if (on_finish_) {
        on_finish_(order);
    }
    return true;
}

void MarqueeSelection::cancel()
{
    throttle_id_->stop();
    _remove_rect();
    _reset();
}

void MarqueeSelection::_flush()
{
    // Nothing is applied without a press or without a new position since the last flush.
    if (!start_.has_value() || !pending_.has_value()) {
        return;
    }
    const QPoint pos = *pending_;
    pending_.reset();
    _apply(pos);
}

void MarqueeSelection::_apply(const QPoint& pos)
{
    const QPoint start = *start_;
    if (!active_) {
        // Both axes must stay under DRAG_THRESHOLD for the press to remain a click; crossing it
        // along either starts the marquee.
        if (std::abs(pos.x() - start.x()) < DRAG_THRESHOLD && std::abs(pos.y() - start.y()) < DRAG_THRESHOLD) {
            return;
        }
        _begin();
    }
    const int top = std::min(start.y(), pos.y());
    const int bottom = std::max(start.y(), pos.y());
    _draw_rect(std::min(start.x(), pos.x()), top, std::max(start.x(), pos.x()), bottom);

    if (cells_) {
        _apply_cells(QRect(QPoint(std::min(start.x(), pos.x()), top), QPoint(std::max(start.x(), pos.x()), bottom)),
                     pos.y() < start.y());
        return;
    }
    // Rows whose vertical extent meets [top, bottom], touching included.
    const qsizetype first = std::lower_bound(bottoms_.cbegin(), bottoms_.cend(), top) - bottoms_.cbegin();
    // max keeps the count end - first from going negative.
    const qsizetype end = std::max(
        first, static_cast<qsizetype>(std::upper_bound(tops_.cbegin(), tops_.cend(), bottom) - tops_.cbegin()));
    const std::pair<qsizetype, qsizetype> range{first, end};
    // The same rows as at the last applied position: the selection and the progress callback are
    // skipped.
    if (last_range_ == range) {
        return;
    }
    last_range_ = range;

    RowList hits = ids_.mid(first, end - first);
    if (pos.y() < start.y()) {
        std::reverse(hits.begin(), hits.end());  // sweeping upwards meets the rows bottom first
    }
    _add_hits(hits);
}

void MarqueeSelection::_apply_cells(const QRect& rect, bool upwards)
{
    // Cells the rectangle meets, in display order (bottom first when sweeping upwards).
    RowList hits;
    for (qsizetype i = 0; i < ids_.size(); ++i) {
        if (boxes_[i].intersects(rect)) {
            hits << ids_[i];
        }
    }
    if (upwards) {
        std::reverse(hits.begin(), hits.end());
    }
    // The first call after _begin always applies, even with no hits, because last_range_ is still
    // unset.
    if (hits == last_hits_ && last_range_) {
        return;
    }
    last_hits_ = hits;
    last_range_ = std::pair<qsizetype, qsizetype>{0, hits.size()};
    _add_hits(hits);
}

void MarqueeSelection::_add_hits(const RowList& hits)
{
    // Example: base B, C and hits A, C give B, C, A: the rows selected before stay first, and new
    // rows follow in the order the sweep met them.
    RowList combined = base_list_;
    for (const QPersistentModelIndex& hit : hits) {
        if (!base_set_.contains(hit)) {
            combined << hit;
        }
    }
    // With no base selection and no hits, the selection is left as it was and no progress is
    // reported.
    if (combined.isEmpty()) {
        return;
    }
    pick_order_ = combined;
    _select(combined);
    if (on_progress_) {
        on_progress_(combined);
    }
}

void MarqueeSelection::_begin()
{
    // Row boxes are measured only here, once per drag, so every later position is matched against
    // these viewport coordinates.
    _take_snapshot();
    _remove_rect();
    QWidget* viewport = tree_->viewport();
    edges_ = {make_edge(viewport, QStringLiteral("marquee_top")), make_edge(viewport, QStringLiteral("marquee_bottom")),
              make_edge(viewport, QStringLiteral("marquee_left")),
              make_edge(viewport, QStringLiteral("marquee_right"))};
    active_ = true;
}

void MarqueeSelection::_take_snapshot()
{
    ids_.clear();
    tops_.clear();
    bottoms_.clear();
    boxes_.clear();
    const int viewport_height = tree_->viewport()->height();
    // A provider, when given, decides which rows can be hit; otherwise the visible top-level rows
    // are used.
    const RowList rows = rows_provider_ ? rows_provider_() : _default_rows();
    for (const QPersistentModelIndex& row : rows) {
        const QRect box = tree_->visualRect(row);
        // No box: inside a closed branch, hidden, or scrolled out of view.
        if (!box.isValid() || box.y() + box.height() <= 0 || box.y() >= viewport_height) {
            continue;
        }
        ids_ << row;
        boxes_ << box;
        tops_ << box.y();
        bottoms_ << box.y() + box.height();
    }
}

MarqueeSelection::RowList MarqueeSelection::_default_rows() const
{
    // The top-level rows, starting from the one that holds the topmost visible
    // row: rows further up are scrolled out and would be skipped anyway.
    RowList rows;
    const QAbstractItemModel* model = tree_->model();
    if (model == nullptr) {
        return rows;
    }
    const QModelIndex root = tree_->rootIndex();
    QModelIndex top = tree_->indexAt(QPoint(0, 0));
    // Climbs from the row under the viewport's top-left corner to its top-level ancestor; an empty
    // spot there leaves top invalid, and the scan starts at row 0.
    while (top.isValid() && top.parent() != root) {
        top = top.parent();
    }
    const int viewport_height = tree_->viewport()->height();
    for (int r = top.isValid() ? top.row() : 0; r < model->rowCount(root); ++r) {
        const QModelIndex index = model->index(r, 0, root);
        // A row with no valid box does not stop the scan; _take_snapshot drops it later.
        const QRect box = tree_->visualRect(index);
        if (box.isValid() && box.y() >= viewport_height) {
            break;  // every later row lies below the view too
        }
        rows << index;
    }
    return rows;
}

MarqueeSelection::RowList MarqueeSelection::_selection_in_tree_order() const
{
    const QItemSelectionModel* selection = tree_->selectionModel();
    if (selection == nullptr) {
        return {};
    }
    QList<std::pair<QList<int>, QPersistentModelIndex>> keyed;
    QSet<QPersistentModelIndex> seen;
    for (const QItemSelectionRange& range : selection->selection()) {
        // Each range is expanded to its rows in column 0; a range spanning several columns yields
        // the same row again, which seen skips.
        for (int r = range.top(); r <= range.bottom(); ++r) {
            const QPersistentModelIndex row = range.model()->index(r, 0, range.parent());
            if (!seen.contains(row)) {
                seen.insert(row);
                keyed.append({path_of(row), row});
            }
        }
    }
    // Lexicographic comparison of paths puts a parent before its children and those before the
    // parent's next sibling.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RowList rows;
    rows.reserve(keyed.size());
    for (const auto& entry : keyed) {
        rows << entry.second;
    }
    return rows;
}

void MarqueeSelection::_select(const RowList& rows)
{
    if (QItemSelectionModel* selection = tree_->selectionModel()) {
        // Rows widens each range to the full row, and ClearAndSelect replaces the view's whole
        // selection with the combined list.
        selection->select(rows_to_selection(rows), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void MarqueeSelection::_draw_rect(int left, int top, int right, int bottom)
{
    for (const QPointer<QWidget>& edge : edges_) {
        // If an edge widget was destroyed elsewhere, or _begin has not run, nothing is drawn.
        if (edge.isNull()) {
            return;
        }
    }
    // At least 1 px, so a drag with zero width or height still gives edges of positive size.
    const int w = std::max(right - left, 1);
    const int h = std::max(bottom - top, 1);
    const int t = RECT_THICKNESS;
    // The four edges lie inside the rectangle: top and bottom span its width, left and right span
    // its height, each RECT_THICKNESS thick.
    edges_[0]->setGeometry(left, top, w, t);
    edges_[1]->setGeometry(left, bottom - t, w, t);
    edges_[2]->setGeometry(left, top, t, h);
    edges_[3]->setGeometry(right - t, top, t, h);
    for (const QPointer<QWidget>& edge : edges_) {
        edge->show();
        edge->raise();
    }
}

void MarqueeSelection::_remove_rect()
{
    for (QPointer<QWidget>& edge : edges_) {
        // Deleting a null pointer does nothing, so edges already destroyed along with the viewport
        // are simply cleared.
        delete edge.data();
        edge.clear();
    }
}

void MarqueeSelection::_reset()
{
    // Clearing start_ is what makes later motion calls return false until the next press.
    start_.reset();
    active_ = false;
    pending_.reset();
    base_list_.clear();
    base_set_.clear();
    ids_.clear();
    tops_.clear();
    bottoms_.clear();
    boxes_.clear();
    last_hits_.clear();
    last_range_.reset();
    pick_order_.reset();
}

}  // namespace sorvane
