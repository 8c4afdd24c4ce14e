// Dragging categories with the mouse: drop zones and bars, the drag tooltip,
// moving several rows as one undo step, refusals, the end of the top level,
// the click that collapses a multi-selection, and the item drop tint.
#include "category_tree_fixture.h"

#include <QColor>
#include <QImage>

using namespace Qt::Literals::StringLiterals;
using namespace tree_fixture;

// Each private slot is a Qt Test case run by QTEST_MAIN; a slot with a matching _data slot runs
// once for every row that slot adds, with the columns read back through QFETCH.
class TestCategoryTreeDrag final : public QObject {
    Q_OBJECT

private slots:
    void drop_zone_follows_the_pointer_height_data();
    void drop_zone_follows_the_pointer_height();
    void three_rows_move_together_as_one_step_data();
    void three_rows_move_together_as_one_step();
    void a_child_selected_with_its_parent_comes_along_inside_it();
    void drop_below_the_last_row_goes_to_the_end_of_the_top_level();
    void rows_scrolled_out_of_view_are_no_targets_data();
    void rows_scrolled_out_of_view_are_no_targets();
    void refused_drops_change_nothing_and_say_why();
    void click_inside_a_selection_keeps_only_that_row();
    void hidden_selected_row_stays_behind();
    void item_drop_marks_tint_one_row_until_cleared();
};

// The rows probe the 24-pixel target row on both sides of each zone boundary: offsets 0 to 6 land
// in the upper zone, 7 to 16 in the middle zone and 17 to 23 in the lower zone, so a shifted
// threshold fails exactly one pair of rows.
void TestCategoryTreeDrag::drop_zone_follows_the_pointer_height_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QList<QRect>>("bars");  // relative to the target row's top
    QTest::addColumn<QString>("result");

    // Only the y and height of each bar rectangle are used; the width stays zero here because the
    // test fills in the viewport width. The middle zone draws two 2-pixel bars at y 0 and y 22,
    // framing the row, while the lower bar at y 21 with height 3 ends on the row's last pixel, 23.
    const QList<QRect> above{{0, 0, 0, 3}};
    const QList<QRect> into{{0, 0, 0, 2}, {0, 22, 0, 2}};
    const QList<QRect> below{{0, 21, 0, 3}};
    // With the tree A,B,C and C dragged onto A, the three zones give C,A,B, then A(C),B, then
    // A,C,B.
    QTest::newRow("0 above") << 0 << u"A の上に移動"_s << above << u"C,A,B"_s;
    QTest::newRow("6 above") << 6 << u"A の上に移動"_s << above << u"C,A,B"_s;
    QTest::newRow("7 into") << 7 << u"A の子カテゴリに移動"_s << into << u"A(C),B"_s;
    QTest::newRow("16 into") << 16 << u"A の子カテゴリに移動"_s << into << u"A(C),B"_s;
    QTest::newRow("17 below") << 17 << u"A の下に移動"_s << below << u"A,C,B"_s;
    QTest::newRow("23 below") << 23 << u"A の下に移動"_s << below << u"A,C,B"_s;
}

void TestCategoryTreeDrag::drop_zone_follows_the_pointer_height()
{
    QFETCH(int, offset);
    QFETCH(QString, tip);
    QFETCH(QList<QRect>, bars);
    QFETCH(QString, result);
    // The height check pins the row to 24 pixels, since every offset and bar position in the data
    // assumes it.
    Pane pane(u"A,B,C"_s);
    QVERIFY(pane.ok);
    const QRect target = pane.tree()->visualRect(pane.index("A"));
    QCOMPARE(target.height(), 24);
    // The x of 60 keeps the pointer inside the row; only the y decides the zone, as the row top
    // plus the tested offset.
    const QPoint to(60, target.top() + offset);
    pane.start_drag("C", to);
    QCOMPARE(pane.drag_tip(), tip);
    QList<QRect> expected;
    for (const QRect& bar : bars) {
        // Bars are expected at viewport coordinates: the row top plus the bar's relative y, and
        // the full viewport width. For example, the lower bar for a row whose top is 24 becomes
        // (0, 45, width, 3).
        expected << QRect(0, target.top() + bar.y(), pane.viewport()->width(), bar.height());
    }
    QCOMPARE(pane.drop_bars(), expected);
    // Every widget named drop_bar is grabbed, so a bar that exists but is painted in the wrong
    // colour also fails.
    for (QWidget* bar : pane.viewport()->findChildren<QWidget*>(u"drop_bar"_s)) {
        // What the user sees: the bar is painted in its own colour, not the view's white.
        const QImage shown = bar->grab().toImage();
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(u"#3399ff"_s));
    }
    const auto* window = pane.panel->findChild<QLabel*>(u"drag_tooltip_label"_s)->window();
    // The tooltip's window is expected 12 pixels right of and 8 pixels below the pointer, in
    // global coordinates.
    QCOMPARE(window->pos(), pane.viewport()->mapToGlobal(to) + QPoint(12, 8));

    // After the release the drag state must be fully torn down: no tooltip text, no bars, and only
    // the dragged row selected, under the single-row undo label.
    pane.release(to);
    QCOMPARE(pane.tree_text(), result);
    QCOMPARE(pane.last_step(), u"カテゴリの移動"_s);
    QCOMPARE(pane.drag_tip(), QString());
    QVERIFY(pane.drop_bars().isEmpty());
    QCOMPARE(pane.selection(), (std::vector<std::string>{"C"}));
}

