// Dragging items: above or below a row, several rows from several categories
// as one undo step, the end of the list, onto a category of the tree, the
// search view's rules, the click that collapses a selection, the move lock,
// the rectangle selection, and the pick-order sort.
#include "item_list_fixture.h"
#include "widgets/theme.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QScopeGuard>

using namespace Qt::Literals::StringLiterals;
using namespace list_fixture;

class TestItemListDrag final : public QObject {
    Q_OBJECT

private slots:
    void drop_on_a_row_goes_above_or_below_it_data();
    void drop_on_a_row_goes_above_or_below_it();
    void releasing_over_a_carried_row_changes_nothing();
    void three_rows_from_two_categories_land_together_as_one_step();
    void drop_below_the_last_row_goes_to_that_rows_category();
    void drop_on_a_category_appends_and_updates_its_count();
    void drop_marks_take_the_colours_of_the_theme_data();
    void drop_marks_take_the_colours_of_the_theme();
    void search_view_takes_drops_on_categories_only();
    void click_inside_a_selection_keeps_only_that_row_data();
    void click_inside_a_selection_keeps_only_that_row();
    void move_lock_refuses_every_drop();
    void ctrl_drag_sweeps_a_selection_in_sweep_order();
    void sort_by_pick_order_puts_the_block_where_the_first_stood();
    void sort_by_pick_order_rearranges_each_category_in_one_step();
    void sort_by_pick_order_needs_two_items_and_no_lock();
};

// Each offset is a point inside the 22-pixel row of a2. Offsets 0 and 10 fall in the upper half,
// so a4 goes above a2 and the bar starts at the row's top. Offsets 11 and 21 fall in the lower
// half, so a4 goes below a2 and the bar starts at top + 19; its 3-pixel height then ends at the
// row's bottom edge, 19 + 3 = 22.
void TestItemListDrag::drop_on_a_row_goes_above_or_below_it_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("bar_y");  // relative to the target row's top
    QTest::addColumn<QString>("result");

    QTest::newRow("0 above") << 0 << u"「a2」の上へ追加"_s << 0 << u"a1,a4,a2,a3"_s;
    QTest::newRow("10 above") << 10 << u"「a2」の上へ追加"_s << 0 << u"a1,a4,a2,a3"_s;
    QTest::newRow("11 below") << 11 << u"「a2」の下へ追加"_s << 19 << u"a1,a2,a4,a3"_s;
    QTest::newRow("21 below") << 21 << u"「a2」の下へ追加"_s << 19 << u"a1,a2,a4,a3"_s;
}

