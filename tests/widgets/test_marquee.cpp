// Ctrl+drag rectangle selection: threshold, sweep order, base selection,
// rows out of view, the consumed/not-consumed contract and the edge strips.

#include "widgets/marquee.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using sorvane::MarqueeSelection;

namespace {

using Names = QStringList;

// Turns a reported row list into the rows' display texts, keeping the marquee's order so tests can
// compare orders as plain string lists.
Names names(const MarqueeSelection::RowList& rows)
{
    Names out;
    for (const QPersistentModelIndex& row : rows) {
        out << row.data().toString();
    }
    return out;
}

// Routes the viewport's mouse events to the marquee the way both panes do:
// Ctrl+left press is recorded and left to the tree; motion and release go by `armed`.
class Owner final : public QObject {
public:
    // Set by Fixture::marquee_with and replaced with it; the filter calls through it on every
    // routed event.
    MarqueeSelection* marquee = nullptr;
    // Both stay empty until a motion or release is handed to the marquee while armed, so a test
    // can tell "never consulted" (nullopt) from "consulted and declined" (false).
    std::optional<bool> motion_consumed;
    std::optional<bool> release_consumed;

protected:
    // The press is never consumed, so the tree still does its own Ctrl+click toggle; for motion
    // and release, the marquee's return value alone decides whether the tree sees the event.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && mouse->modifiers().testFlag(Qt::ControlModifier)) {
                marquee->press(mouse);
            }
            return false;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Motion checks the held buttons(), while release checks button(), the one that
            // changed; both require the marquee to be armed by an earlier Ctrl+left press.
            if (mouse->buttons().testFlag(Qt::LeftButton) && marquee->armed()) {
                motion_consumed = marquee->motion(mouse);
                return *motion_consumed;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && marquee->armed()) {
                release_consumed = marquee->release(mouse);
                return *release_consumed;
            }
            return false;
        }
        default:
            return false;
        }
    }
};

// A tree of rows "r0", "r1", ... in a shown window, with a marquee whose
// callbacks are recorded.
struct Fixture {
    // The window is declared before the tree because the tree's initializer parents it to the
    // window; the window's destruction then deletes the tree.
    QWidget window;
    QTreeView* tree = new QTreeView(&window);
    QStandardItemModel model;
    // Replaced by marquee_with, which deletes the previous one first.
    MarqueeSelection* marquee = nullptr;
    Owner owner;
    // One entry per progress callback and one per finish callback, each as row names; a finish
    // with no order is recorded as nullopt.
    QList<Names> progress;
    QList<std::optional<Names>> finishes;

    // Defaults give 20 rows in a 400 px view, enough that every row is on screen; an empty
    // provider leaves the choice of rows to the marquee.
    explicit Fixture(int rows = 20, int height = 400, MarqueeSelection::RowsProvider provider = {})
    {
        for (int r = 0; r < rows; ++r) {
            model.appendRow(new QStandardItem(u"r%1"_s.arg(r)));
        }
        tree->setModel(&model);
        tree->setHeaderHidden(true);
        tree->setUniformRowHeights(true);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree->setGeometry(0, 0, 240, height);
        window.setGeometry(50, 50, 240, height);
        marquee_with(std::move(provider));
    }

    // The finish callback is passed before the progress callback; the owner is repointed so the
    // already-installed filter reaches the new marquee.
    void marquee_with(MarqueeSelection::RowsProvider provider)
    {
        delete marquee;
        marquee = new MarqueeSelection(
            tree, std::move(provider),
            [this](const std::optional<MarqueeSelection::RowList>& order) {
                finishes << (order ? std::optional<Names>(names(*order)) : std::nullopt);
            },
            [this](const MarqueeSelection::RowList& order) { progress << names(order); });
        owner.marquee = marquee;
        tree->viewport()->installEventFilter(&owner);
    }

    // Row rectangles are only meaningful once the window is exposed, so tests wrap this in QVERIFY
    // before computing any point.
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    QWidget* viewport() const { return tree->viewport(); }
    QRect row_rect(int row) const { return tree->visualRect(model.index(row, 0)); }
    // Viewport coordinates: x = 40 lies inside the 240 px wide rows, and y is the row's centre
    // shifted by dy pixels.
    QPoint at(int row, int dy = 0) const { return QPoint(40, row_rect(row).center().y() + dy); }
    // The marquee's throttle timer, found by object name; while it is active a motion is still
    // waiting to be applied.
    QTimer* throttle() const { return marquee->findChild<QTimer*>(u"throttle_id"_s); }