void TestCategoryTreeDrag::three_rows_move_together_as_one_step_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("result");

    // The offsets 2, 21 and 12 fall in the upper, lower and middle zones of X's 24-pixel row. The
    // three picked rows always land next to each other in display order A,B,C, although they were
    // picked C, A, B.
    QTest::newRow("above") << 2 << u"3 カテゴリをX の上に移動"_s << u"A,B,C,X(Y),Z"_s;
    QTest::newRow("below") << 21 << u"3 カテゴリをX の下に移動"_s << u"X(Y),A,B,C,Z"_s;
    QTest::newRow("into") << 12 << u"3 カテゴリをX の子カテゴリに移動"_s << u"X(Y,A,B,C),Z"_s;
}

void TestCategoryTreeDrag::three_rows_move_together_as_one_step()
{
    QFETCH(int, offset);
    QFETCH(QString, tip);
    QFETCH(QString, result);
    // X is given no open state, so Y stays hidden under it and X is a one-row target.
    Pane pane(u"A,X(Y),B,Z,C"_s);
    QVERIFY(pane.ok);
    // Picked out of display order: they still arrive in display order.
    pane.click("C");
    pane.click("A", Qt::ControlModifier);
    pane.click("B", Qt::ControlModifier);
    const QString start = pane.tree_text();

    const QPoint to = pane.row_point("X", offset);
    pane.start_drag("B", to);
    QCOMPARE(pane.drag_tip(), tip);
    pane.release(to);

    QCOMPARE(pane.tree_text(), result);
    // A single undo step for all three rows is what lets one undo call below restore the whole
    // starting tree.
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"3 カテゴリの移動"_s);
    QVERIFY(fixture::file_matches(*pane.store));
    // The pick order is sorted before comparing, so this checks only that the same three rows stay
    // selected after the move.
    std::vector<std::string> selected = pane.panel->get_selected_in_pick_order();
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, (std::vector<std::string>{"A", "B", "C"}));

    pane.store->undo();
    QCOMPARE(pane.tree_text(), start);
}

void TestCategoryTreeDrag::a_child_selected_with_its_parent_comes_along_inside_it()
{
    // P is open so that K can be clicked. Since K is inside the selected P, only P moves and K
    // goes along inside it. That is why the tooltip and the undo label use the single-category
    // texts although two rows are selected.
    Pane pane(u"P(K),T"_s, {}, open_state({"P"}));
    QVERIFY(pane.ok);
    pane.click("P");
    pane.click("K", Qt::ControlModifier);
    const QPoint to = pane.row_point("T", 12);
    pane.start_drag("K", to);
    QCOMPARE(pane.drag_tip(), u"T の子カテゴリに移動"_s);
    pane.release(to);
    QCOMPARE(pane.tree_text(), u"T(P(K))"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"カテゴリの移動"_s);
}