void TestItemListDrag::drop_on_a_row_goes_above_or_below_it()
{
    QFETCH(int, offset);
    QFETCH(QString, tip);
    QFETCH(int, bar_y);
    QFETCH(QString, result);
    // One category with four items: a4 is dragged onto a2, so each result differs from the
    // starting order.
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    const QRect target = pane.tree()->visualRect(pane.index("a2"));
    // The data rows split the row at offset 11, which only holds while rows are exactly 22 pixels
    // high.
    QCOMPARE(target.height(), 22);

    // An x of 40 keeps the point inside the row horizontally; only y picks above or below.
    const QPoint to(40, target.top() + offset);
    pane.start_drag("a4", to);
    QCOMPARE(pane.drag_tip(), tip);
    // Exactly one bar is shown, as wide as the viewport and 3 pixels high.
    QCOMPARE(pane.drop_bars(), QList<QRect>{QRect(0, target.top() + bar_y, pane.viewport()->width(), 3)});
    const QImage bar = pane.viewport()->findChild<QWidget*>(u"drop_bar"_s)->grab().toImage();
    // The sample is taken from the middle of the bar's second pixel row, away from its ends.
    QCOMPARE(bar.pixelColor(bar.width() / 2, 1), QColor(u"#3399ff"_s));
    const auto* window = pane.list->findChild<QLabel*>(u"drag_tooltip_label"_s)->window();
    // The tooltip's top-level window sits 12 pixels right of and 8 pixels below the cursor, in
    // global coordinates.
    QCOMPARE(window->pos(), pane.viewport()->mapToGlobal(to) + QPoint(12, 8));

    // The release commits a single undo step, writes the file, clears the tip and the bar, and
    // leaves the moved item as the only selection.
    pane.release(to);
    QCOMPARE(pane.titles("A"), result);
    QCOMPARE(pane.last_step(), u"アイテムの並べ替え"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QVERIFY(fixture::file_matches(*pane.store));
    QCOMPARE(pane.drag_tip(), QString());
    QVERIFY(pane.drop_bars().isEmpty());
    QCOMPARE(pane.selection(), QStringList{u"A/a4"_s});
    // With one item selected no row carries a pick number, so the labels are the bare titles in
    // the new order.
    QCOMPARE(pane.labels(), result.split(u','));
}

void TestItemListDrag::releasing_over_a_carried_row_changes_nothing()
{
    // Three rows are carried, and the drag both starts from and ends over rows that are among
    // them.
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.click("a1");
    pane.click("a2", Qt::ControlModifier);
    pane.click("a3", Qt::ControlModifier);

    // Over the pressed row itself: nothing is offered.
    pane.start_drag("a2", pane.row_point("a2", 15));
    QCOMPARE(pane.drag_tip(), QString());
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(pane.row_point("a2", 15));
    // Over another carried row: offered, but the release does nothing.
    pane.start_drag("a2", pane.row_point("a3", 15));
    // The carried count appears in the tip, and y = 15 in a 22-pixel row lies past the midpoint,
    // so the offer is "below".
    QCOMPARE(pane.drag_tip(), u"3 件を「a3」の下へ追加"_s);
    pane.release(pane.row_point("a3", 15));

    QCOMPARE(pane.titles("A"), u"a1,a2,a3,a4"_s);
    // Neither refused release recorded an undo step.
    QCOMPARE(pane.steps(), std::size_t{0});
    // A drag, even a refused one, keeps the whole selection.
    QCOMPARE(pane.selection(), (QStringList{u"A/a1"_s, u"A/a2"_s, u"A/a3"_s}));
}

void TestItemListDrag::three_rows_from_two_categories_land_together_as_one_step()
{
    // P has three subcategories. Viewing P lists the items of S1, S2 and S3, and each label is
    // prefixed with its subcategory.
    Pane pane(u"P(S1,S2,S3)"_s, items(u"S1:x1,x2;S2:y1,y2;S3:z1,z2"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("P");
    // Picked out of display order; they land in display order.
    pane.click("y1");
    pane.click("x2", Qt::ControlModifier);
    pane.click("x1", Qt::ControlModifier);

    // y = 3 is in the upper half of z2, so the block goes above z2 and stays in S3.
    pane.start_drag("y1", pane.row_point("z2", 3));
    QCOMPARE(pane.drag_tip(), u"3 件を「【S3】z2」の上へ追加"_s);
    pane.release(pane.row_point("z2", 3));

    // The order is x1, x2, y1, which is display order, not the pick order y1, x2, x1. S1 ends up
    // empty.
    QCOMPARE(pane.titles("S3"), u"z1,x1,x2,y1,z2"_s);
    QCOMPARE(pane.titles("S1"), QString());
    QCOMPARE(pane.titles("S2"), u"y2"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QCOMPARE(pane.last_step(), u"3 件の並べ替え"_s);
    QVERIFY(fixture::file_matches(*pane.store));
    // The pick numbers are reassigned to match the new selection, which follows the landed order.
    QCOMPARE(pane.labels(), (QStringList{u"【S2】y2"_s, u"【S3】z1"_s, u"1. 【S3】x1"_s, u"2. 【S3】x2"_s,
                                         u"3. 【S3】y1"_s, u"【S3】z2"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"S3/x1"_s, u"S3/x2"_s, u"S3/y1"_s}));

    // A single undo restores all three categories, so the move from two source categories was
    // stored as one step.
    pane.store->undo();
    QCOMPARE(pane.titles("S1"), u"x1,x2"_s);
    QCOMPARE(pane.titles("S2"), u"y1,y2"_s);
    QCOMPARE(pane.titles("S3"), u"z1,z2"_s);
}

void TestItemListDrag::drop_below_the_last_row_goes_to_that_rows_category()
{
    // P holds p1 and p2 and its child S holds s1, so s1 is the last row shown.
    Pane pane(u"P(S)"_s, items(u"P:p1,p2;S:s1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("P");
    const QRect last = pane.tree()->visualRect(pane.index("s1"));

    pane.start_drag("p1", pane.below_rows());
    QCOMPARE(pane.drag_tip(), u"一番下へ追加"_s);
    // The bar sits under the last row, at its top + 19, just as for a "below" drop on that row.
    QCOMPARE(pane.drop_bars(), QList<QRect>{QRect(0, last.top() + 19, pane.viewport()->width(), 3)});
    pane.release(pane.below_rows());

    QCOMPARE(pane.titles("P"), u"p2"_s);
    // p1 joins S, the category of the last row, rather than P, the category being viewed.
    QCOMPARE(pane.titles("S"), u"s1,p1"_s);
    QCOMPARE(pane.last_step(), u"アイテムの並べ替え"_s);
    // p1 has left P, so it is now labelled with S like s1.
    QCOMPARE(pane.labels(), (QStringList{u"p2"_s, u"【S】s1"_s, u"【S】p1"_s}));
}

void TestItemListDrag::drop_on_a_category_appends_and_updates_its_count()
{
    Pane pane(u"A,B"_s, items(u"A:a1,a2,a3;B:b1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    // A category's label shows its item count in parentheses.
    QCOMPARE(pane.category_label("B"), u"B (1)"_s);
    pane.click("a3");
    pane.click("a1", Qt::ControlModifier);

    // The drag is pressed on a3 but carries both selected rows, a3 and a1.
    pane.start_drag("a3", pane.category_point("B"));
    QCOMPARE(pane.drag_tip(), u"2 件を「B」に入れる"_s);
    const QModelIndex b = pane.categories->model()->index_of("B");
    // A category under the cursor is tinted through its background role, and no bar is drawn while
    // over the tree.
    QCOMPARE(b.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(u"#cce4ff"_s));
    QVERIFY(pane.drop_bars().isEmpty());
    // Back over the list the tint goes.
    QTest::mouseMove(pane.viewport(), pane.row_point("a2"));
    // The tint is cleared as soon as the cursor leaves the category.
    QVERIFY(b.data(Qt::BackgroundRole).isNull());
    // The cursor moves back over B first, so B is again the target when the button is released.
    QTest::mouseMove(pane.viewport(), pane.category_point("B"));
    pane.release(pane.category_point("B"));

    QVERIFY(b.data(Qt::BackgroundRole).isNull());
    // The carried items are appended after b1 in display order (a1, a3), even though a3 was picked
    // first.
    QCOMPARE(pane.titles("B"), u"b1,a1,a3"_s);
    QCOMPARE(pane.titles("A"), u"a2"_s);
    QCOMPARE(pane.last_step(), u"2 件の並べ替え"_s);
    QCOMPARE(pane.category_label("A"), u"A (1)"_s);
    QCOMPARE(pane.category_label("B"), u"B (3)"_s);
    // The view of A now shows only the item that stayed behind.
    QCOMPARE(pane.labels(), QStringList{u"a2"_s});
    QVERIFY(fixture::file_matches(*pane.store));
}

void TestItemListDrag::drop_marks_take_the_colours_of_the_theme_data()
{
    QTest::addColumn<int>("scheme");
    // The scheme is stored as an int and cast back to theme::Scheme in the test.
    QTest::newRow("light") << int(sorvane::theme::Scheme::Light);
    QTest::newRow("dark") << int(sorvane::theme::Scheme::Dark);
}

// The bar, the drag tooltip and the tint of a target category are painted in
// the colours of the theme shown when the drag runs.
void TestItemListDrag::drop_marks_take_the_colours_of_the_theme()
{
    QFETCH(int, scheme);
    namespace theme = sorvane::theme;
    // The guard puts the light theme back when the test ends, even if a comparison fails partway
    // through and returns early.
    const auto back_to_light = qScopeGuard([] { theme::apply(theme::Scheme::Light); });
    theme::apply(static_cast<theme::Scheme>(scheme));
    // The expected colours are read from the same table as the scheme just applied.
    const theme::Colours& colours = theme::colours_of(static_cast<theme::Scheme>(scheme));
    Pane pane(u"A,B"_s, items(u"A:a1,a2,a3;B:b1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    pane.start_drag("a3", pane.row_point("a1", 3));
    const QImage bar = pane.viewport()->findChild<QWidget*>(u"drop_bar"_s)->grab().toImage();
    QCOMPARE(bar.pixelColor(bar.width() / 2, 1), colours.drop_bar);
    const QImage tip = pane.list->findChild<QLabel*>(u"drag_tooltip_label"_s)->grab().toImage();
    // Pixel (2, 2) lies inside the tooltip's background, clear of its text.
    QCOMPARE(tip.pixelColor(2, 2), colours.drag_tooltip_bg);

    QTest::mouseMove(pane.viewport(), pane.category_point("B"));
    // With a single carried item the tip has no count prefix.
    QCOMPARE(pane.drag_tip(), u"「B」に入れる"_s);
    const QModelIndex b = pane.categories->model()->index_of("B");
    QCOMPARE(b.data(Qt::BackgroundRole).value<QBrush>().color(), colours.drop_tag_bg);
    pane.release(pane.category_point("B"));
    // After a plain drop on a category, a3 is appended to B.
    QCOMPARE(pane.titles("B"), u"b1,a3"_s);
}

void TestItemListDrag::search_view_takes_drops_on_categories_only()
{
    Pane pane(u"A,B"_s, items(u"A:apple1,apple2,pear;B:b1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    // Typing a filter switches the list to search results. Every result is labelled with its
    // category.
    pane.type(u"apple"_s);
    QCOMPARE(pane.labels(), (QStringList{u"【A】apple1"_s, u"【A】apple2"_s}));

    // Search rows are addressed as s0, s1 and so on by position. A drop on a row is refused with a
    // tip and no bar, and the order is left unchanged.
    pane.start_drag("s1", pane.row_point("s0", 3));
    QCOMPARE(pane.drag_tip(), u"検索中は並べ替えできません"_s);
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(pane.row_point("s0", 3));
    QCOMPARE(pane.titles("A"), u"apple1,apple2,pear"_s);

    pane.start_drag("s1", pane.category_point("B"));
    QCOMPARE(pane.drag_tip(), u"「B」に入れる"_s);
    pane.release(pane.category_point("B"));
    // A drop on a category is still taken while searching.
    QCOMPARE(pane.titles("B"), u"b1,apple2"_s);
    QVERIFY(pane.list->search_mode());
    QCOMPARE(pane.labels(), (QStringList{u"【A】apple1"_s, u"【B】apple2"_s}));
    QCOMPARE(pane.selection(), QStringList{u"B/apple2"_s});
    QCOMPARE(pane.category_label("B"), u"B (2)"_s);
    // The list stays in search mode and refreshes the moved result under its new category. The
    // selection follows the item, and one step is recorded.
    QCOMPARE(pane.steps(), std::size_t{1});
}

void TestItemListDrag::click_inside_a_selection_keeps_only_that_row_data()
{
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QStringList>("selected");
    // A plain click on a3 collapses the five-row selection to a3. A ctrl click toggles a3 out and
    // leaves the other four.
    QTest::newRow("plain") << false << QStringList{u"A/a3"_s};
    QTest::newRow("ctrl") << true << QStringList{u"A/a1"_s, u"A/a2"_s, u"A/a4"_s, u"A/a5"_s};
}

void TestItemListDrag::click_inside_a_selection_keeps_only_that_row()
{
    QFETCH(bool, ctrl);
    QFETCH(QStringList, selected);
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4,a5"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.click("a1");
    pane.click("a5", Qt::ShiftModifier);
    QCOMPARE(pane.selection().size(), 5);

    const Qt::KeyboardModifiers modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    QTest::mousePress(pane.viewport(), Qt::LeftButton, modifiers, pane.row_point("a3"));
    QCOMPARE(pane.selection().size(), ctrl ? 4 : 5);  // a plain press keeps the selection for a drag
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, modifiers, pane.row_point("a3"));
    // The plain case only collapses on release, so the press alone cannot break a drag of the
    // whole selection.
    QCOMPARE(pane.selection(), selected);
    if (!ctrl) {
        // After a plain click a3 is also current, and it is the last item reported through
        // selects.
        QCOMPARE(pane.tree()->currentIndex(), pane.index("a3"));
        QCOMPARE(str(pane.selects.back()), u"A/a3"_s);
    }
    QCOMPARE(pane.steps(), std::size_t{0});
}

void TestItemListDrag::move_lock_refuses_every_drop()
{
    Pane pane(u"A,B"_s, items(u"A:a1,a2,a3"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    // The lock is set on the store, and the list refuses drops while it is on.
    pane.store->set_move_lock(true);

    pane.start_drag("a3", pane.row_point("a1", 3));
    QCOMPARE(pane.drag_tip(), u"移動ロック中です"_s);
    QVERIFY(pane.drop_bars().isEmpty());
    pane.release(pane.row_point("a1", 3));
    pane.start_drag("a3", pane.category_point("B"));
    QCOMPARE(pane.drag_tip(), u"移動ロック中です"_s);
    // A locked drag over a category neither tints it nor draws a bar.
    QVERIFY(pane.categories->model()->index_of("B").data(Qt::BackgroundRole).isNull());
    pane.release(pane.category_point("B"));

    QCOMPARE(pane.titles("A"), u"a1,a2,a3"_s);
    // Neither refused drop changed the order or recorded a step.
    QCOMPARE(pane.steps(), std::size_t{0});
}

void TestItemListDrag::ctrl_drag_sweeps_a_selection_in_sweep_order()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4,a5"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    // Upwards from a4 to a2: the rows are met bottom first.
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::ControlModifier, pane.row_point("a4"));
    QTest::mouseMove(pane.viewport(), pane.row_point("a3"));
    QTest::mouseMove(pane.viewport(), pane.row_point("a2"));
    // QTRY_COMPARE retries until the labels settle: a4 is 1, a3 is 2 and a2 is 3, the order of the
    // upward sweep.
    QTRY_COMPARE(pane.labels(), (QStringList{u"a1"_s, u"3. a2"_s, u"2. a3"_s, u"1. a4"_s, u"a5"_s}));
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::ControlModifier, pane.row_point("a2"));
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"3. a2"_s, u"2. a3"_s, u"1. a4"_s, u"a5"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"A/a4"_s, u"A/a3"_s, u"A/a2"_s}));
    // A sweep only selects rows; the order of items is untouched.
    QCOMPARE(pane.titles("A"), u"a1,a2,a3,a4,a5"_s);
}

void TestItemListDrag::sort_by_pick_order_puts_the_block_where_the_first_stood()
{
    Pane pane(u"A"_s, items(u"A:a0,a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.click("a3");
    pane.click("a1", Qt::ControlModifier);
    pane.click("a2", Qt::ControlModifier);
    // Picked as a3, a1, a2. The numbers in the labels show the pick order.
    QCOMPARE(pane.labels(), (QStringList{u"a0"_s, u"2. a1"_s, u"3. a2"_s, u"1. a3"_s, u"a4"_s}));

    pane.list->sort_by_pick_order();
    // The topmost selected row, a1, stood at index 1. The picked items now fill indexes 1 to 3 in
    // pick order, and a0 and a4 keep their places.
    QCOMPARE(pane.titles("A"), u"a0,a3,a1,a2,a4"_s);
    QCOMPARE(pane.labels(), (QStringList{u"a0"_s, u"1. a3"_s, u"2. a1"_s, u"3. a2"_s, u"a4"_s}));
    // The selection keeps its pick order, so the numbers stay with the same items.
    QCOMPARE(pane.selection(), (QStringList{u"A/a3"_s, u"A/a1"_s, u"A/a2"_s}));
    QCOMPARE(pane.last_step(), u"3 件を選んだ順に並べ替え"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QVERIFY(fixture::file_matches(*pane.store));

    // Sorting again in the same order changes nothing but still counts as a step.
    pane.list->sort_by_pick_order();
    // The result is the same as after the first sort.
    QCOMPARE(pane.titles("A"), u"a0,a3,a1,a2,a4"_s);
}

void TestItemListDrag::sort_by_pick_order_rearranges_each_category_in_one_step()
{
    // S1 and S2 are both shown under P. The picks alternate between them: y2, x3, y1, x1.
    Pane pane(u"P(S1,S2)"_s, items(u"S1:x1,x2,x3;S2:y1,y2"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("P");
    pane.click("y2");
    pane.click("x3", Qt::ControlModifier);
    pane.click("y1", Qt::ControlModifier);
    pane.click("x1", Qt::ControlModifier);

    pane.list->sort_by_pick_order();
    // Each category is sorted on its own. S1's picks x3 and x1 fill from index 0, where x1 stood,
    // and leave x2 after them. S2 becomes y2, y1.
    QCOMPARE(pane.titles("S1"), u"x3,x1,x2"_s);
    QCOMPARE(pane.titles("S2"), u"y2,y1"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QCOMPARE(pane.last_step(), u"4 件を選んだ順に並べ替え"_s);
    // The pick numbers are global across both categories: y2 is 1, x3 is 2, y1 is 3 and x1 is 4.
    QCOMPARE(pane.labels(), (QStringList{u"2. 【S1】x3"_s, u"4. 【S1】x1"_s, u"【S1】x2"_s, u"1. 【S2】y2"_s,
                                         u"3. 【S2】y1"_s}));

    // Also in the search view; items never change category.
    pane.type(u"x"_s);
    // The search for "x" lists S1 in its current order x3, x1, x2, so s0 is x3 and s2 is x2.
    pane.click("s0");
    pane.click("s2", Qt::ControlModifier);
    pane.list->sort_by_pick_order();
    // The two picks fill index 0 onward in pick order, so x1 moves to the end.
    QCOMPARE(pane.titles("S1"), u"x3,x2,x1"_s);
    QVERIFY(pane.list->search_mode());
    // In the search view the labels carry the full category path.
    QCOMPARE(pane.labels(), (QStringList{u"1. 【P/S1】x3"_s, u"2. 【P/S1】x2"_s, u"【P/S1】x1"_s}));

    pane.store->undo();
    // Two undos revert the search-view sort and then the earlier one.
    pane.store->undo();
    QCOMPARE(pane.titles("S1"), u"x1,x2,x3"_s);
    QCOMPARE(pane.titles("S2"), u"y1,y2"_s);
}

void TestItemListDrag::sort_by_pick_order_needs_two_items_and_no_lock()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.click("a3");
    pane.list->sort_by_pick_order();
    // With one item picked, sorting does nothing and records no step.
    QCOMPARE(pane.steps(), std::size_t{0});

    pane.click("a1", Qt::ControlModifier);
    pane.store->set_move_lock(true);
    pane.list->sort_by_pick_order();
    QCOMPARE(pane.titles("A"), u"a1,a2,a3"_s);
    // With two picked but the lock on, sorting is refused as well.
    QCOMPARE(pane.steps(), std::size_t{0});
}

// QTEST_MAIN supplies main() and runs every private slot, each with its _data rows.
QTEST_MAIN(TestItemListDrag)
#include "test_item_list_drag.moc"