    // Every press carries Ctrl so the owner arms the marquee; moves rely on the pressed button
    // being reported as held, since the owner forwards motion only with left held.
    void press(QPoint p) { QTest::mousePress(viewport(), Qt::LeftButton, Qt::ControlModifier, p); }
    void move(QPoint p) { QTest::mouseMove(viewport(), p); }
    // Release defaults to Ctrl held; a test passes NoModifier to release after letting go of Ctrl.
    void release(QPoint p, Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        QTest::mouseRelease(viewport(), Qt::LeftButton, mods, p);
    }

    // The selection sorted by index, which for this flat model is tree order, whatever order the
    // rows were selected in.
    Names selected() const
    {
        QModelIndexList rows = tree->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end());
        Names out;
        for (const QModelIndex& row : rows) {
            out << row.data().toString();
        }
        return out;
    }

    void select(const QList<int>& rows)
    {
        // Rows are added one by one in the order given, so {3, 1} builds a base selection out of
        // tree order.
        for (int r : rows) {
            tree->selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Strips are listed in the fixed order top, bottom, left, right to match the expected
    // geometry; an empty list means no rectangle is drawn.
    QList<QWidget*> edges() const
    {
        QList<QWidget*> found;
        for (const char* name : {"marquee_top", "marquee_bottom", "marquee_left", "marquee_right"}) {
            if (auto* edge = viewport()->findChild<QWidget*>(QLatin1String(name))) {
                found << edge;
            }
        }
        return found;
    }
};

// Sorts by the number after the leading letter, so "r10" follows "r9" instead of "r1"; used to
// turn a sweep order into the tree order selected() returns.
Names sorted(Names list)
{
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return a.mid(1).toInt() < b.mid(1).toInt(); });
    return list;
}

}  // namespace

// Each slot builds its own Fixture, so no marquee state carries over between tests.
class TestMarquee final : public QObject {
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();
    void release_applies_a_motion_not_yet_applied();
    void sweep_order_data();
    void sweep_order();
    void rows_touching_an_edge_count();
    void base_selection_comes_first_in_tree_order();
    void shrinking_drops_covered_rows_but_never_base_rows();
    void rows_out_of_view_are_never_selected_data();
    void rows_out_of_view_are_never_selected();
    void ctrl_click_without_sweep_is_left_to_the_tree();
    void letting_go_of_ctrl_first_still_ends_the_sweep();
    void sweep_over_empty_space_reports_absent_order();
    void unchanged_range_does_not_reselect();
    void rectangle_edges_follow_the_pointer_data();
    void rectangle_edges_follow_the_pointer();
    void cancel_and_events_without_press();
    void nested_rows_data();
    void nested_rows();
};

void TestMarquee::threshold_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("begins");
    QTest::newRow("4 px both ways") << QPoint(4, 4) << false;
    QTest::newRow("4 px up and left") << QPoint(-4, -4) << false;
    QTest::newRow("5 px right") << QPoint(5, 0) << true;
    QTest::newRow("5 px left") << QPoint(-5, 0) << true;
    QTest::newRow("5 px down") << QPoint(0, 5) << true;
    QTest::newRow("5 px up") << QPoint(0, -5) << true;
}

// Once armed, every motion is consumed; release is consumed only when a sweep began, so a small
// jitter still ends as a click for the tree.
void TestMarquee::threshold()
{
    QFETCH(QPoint, delta);
    QFETCH(bool, begins);
    Fixture f;
    QVERIFY(f.show());

    const QPoint start = f.at(5);
    f.press(start);
    QVERIFY(f.marquee->armed());
    f.move(start + delta);
    QCOMPARE(f.owner.motion_consumed, std::optional<bool>(true));  // consumed even below the threshold
    // Waits for the throttle to fire and apply the motion before checking whether the sweep is
    // active.
    QTRY_VERIFY(!f.throttle()->isActive());
    QCOMPARE(f.marquee->active(), begins);
    QCOMPARE(f.edges().size(), begins ? 4 : 0);

    f.release(start + delta);
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(begins));
    QCOMPARE(f.finishes.size(), begins ? 1 : 0);
    QVERIFY(!f.marquee->armed());
}