void TestCategoryTreeDrag::drop_below_the_last_row_goes_to_the_end_of_the_top_level()
{
    // With A open, A1 is a visible child row. Both selected rows go to the end of the top level in
    // display order, A1 before B, so A1 leaves A, which stays as a childless A.
    Pane pane(u"A(A1),B,C"_s, {}, open_state({"A"}));
    QVERIFY(pane.ok);
    pane.click("B");
    pane.click("A1", Qt::ControlModifier);
    const QPoint bottom = pane.below_rows();
    pane.start_drag("B", bottom);
    QCOMPARE(pane.drag_tip(), u"2 カテゴリを一番下へ移動"_s);
    // Dropping below the last row draws no bars; the tooltip alone tells the user where the rows
    // will go.
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(bottom);
    QCOMPARE(pane.tree_text(), u"A,C,A1,B"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"2 カテゴリの移動"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"A1", "B"}));
    QVERIFY(fixture::file_matches(*pane.store));

    // Every top-level category dragged there: nothing to do.
    pane.click("A");
    pane.click("B", Qt::ShiftModifier);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"A", "C", "A1", "B"}));
    pane.drag("A", pane.below_rows());
    QCOMPARE(pane.tree_text(), u"A,C,A1,B"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
}

void TestCategoryTreeDrag::rows_scrolled_out_of_view_are_no_targets_data()
{
    QTest::addColumn<bool>("above");
    QTest::addColumn<int>("distance");  // pixels beyond the viewport's edge

    QTest::newRow("just above the top edge") << true << 1;
    QTest::newRow("well above the top edge") << true << 30;
    QTest::newRow("just below the bottom edge") << false << 1;
    QTest::newRow("well below the bottom edge") << false << 30;
}

void TestCategoryTreeDrag::rows_scrolled_out_of_view_are_no_targets()
{
    QFETCH(bool, above);
    QFETCH(int, distance);
    QStringList names;
    // Sixty rows overflow the viewport; after scrolling R20 to the top, rows are hidden both above
    // and below, as the two checks that follow confirm.
    for (int i = 0; i < 60; ++i) {
        names << u"R%1"_s.arg(i);
    }
    Pane pane(names.join(u','));
    QVERIFY(pane.ok);
    pane.tree()->scrollTo(pane.index("R20"), QAbstractItemView::PositionAtTop);
    const int height = pane.viewport()->height();
    QVERIFY(pane.tree()->visualRect(pane.index("R19")).bottom() < 0);     // rows hidden above
    QVERIFY(pane.tree()->visualRect(pane.index("R59")).top() >= height);  // and below
    const QPoint from = pane.row_point("R22");
    QVERIFY(from.y() > 0 && from.y() < height);

    // Outside the viewport the pointer is over no row, as below the last row.
    const QPoint to(from.x(), above ? -distance : height - 1 + distance);
    pane.start_drag("R22", to);
    QCOMPARE(pane.drag_tip(), u"一番下へ移動"_s);
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(to);
    // The expected result is the name list with R22 taken out and appended, which is what a drop
    // below the last row does.
    names.removeAll(u"R22"_s);
    names << u"R22"_s;
    QCOMPARE(pane.tree_text(), names.join(u','));
    // row_id_at maps a viewport y to a row id; the first pixel outside either edge maps to no row.
    QCOMPARE(pane.panel->row_id_at(-1), std::nullopt);
    QCOMPARE(pane.panel->row_id_at(height), std::nullopt);
}

void TestCategoryTreeDrag::refused_drops_change_nothing_and_say_why()
{
    // P and K are both open so that G has a visible row to drop onto.
    Pane pane(u"P(K(G)),T"_s, {}, open_state({"P", "K"}));
    QVERIFY(pane.ok);

    // Into its own subtree.
    pane.click("P");
    // G lies inside P's own subtree, so the drop is refused: the tooltip gives the reason, no bars
    // are drawn, and the release leaves the tree unchanged.
    pane.start_drag("P", pane.row_point("G", 12));
    QCOMPARE(pane.drag_tip(), u"自分自身の中へは移動できません"_s);
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(pane.row_point("G", 12));
    QCOMPARE(pane.tree_text(), u"P(K(G)),T"_s);

    // Over the pressed row itself: no tooltip, nothing happens.
    pane.start_drag("K", pane.row_point("K", 3));
    QCOMPARE(pane.drag_tip(), QString());
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(pane.row_point("K", 3));
    QCOMPARE(pane.tree_text(), u"P(K(G)),T"_s);

    // Under the move lock: said in the tooltip only, on rows and below them.
    pane.store->set_move_lock(true);
    pane.start_drag("K", pane.row_point("T", 12));
    QCOMPARE(pane.drag_tip(), u"移動ロック中です"_s);
    QVERIFY(pane.drop_bars().isEmpty());
    QTest::mouseMove(pane.viewport(), pane.below_rows());
    QCOMPARE(pane.drag_tip(), u"移動ロック中です"_s);
    pane.release(pane.below_rows());
    QCOMPARE(pane.tree_text(), u"P(K(G)),T"_s);
    QCOMPARE(pane.steps(), std::size_t(0));
    QVERIFY(pane.messages.empty());
}