// The release comes before the event loop runs, so the pending motion must be applied by the
// release itself: the finish holds r2..r4 and the throttle is stopped.
void TestMarquee::release_applies_a_motion_not_yet_applied()
{
    Fixture f;
    QVERIFY(f.show());

    f.press(f.at(2));
    f.move(f.at(4));
    // Motions wait for the throttle; nothing is applied before the event loop runs.
    QVERIFY(!f.marquee->active());
    QVERIFY(f.throttle()->isActive());
    f.release(f.at(4));
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(true));
    QCOMPARE(f.finishes, (QList<std::optional<Names>>{Names{u"r2"_s, u"r3"_s, u"r4"_s}}));
    QCOMPARE(f.selected(), (Names{u"r2"_s, u"r3"_s, u"r4"_s}));
    QVERIFY(!f.throttle()->isActive());
}

// The order follows the sweep's direction from the press row; going up row by row ends in the same
// order as one jump.
void TestMarquee::sweep_order_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<Names>("expected");
    QTest::newRow("downwards") << 2 << QList<int>{5} << Names{u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s};
    QTest::newRow("upwards") << 5 << QList<int>{2} << Names{u"r5"_s, u"r4"_s, u"r3"_s, u"r2"_s};
    QTest::newRow("upwards row by row") << 5 << QList<int>{4, 3, 2} << Names{u"r5"_s, u"r4"_s, u"r3"_s, u"r2"_s};
}

void TestMarquee::sweep_order()
{
    QFETCH(int, from);
    QFETCH(QList<int>, path);
    QFETCH(Names, expected);
    Fixture f;
    QVERIFY(f.show());

    f.press(f.at(from));
    for (int row : path) {
        // Waits for one progress call per move, so each throttled step is applied before the next
        // move is sent.
        const qsizetype calls = f.progress.size();
        f.move(f.at(row));
        QTRY_COMPARE(f.progress.size(), calls + 1);
    }
    QCOMPARE(f.progress.last(), expected);
    f.release(f.at(path.last()));
    QCOMPARE(f.finishes, QList<std::optional<Names>>{expected});
    // The selection itself stays in tree order, whatever order the marquee reported.
    QCOMPARE(f.selected(), sorted(expected));
}

// QRect::bottom of row 2 is one pixel above row 3's top, yet pressing on row 3's top adds r2 and
// ending on row 6's top adds r6: a row whose edge meets the rectangle's edge counts.
void TestMarquee::rows_touching_an_edge_count()
{
    Fixture f;
    QVERIFY(f.show());
    // Row 3 starts where row 2 ends; row 6 starts where row 5 ends.
    QCOMPARE(f.row_rect(3).top(), f.row_rect(2).top() + f.row_rect(2).height());

    f.press(QPoint(40, f.row_rect(3).top()));
    f.move(QPoint(60, f.row_rect(6).top()));
    QTRY_VERIFY(!f.progress.isEmpty());
    f.release(QPoint(60, f.row_rect(6).top()));
    QCOMPARE(f.finishes, (QList<std::optional<Names>>{Names{u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s, u"r6"_s}}));
}

// The reported order puts the base selection first in tree order (r1, r3, not r3, r1), then the
// swept rows not already in it in sweep order; r3 is not listed twice.
void TestMarquee::base_selection_comes_first_in_tree_order()
{
    Fixture f;
    QVERIFY(f.show());
    f.select({3, 1});  // selected out of tree order

    f.press(f.at(2));
    f.move(f.at(4));
    const Names expected{u"r1"_s, u"r3"_s, u"r2"_s, u"r4"_s};
    QTRY_COMPARE(f.progress.size(), 1);
    QCOMPARE(f.progress.last(), expected);
    f.release(f.at(4));
    QCOMPARE(f.finishes, QList<std::optional<Names>>{expected});
    QCOMPARE(f.selected(), (Names{u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s}));
}

// Shrinking from row 8 to row 3 deselects r4, r5, r7 and r8, but r6 was selected before the press
// and stays, always first in the progress order.
void TestMarquee::shrinking_drops_covered_rows_but_never_base_rows()
{
    Fixture f;
    QVERIFY(f.show());
    f.select({6});

    f.press(f.at(2));
    f.move(f.at(8));
    QTRY_COMPARE(f.selected(), (Names{u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s, u"r6"_s, u"r7"_s, u"r8"_s}));
    QCOMPARE(f.progress.last(), (Names{u"r6"_s, u"r2"_s, u"r3"_s, u"r4"_s, u"r5"_s, u"r7"_s, u"r8"_s}));

    f.move(f.at(3));
    QTRY_COMPARE(f.selected(), (Names{u"r2"_s, u"r3"_s, u"r6"_s}));
    QCOMPARE(f.progress.last(), (Names{u"r6"_s, u"r2"_s, u"r3"_s}));

    f.move(f.at(0));  // past the press point: the sweep now runs upwards
    QTRY_COMPARE(f.selected(), (Names{u"r0"_s, u"r1"_s, u"r2"_s, u"r6"_s}));
    QCOMPARE(f.progress.last(), (Names{u"r6"_s, u"r2"_s, u"r1"_s, u"r0"_s}));
    f.release(f.at(0));
    QCOMPARE(f.finishes.last(), std::optional<Names>(f.progress.last()));
}

// Each direction is tried both with the default rows and with a provider that returns all 100
// rows, on or off screen.
void TestMarquee::rows_out_of_view_are_never_selected_data()
{
    QTest::addColumn<bool>("upwards");
    QTest::addColumn<bool>("all_rows_provider");
    QTest::newRow("rows scrolled out above") << true << false;
    QTest::newRow("rows below the view") << false << false;
    QTest::newRow("provider of all rows, above") << true << true;
    QTest::newRow("provider of all rows, below") << false << true;
}

void TestMarquee::rows_out_of_view_are_never_selected()
{
    QFETCH(bool, upwards);
    QFETCH(bool, all_rows_provider);
    // 100 rows in a 200 px view, scrolled so r30 is at the top, leaving only a few rows visible.
    Fixture f(100, 200);
    if (all_rows_provider) {
        f.marquee_with([&f] {
            MarqueeSelection::RowList rows;
            for (int r = 0; r < f.model.rowCount(); ++r) {
                rows << f.model.index(r, 0);
            }
            return rows;
        });
    }
    QVERIFY(f.show());
    f.tree->scrollTo(f.model.index(30, 0), QAbstractItemView::PositionAtTop);
    const int viewport_height = f.viewport()->height();

    Names visible;
    for (int r = 0; r < 100; ++r) {
        const QRect box = f.row_rect(r);
        // A row partly cut off at the bottom still counts as visible.
        if (box.bottom() >= 0 && box.top() < viewport_height) {
            visible << u"r%1"_s.arg(r);
        }
    }
    QVERIFY(visible.size() > 3 && visible.size() < 20);
    QCOMPARE(visible.first(), u"r30"_s);

    const int press_row = upwards ? 32 : 34;
    f.press(f.at(press_row));
    // The pointer goes 500 px outside the viewport, yet only on-screen rows may be swept: upwards
    // from r32 stops at r30, downwards from r34 stops at the last visible row.
    f.move(QPoint(40, upwards ? -500 : viewport_height + 500));
    QTRY_VERIFY(!f.progress.isEmpty());
    f.release(QPoint(40, upwards ? -500 : viewport_height + 500));

    Names expected;
    if (upwards) {
        expected = Names{u"r32"_s, u"r31"_s, u"r30"_s};
    } else {
        expected = visible.mid(visible.indexOf(u"r34"_s));
    }
    QCOMPARE(f.finishes, QList<std::optional<Names>>{expected});
    QCOMPARE(f.selected(), sorted(expected));
}

// A Ctrl+click without a sweep is left to the tree, which toggles r2 on; a second click with 3 px
// of jitter, below the 5 px threshold, toggles it off again.
void TestMarquee::ctrl_click_without_sweep_is_left_to_the_tree()
{
    Fixture f;
    QVERIFY(f.show());

    f.press(f.at(2));
    f.release(f.at(2));
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(false));
    QCOMPARE(f.selected(), Names{u"r2"_s});

    // A jitter below the threshold is still a click: the row toggles off again.
    f.press(f.at(2));
    f.move(f.at(2, 3));
    f.release(f.at(2, 3));
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(false));
    QCOMPARE(f.selected(), Names{});
    QVERIFY(f.progress.isEmpty());
    QVERIFY(f.finishes.isEmpty());
    QVERIFY(!f.marquee->armed());
}