void TestCategoryTreeDrag::click_inside_a_selection_keeps_only_that_row()
{
    Pane pane(u"A,B,C"_s);
    QVERIFY(pane.ok);
    pane.click("A");
    pane.click("C", Qt::ShiftModifier);
    // Reports are cleared so that only what the press and the release emit is checked.
    pane.selects.clear();

    // The press alone keeps all three rows selected, so a drag starting here could still carry the
    // whole selection. Only a release without a drag narrows it to B, and that is reported once.
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, pane.row_point("B"));
    QCOMPARE(pane.selection(), (std::vector<std::string>{"A", "B", "C"}));
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, pane.row_point("B"));
    QCOMPARE(pane.selection(), (std::vector<std::string>{"B"}));
    QCOMPARE(pane.selects, (std::vector<std::string>{"B"}));
    QCOMPARE(pane.label("B"), u"B (0)"_s);
    QCOMPARE(pane.tree_text(), u"A,B,C"_s);
}

void TestCategoryTreeDrag::hidden_selected_row_stays_behind()
{
    // Collapsing P hides K and drops it from the selection, so the drag carries A alone and K
    // stays under P.
    Pane pane(u"P(K),A,T"_s, {}, open_state({"P"}));
    QVERIFY(pane.ok);
    pane.click("K");
    pane.click("A", Qt::ControlModifier);
    pane.tree()->collapse(pane.index("P"));
    QCOMPARE(pane.selection(), (std::vector<std::string>{"A"}));

    const QPoint to = pane.row_point("T", 12);
    pane.start_drag("A", to);
    QCOMPARE(pane.drag_tip(), u"T の子カテゴリに移動"_s);
    pane.release(to);
    QCOMPARE(pane.tree_text(), u"P(K),T(A)"_s);
}

void TestCategoryTreeDrag::item_drop_marks_tint_one_row_until_cleared()
{
    Pane pane(u"A,B,C"_s);
    QVERIFY(pane.ok);
    // Reads the brush colour that the model gives a row for Qt::BackgroundRole.
    const auto background = [&](const std::string& id) {
        return pane.index(id).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    const QColor tint(u"#cce4ff"_s);

    // Marking B tints it and tags it droptarget. A second call on B must not add the tag twice.
    pane.panel->show_item_drop_marks("B");
    QCOMPARE(background("B"), tint);
    QCOMPARE(pane.panel->model()->tags(pane.index("B")), QStringList{u"droptarget"_s});
    pane.panel->show_item_drop_marks("B");
    QCOMPARE(pane.panel->model()->tags(pane.index("B")), QStringList{u"droptarget"_s});

    // Marking C clears B first, so at most one row is tinted at a time. An item drop mark draws no
    // bars.
    pane.panel->show_item_drop_marks("C");
    QVERIFY(pane.index("B").data(Qt::BackgroundRole).isNull());
    QCOMPARE(background("C"), tint);
    QVERIFY(pane.drop_bars().isEmpty());

    // An id with no row still clears the tint on C and tints nothing new.
    pane.panel->show_item_drop_marks("nope");
    QVERIFY(pane.index("C").data(Qt::BackgroundRole).isNull());
    pane.panel->show_item_drop_marks("A");
    // _clear_drop_marks removes both the tint and the tag.
    pane.panel->_clear_drop_marks();
    QVERIFY(pane.index("A").data(Qt::BackgroundRole).isNull());
    QVERIFY(pane.panel->model()->tags(pane.index("A")).isEmpty());
    // row_id_at gives C's id for a y inside C's row and no id for a y below the last row.
    QCOMPARE(pane.panel->row_id_at(pane.row_point("C").y()), std::optional<std::string>("C"));
    QCOMPARE(pane.panel->row_id_at(pane.below_rows().y()), std::nullopt);
}

QTEST_MAIN(TestCategoryTreeDrag)
#include "test_category_tree_drag.moc"