// Routing depends on the left button and the armed state, not on Ctrl, so the sweep keeps going to
// r4 after Ctrl is released.
void TestMarquee::letting_go_of_ctrl_first_still_ends_the_sweep()
{
    Fixture f;
    QVERIFY(f.show());

    f.press(f.at(1));
    f.move(f.at(3));
    QTRY_VERIFY(f.marquee->active());
    QTest::keyRelease(f.tree, Qt::Key_Control);
    f.move(f.at(4));
    QCOMPARE(f.owner.motion_consumed, std::optional<bool>(true));
    f.release(f.at(4), Qt::NoModifier);
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(true));
    QCOMPARE(f.finishes, (QList<std::optional<Names>>{Names{u"r1"_s, u"r2"_s, u"r3"_s, u"r4"_s}}));
}

// Three rows and a press 40 px below the last: the sweep starts and its release is consumed, but
// with no row covered there is no progress call and the finish has no order.
void TestMarquee::sweep_over_empty_space_reports_absent_order()
{
    Fixture f(3, 400);
    QVERIFY(f.show());
    const int below = f.row_rect(2).bottom() + 40;

    f.press(QPoint(40, below));
    f.move(QPoint(120, below + 60));
    QTRY_VERIFY(f.marquee->active());
    f.release(QPoint(120, below + 60));
    QCOMPARE(f.owner.release_consumed, std::optional<bool>(true));
    QCOMPARE(f.finishes, QList<std::optional<Names>>{std::nullopt});
    QVERIFY(f.progress.isEmpty());
    QCOMPARE(f.selected(), Names{});
}

// Moves that stay inside row 4 (up to half a row either way from its centre) leave the range
// unchanged, so neither a progress call nor a selectionChanged signal follows.
void TestMarquee::unchanged_range_does_not_reselect()
{
    Fixture f;
    QVERIFY(f.show());
    QSignalSpy changes(f.tree->selectionModel(), &QItemSelectionModel::selectionChanged);

    f.press(f.at(2));
    f.move(f.at(4));
    QTRY_COMPARE(f.progress.size(), 1);
    const qsizetype changes_after_first = changes.size();
    const int half = f.row_rect(4).height() / 2;
    f.move(f.at(4, half - 1));  // still inside row 4
    QTRY_VERIFY(!f.throttle()->isActive());
    f.move(f.at(4, -half + 1));
    QTRY_VERIFY(!f.throttle()->isActive());
    QCOMPARE(f.progress.size(), 1);
    QCOMPARE(changes.size(), changes_after_first);
    f.release(f.at(4));
}

// The strips are 2 px thick: from (20, 30) to (120, 90) the bottom strip sits at y = 88 and the
// right one at x = 118, the same for either drag direction. A straight drag has zero width, yet
// the horizontal strips are 1 px wide and the right strip sits at 48 = 50 − 2.
void TestMarquee::rectangle_edges_follow_the_pointer_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<QRect>>("expected");  // top, bottom, left, right

    const QList<QRect> box{QRect(20, 30, 100, 2), QRect(20, 88, 100, 2), QRect(20, 30, 2, 60), QRect(118, 30, 2, 60)};
    QTest::newRow("down and right") << QPoint(20, 30) << QPoint(120, 90) << box;
    QTest::newRow("up and left") << QPoint(120, 90) << QPoint(20, 30) << box;
    QTest::newRow("straight down: one pixel wide")
        << QPoint(50, 30) << QPoint(50, 90)
        << QList<QRect>{QRect(50, 30, 1, 2), QRect(50, 88, 1, 2), QRect(50, 30, 2, 60), QRect(48, 30, 2, 60)};
}

// Each strip must be shown, drawn in the marquee colour, and take no keyboard focus; all four are
// gone after release.
void TestMarquee::rectangle_edges_follow_the_pointer()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<QRect>, expected);
    Fixture f;
    QVERIFY(f.show());

    f.press(from);
    f.move(to);
    QTRY_VERIFY(f.marquee->active());
    const QList<QWidget*> edges = f.edges();
    QCOMPARE(edges.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(edges[i]->geometry(), expected[i]);
        QVERIFY(edges[i]->isVisible());
        QCOMPARE(edges[i]->grab().toImage().pixelColor(0, 0), QColor(u"#3399ff"_s));
        QCOMPARE(edges[i]->focusPolicy(), Qt::NoFocus);
    }
    f.release(to);
    QVERIFY(f.edges().isEmpty());
}

// The events are built by hand and passed straight to the marquee, bypassing the filter; even with
// the left button in them, they are declined because no press armed the marquee.
void TestMarquee::cancel_and_events_without_press()
{
    Fixture f;
    QVERIFY(f.show());
    const QPointF p(40, 40);
    QMouseEvent move(QEvent::MouseMove, p, f.viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, f.viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QVERIFY(!f.marquee->motion(&move));
    QVERIFY(!f.marquee->release(&up));

    f.press(f.at(1));
    f.move(f.at(5));
    QTRY_VERIFY(f.marquee->active());
    const qsizetype progress_calls = f.progress.size();
    // Cancel disarms, removes the strips and stops the throttle, so the later release never
    // reaches the marquee and neither callback runs again.
    f.marquee->cancel();
    QVERIFY(!f.marquee->armed());
    QVERIFY(f.edges().isEmpty());
    QVERIFY(!f.throttle()->isActive());
    f.release(f.at(5));
    QVERIFY(!f.owner.release_consumed.has_value());  // no longer armed: the tree gets it
    QVERIFY(f.finishes.isEmpty());
    QCOMPARE(f.progress.size(), progress_calls);
}

// The default rows are the top-level ones; a provider can supply open child rows as well.
void TestMarquee::nested_rows_data()
{
    QTest::addColumn<bool>("visible_rows_provider");
    QTest::addColumn<Names>("expected");
    QTest::newRow("default: top-level rows") << false << Names{u"A"_s, u"B"_s, u"C"_s};
    QTest::newRow("provider: open rows at every depth") << true << Names{u"A"_s, u"a1"_s, u"a2"_s, u"B"_s, u"C"_s};
}

void TestMarquee::nested_rows()
{
    QFETCH(bool, visible_rows_provider);
    QFETCH(Names, expected);
    // No generated rows: A is opened with a1 and a2, B stays closed over b1, and the drag runs
    // from A's centre to C's centre.
    Fixture f(0);
    auto* a = new QStandardItem(u"A"_s);
    a->appendRow(new QStandardItem(u"a1"_s));
    a->appendRow(new QStandardItem(u"a2"_s));
    auto* b = new QStandardItem(u"B"_s);
    b->appendRow(new QStandardItem(u"b1"_s));  // B stays closed
    f.model.appendRow(a);
    f.model.appendRow(b);
    f.model.appendRow(new QStandardItem(u"C"_s));
    f.tree->expand(a->index());
    if (visible_rows_provider) {
        // Every row in display order, closed branches included: the
        // snapshot must skip b1, which has no box.
        f.marquee_with([&f] {
            MarqueeSelection::RowList rows;
            // A std::function lets the lambda call itself; the walk goes depth first and parent
            // before children, which matches display order.
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int r = 0; r < f.model.rowCount(parent); ++r) {
                    const QModelIndex index = f.model.index(r, 0, parent);
                    rows << index;
                    walk(index);
                }
            };
            walk(QModelIndex());
            return rows;
        });
    }
    QVERIFY(f.show());

    const QPoint from(40, f.tree->visualRect(a->index()).center().y());
    const QPoint to(40, f.tree->visualRect(f.model.index(2, 0)).center().y());
    f.press(from);
    f.move(to);
    QTRY_VERIFY(!f.progress.isEmpty());
    f.release(to);
    QCOMPARE(f.finishes, QList<std::optional<Names>>{expected});
}

// The generated main creates the application the widgets need; the moc include is required because
// the test class with Q_OBJECT is declared in this file.
QTEST_MAIN(TestMarquee)
#include "test_marquee.moc"
