// The category tree view: labels with branch counts, the row tooltip, pick
// numbers by clicking, keeping the selection across rebuilds, the toolbar
// commands with their undo steps and saved file, and the open rows.
#include "category_tree_fixture.h"

#include "shell/i18n.h"
#include "widgets/marquee.h"

#include <QAbstractItemModelTester>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace tree_fixture;

namespace {

// Returns the labels in the order of `ids` as given, not in the order of the rows.
QStringList numbered(const Pane& pane, const QStringList& ids)
{
    QStringList texts;
    for (const QString& id : ids) {
        texts << pane.label(id.toStdString());
    }
    return texts;
}

// Finds the button by its object name. If QVERIFY fails, it returns only from this helper, so the
// calling test goes on after the failure is logged.
void press_button(const Pane& pane, const char* name)
{
    auto* button = pane.panel->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

class TestCategoryTree final : public QObject {
    Q_OBJECT

private slots:
    void labels_count_the_whole_branch_and_tooltip_tells_path_and_counts();
    void model_stays_consistent_across_rebuilds();
    void toolbar_has_two_rows_of_compact_buttons_with_tooltips();
    void ctrl_clicks_number_rows_in_pick_order();
    void selecting_several_rows_reports_nothing();
    void refresh_keeps_the_selection_and_pick_order();
    void stored_selected_category_is_selected_at_start();
    void add_root_and_add_child_select_the_new_row();
    void rename_offers_the_current_name();
    void commands_without_selection_do_nothing();
    void reorder_moves_within_siblings_data();
    void reorder_moves_within_siblings();
    void delete_of_parent_and_child_counts_the_child_and_is_one_step();
    void delete_of_ten_lists_eight_names();
    void sort_by_pick_order_reorders_each_parent_and_keeps_numbers();
    void hand_opened_rows_are_recorded_without_undo();
    void long_and_deep_labels_scroll_sideways_data();
    void long_and_deep_labels_scroll_sideways();
};

// Each label counts the items of the whole branch: A1 shows 10 + 20 = 30, and A shows 3 + 30 + 10
// = 43. A1x is not shown because A1 is closed.
void TestCategoryTree::labels_count_the_whole_branch_and_tooltip_tells_path_and_counts()
{
    json::Object map;
    add_items(map, "A", 3);
    add_items(map, "A1", 10);
    add_items(map, "A1x", 20);
    add_items(map, "A2", 10);
    Pane pane(u"A(A1(A1x),A2),B"_s, map, open_state({"A"}));
    QVERIFY(pane.ok);

    QCOMPARE(pane.labels(), (QStringList{u"A (43)"_s, u"A1 (30)"_s, u"A2 (10)"_s, u"B (0)"_s}));
    // Rows at both depths have the same 24 px height.
    QCOMPARE(pane.tree()->visualRect(pane.index("A")).height(), 24);
    QCOMPARE(pane.tree()->visualRect(pane.index("A2")).height(), 24);

    // QTRY waits for the delayed tooltip. The tooltip for A gives its 2 children, 3 direct items
    // and 43 in all; the one for A2 gives its path A/A2 and its 10 items.
    QTest::mouseMove(pane.viewport(), pane.row_point("A"));
    QTRY_VERIFY(sorvane::tooltip::TIP.label() != nullptr);
    QCOMPARE(sorvane::tooltip::TIP.label()->text(), u"A\n子カテゴリ: 2 件\nアイテム: 直下 3 件 / 合計 43 件"_s);
    QTest::mouseMove(pane.viewport(), pane.row_point("A2"));
    QTRY_VERIFY(sorvane::tooltip::TIP.label() != nullptr);
    QCOMPARE(sorvane::tooltip::TIP.label()->text(), u"A/A2\nアイテム: 10 件"_s);
}

void TestCategoryTree::model_stays_consistent_across_rebuilds()
{
    Pane pane(u"A(A1(A1x),A2),B(B1),C"_s, items(u"A1x:x;B1:y"_s), open_state({"A", "A1"}));
    QVERIFY(pane.ok);
    // The tester checks every model signal from the clicks, refreshes, move and drop marks below,
    // and reports any break as a test failure.
    QAbstractItemModelTester tester(pane.panel->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    pane.click("A1x");
    // With two rows picked, A1x keeps the number 1 across both rebuilds and the move.
    pane.click("B", Qt::ControlModifier);
    pane.panel->refresh();
    pane.store->move_category_into("C", "A1x");
    pane.panel->refresh();
    pane.panel->show_item_drop_marks("B1");
    pane.panel->_clear_drop_marks();
    QCOMPARE(pane.label("A1x"), u"1. A1x (1)"_s);
    QCOMPARE(pane.panel->model()->rowCount(pane.index("A1x")), 1);
    // After C moves into A1x, C becomes A1x's only child, while A1x keeps its single item x.
    QCOMPARE(pane.panel->model()->parent(pane.index("C")), pane.index("A1x"));
}

void TestCategoryTree::toolbar_has_two_rows_of_compact_buttons_with_tooltips()
{
    Pane pane(u"A"_s);
    QVERIFY(pane.ok);
    struct Expected {
        const char* name;
        QString label;
        QString tip;
        int row;
    };
    const QList<Expected> expected{
        {"add_parent_button", u"親追加"_s, u"一番上の階層に新しいカテゴリを追加します。"_s, 0},
        {"add_child_button", u"子追加"_s, u"選択中のカテゴリの下に、子カテゴリを追加します。"_s, 0},
        {"rename_button", u"名前"_s, u"選択中のカテゴリの名前を変更します。"_s, 0},
        {"delete_button", u"削除"_s, u"選択中のカテゴリを削除します。中の子カテゴリとアイテムも一緒に消えます。"_s, 1},
        {"up_button", u"↑"_s, u"選択中のカテゴリを一つ上へ移動します。(移動ロック中は使えません)"_s, 1},
        {"down_button", u"↓"_s, u"選択中のカテゴリを一つ下へ移動します。(移動ロック中は使えません)"_s, 1},
    };
    QList<int> tops;
    int previous_right = -1;
    // Each new row value stores its first top and starts a fresh left-to-right check; later
    // buttons in that row must share the top.
    for (const Expected& e : expected) {
        auto* button = pane.panel->findChild<QPushButton*>(QLatin1String(e.name));
        QVERIFY2(button != nullptr, e.name);
        QCOMPARE(button->text(), e.label);
        auto* tip = button->findChild<sorvane::Tooltip*>();
        QVERIFY(tip != nullptr);
        QCOMPARE(tip->text(), e.tip);
        const QRect box(button->mapTo(pane.panel.get(), QPoint(0, 0)), button->size());
        if (tops.size() == e.row) {
            tops << box.top();
            previous_right = -1;
        }
        QCOMPARE(box.top(), tops[e.row]);
        QVERIFY(box.left() > previous_right);  // side by side, left to right
        previous_right = box.right();
    }
    QVERIFY(tops[1] > tops[0]);
    // Both rows end at the pane's right edge (less the 1 px margin): the buttons share the width.
    QCOMPARE(previous_right, pane.panel->width() - 2);
    QVERIFY(pane.tree()->geometry().top() > tops[1]);
}

void TestCategoryTree::ctrl_clicks_number_rows_in_pick_order()
{
    Pane pane(u"A,B,C,D"_s);
    QVERIFY(pane.ok);
    const QStringList all{u"A"_s, u"B"_s, u"C"_s, u"D"_s};

    // A single selected row gets no number.
    pane.click("C");
    QCOMPARE(numbered(pane, all), (QStringList{u"A (0)"_s, u"B (0)"_s, u"C (0)"_s, u"D (0)"_s}));
    pane.click("A", Qt::ControlModifier);
    pane.click("D", Qt::ControlModifier);
    QCOMPARE(numbered(pane, all), (QStringList{u"2. A (0)"_s, u"B (0)"_s, u"1. C (0)"_s, u"3. D (0)"_s}));
    // The pick order is C, A, D, while get_selected_all keeps tree order.
    QCOMPARE(pane.panel->get_selected_in_pick_order(), (std::vector<std::string>{"C", "A", "D"}));
    QCOMPARE(pane.panel->get_selected_all(), (std::vector<std::string>{"A", "C", "D"}));
    QCOMPARE(pane.panel->get_selected(), std::optional<std::string>("D"));  // the focus row comes first

    // Deselecting the second renumbers the others.
    pane.click("A", Qt::ControlModifier);
    QCOMPARE(numbered(pane, all), (QStringList{u"A (0)"_s, u"B (0)"_s, u"1. C (0)"_s, u"2. D (0)"_s}));
    // One row left: no number.
    pane.click("C", Qt::ControlModifier);
    QCOMPARE(numbered(pane, all), (QStringList{u"A (0)"_s, u"B (0)"_s, u"C (0)"_s, u"D (0)"_s}));

    // A Shift range joins in tree order after the rows picked before it.
    pane.click("D");
    pane.click("B", Qt::ShiftModifier);
    QCOMPARE(numbered(pane, all), (QStringList{u"A (0)"_s, u"2. B (0)"_s, u"3. C (0)"_s, u"1. D (0)"_s}));

    // A rectangle sweep numbers in the order it covered the rows.
    pane.click("D");
    const QPoint from = pane.row_point("C");
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::ControlModifier, from);
    QTest::mouseMove(pane.viewport(), pane.row_point("A"));
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::ControlModifier, pane.row_point("A"));
    QCOMPARE(numbered(pane, all), (QStringList{u"4. A (0)"_s, u"3. B (0)"_s, u"2. C (0)"_s, u"1. D (0)"_s}));
    QCOMPARE(pane.tree_text(), u"A,B,C,D"_s);
    QCOMPARE(pane.steps(), std::size_t(0));
}

void TestCategoryTree::selecting_several_rows_reports_nothing()
{
    Pane pane(u"A,B,C"_s);
    QVERIFY(pane.ok);
    pane.click("B");
    QCOMPARE(pane.selects, (std::vector<std::string>{"B"}));
    // A second DataStore reads the file again, to show that the choice of B was saved.
    QCOMPARE(DataStore(pane.path).selected_category(), std::optional<std::string>("B"));

    pane.click("C", Qt::ControlModifier);
    pane.click("A", Qt::ControlModifier);
    // With three rows selected, neither the callback nor the stored category changes.
    QCOMPARE(pane.selects, (std::vector<std::string>{"B"}));
    QCOMPARE(pane.store->selected_category(), std::optional<std::string>("B"));

    // Back to one row: reported and stored.
    pane.click("B", Qt::ControlModifier);
    pane.click("C", Qt::ControlModifier);
    // Removing B and C leaves only A, which is reported and saved as a single choice.
    QCOMPARE(pane.selects, (std::vector<std::string>{"B", "A"}));
    QCOMPARE(DataStore(pane.path).selected_category(), std::optional<std::string>("A"));
}

void TestCategoryTree::refresh_keeps_the_selection_and_pick_order()
{
    Pane pane(u"A(A1),B,C"_s, {}, open_state({"A"}));
    QVERIFY(pane.ok);
    pane.click("C");
    pane.click("A1", Qt::ControlModifier);
    pane.panel->refresh();
    // selection() lists the rows in tree order, while the numbers keep the pick order: C is 1 and
    // A1 is 2.
    QCOMPARE(pane.selection(), (std::vector<std::string>{"A1", "C"}));
    QCOMPARE(pane.label("C"), u"1. C (0)"_s);
    QCOMPARE(pane.label("A1"), u"2. A1 (0)"_s);

    // One row: selected again, but not reported again (the list keeps what it shows).
    pane.click("B");
    pane.selects.clear();
    pane.panel->refresh();
    QCOMPARE(pane.selection(), (std::vector<std::string>{"B"}));
    QVERIFY(pane.selects.empty());
    QCOMPARE(pane.panel->get_selected(), std::optional<std::string>("B"));

    // The reported category goes and comes back: choosing it again is a new choice.
    pane.store->delete_category("B");
    QVERIFY(pane.selection().empty());
    (void)pane.store->undo();
    pane.click("B");
    QCOMPARE(pane.selects, (std::vector<std::string>{"B"}));
}

void TestCategoryTree::stored_selected_category_is_selected_at_start()
{
    json::Object state = open_state({});
    state.set("selected_category", json::Value("B1"));
    // B1's parent B is closed, since open_state is given no ids.
    Pane pane(u"A,B(B1)"_s, {}, state);
    QVERIFY(pane.ok);
    // Scrolling it into view shows the row inside its closed parent.
    QCOMPARE(pane.selection(), (std::vector<std::string>{"B1"}));
    QCOMPARE(pane.selects, (std::vector<std::string>{"B1"}));
    // Opened by the program, not by the user: not recorded.
    QVERIFY(pane.store->open_categories().empty());
}

void TestCategoryTree::add_root_and_add_child_select_the_new_row()
{
    Pane pane(u"A(A1),B"_s);
    QVERIFY(pane.ok);
    // The spaces around the typed name are dropped, so the tree shows Sky.
    pane.typed = u"  Sky  "_s;
    press_button(pane, "add_parent_button");
    QCOMPARE(pane.asked.size(), std::size_t(1));
    QCOMPARE(pane.asked[0][0], u"親カテゴリ追加"_s);
    QCOMPARE(pane.asked[0][1], u"カテゴリ名:"_s);
    QCOMPARE(pane.tree_text(), u"A(A1),B,Sky"_s);
    QCOMPARE(pane.last_step(), u"カテゴリ「Sky」の追加"_s);
    // The new row's id is read from the store, not assumed from its name.
    QCOMPARE(pane.panel->get_selected(), pane.store->categories().back().as_object().find("id")->as_string());
    QCOMPARE(pane.labels().last(), u"Sky (0)"_s);

    // A child under the closed A: A opens (and stays open in the file), the child is selected.
    pane.click("A");
    pane.typed = u"Kid"_s;
    press_button(pane, "add_child_button");
    QCOMPARE(pane.asked[1][0], u"子カテゴリ追加"_s);
    QCOMPARE(pane.tree_text(), u"A(A1,Kid),B,Sky"_s);
    QVERIFY(pane.tree()->isExpanded(pane.index("A")));
    QCOMPARE(pane.labels(), (QStringList{u"A (0)"_s, u"A1 (0)"_s, u"Kid (0)"_s, u"B (0)"_s, u"Sky (0)"_s}));
    const std::optional<std::string> kid = pane.panel->get_selected();
    // The child's id is checked only to differ from A; its parent must be A, and the file records
    // A as open.
    QVERIFY(kid && *kid != "A");
    QCOMPARE(pane.store->get_parent_id(*kid), std::optional<std::string>("A"));
    QCOMPARE(DataStore(pane.path).open_categories(), (std::vector<std::string>{"A"}));
    QVERIFY(fixture::file_matches(*pane.store));

    // Cancelled: nothing.
    pane.typed.reset();
    const std::size_t steps = pane.steps();
    press_button(pane, "add_child_button");
    press_button(pane, "add_parent_button");
    QCOMPARE(pane.steps(), steps);
    QCOMPARE(pane.tree_text(), u"A(A1,Kid),B,Sky"_s);
}

void TestCategoryTree::rename_offers_the_current_name()
{
    Pane pane(u"A,B"_s, items(u"B:b"_s));
    QVERIFY(pane.ok);
    pane.click("B");
    pane.typed = u"Bee"_s;
    press_button(pane, "rename_button");
    QCOMPARE(pane.asked.size(), std::size_t(1));
    // The dialog's third value, the starting text, is the current name B.
    QCOMPARE(pane.asked[0], (std::array<QString, 3>{u"名前変更"_s, u"新しい名前:"_s, u"B"_s}));
    // The label changes to Bee while the id stays B, so index("B") still finds the row.
    QCOMPARE(pane.label("B"), u"Bee (1)"_s);
    QCOMPARE(pane.last_step(), u"カテゴリ「B」の名前変更"_s);
    QVERIFY(fixture::file_matches(*pane.store));
    QCOMPARE(pane.selection(), (std::vector<std::string>{"B"}));

    // The same name again is still a step.
    press_button(pane, "rename_button");
    // `typed` is still Bee, which is now the current name, and the rename still adds a second
    // step.
    QCOMPARE(pane.steps(), std::size_t(2));
}

void TestCategoryTree::commands_without_selection_do_nothing()
{
    Pane pane(u""_s);
    QVERIFY(pane.ok);
    QVERIFY(pane.labels().isEmpty());
    pane.typed = u"X"_s;
    // Only commands that need a selected row are pressed; with an empty tree, none of them asks,
    // shows a message, adds a step or calls the delete callback.
    for (const char* name : {"add_child_button", "rename_button", "delete_button", "up_button", "down_button"}) {
        press_button(pane, name);
    }
    pane.panel->sort_by_pick_order();
    QVERIFY(pane.asked.empty());
    QVERIFY(pane.messages.empty());
    QCOMPARE(pane.steps(), std::size_t(0));
    QCOMPARE(pane.deletes, 0);
}

void TestCategoryTree::reorder_moves_within_siblings_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("result");

    // Moves stay among siblings: C swaps with B at the top level, and A1 swaps with A2 inside A.
    // Moving the first row up, the last row down, or any row while locked leaves the original
    // tree.
    QTest::newRow("up") << u"C"_s << u"up_button"_s << false << u"A(A1,A2),C,B"_s;
    QTest::newRow("down") << u"A1"_s << u"down_button"_s << false << u"A(A2,A1),B,C"_s;
    QTest::newRow("up from the first") << u"A"_s << u"up_button"_s << false << u"A(A1,A2),B,C"_s;
    QTest::newRow("down from the last") << u"A2"_s << u"down_button"_s << false << u"A(A1,A2),B,C"_s;
    QTest::newRow("locked") << u"C"_s << u"up_button"_s << true << u"A(A1,A2),B,C"_s;
}

void TestCategoryTree::reorder_moves_within_siblings()
{
    QFETCH(QString, row);
    QFETCH(QString, button);
    QFETCH(bool, locked);
    QFETCH(QString, result);
    Pane pane(u"A(A1,A2),B,C"_s, {}, open_state({"A"}));
    QVERIFY(pane.ok);
    // The lock is set before the row is clicked and the button is pressed.
    pane.store->set_move_lock(locked);
    pane.click(row.toStdString());
    press_button(pane, button.toLatin1().constData());
    QCOMPARE(pane.tree_text(), result);
    // A result equal to the original tree means no move, so an undo step is expected only
    // otherwise.
    const bool moved = result != u"A(A1,A2),B,C"_s;
    QCOMPARE(pane.steps(), std::size_t(moved ? 1 : 0));
    if (moved) {
        QCOMPARE(pane.last_step(), u"カテゴリの並べ替え"_s);
        QVERIFY(fixture::file_matches(*pane.store));
    }
    // The moved row stays selected, and no message is shown, even when nothing moved.
    QCOMPARE(pane.selection(), (std::vector<std::string>{row.toStdString()}));
    QVERIFY(pane.messages.empty());
}

void TestCategoryTree::delete_of_parent_and_child_counts_the_child_and_is_one_step()
{
    Pane pane(u"A(A1),B"_s, items(u"A:a;A1:x,y"_s), open_state({"A"}));
    QVERIFY(pane.ok);
    pane.click("A");
    pane.click("A1", Qt::ControlModifier);

    // A1 lies inside A, so it is counted as a child and not as a second category. The item total
    // is 3, from a in A plus x and y in A1.
    const QString message = u"「A」を削除しますか？\n\n子カテゴリ 1 件、アイテム合計 3 件が一緒に削除されます。"
                            u"\n\n（削除後 Ctrl+Z で元に戻せます）"_s;
    pane.answer_yes = false;
    press_button(pane, "delete_button");
    QCOMPARE(pane.messages.size(), std::size_t(1));
    QCOMPARE(pane.messages[0].kind, sorvane::dialogs::Kind::Question);
    QCOMPARE(pane.messages[0].title, u"削除確認"_s);
    QCOMPARE(pane.messages[0].text, message);
    QCOMPARE(pane.tree_text(), u"A(A1),B"_s);
    QCOMPARE(pane.deletes, 0);

    pane.answer_yes = true;
    press_button(pane, "delete_button");
    // With yes, both rows go in one undo step, and the delete callback runs once.
    QCOMPARE(pane.tree_text(), u"B"_s);
    QCOMPARE(pane.labels(), QStringList{u"B (0)"_s});
    QCOMPARE(pane.deletes, 1);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"カテゴリ「A」の削除"_s);
    QVERIFY(fixture::file_matches(*pane.store));
    QVERIFY(pane.store->get_items("A1").empty());

    // The undo is done on the store, then the pane is rebuilt before checking that A1's items x
    // and y are back.
    pane.store->undo();
    pane.panel->refresh();
    QCOMPARE(pane.tree_text(), u"A(A1),B"_s);
    QCOMPARE(fixture::titles(*pane.store, "A1"), u"x,y"_s);
}

void TestCategoryTree::delete_of_ten_lists_eight_names()
{
    Pane pane(u"C0,C1,C2,C3,C4,C5,C6,C7,C8,C9,Z"_s);
    QVERIFY(pane.ok);
    pane.click("C0");
    pane.click("C9", Qt::ShiftModifier);
    press_button(pane, "delete_button");
    QCOMPARE(pane.messages.size(), std::size_t(1));
    // Ten rows are selected, the message lists the first eight names, and the rest is given as 10
    // - 8 = 2. Z is not selected and stays.
    QCOMPARE(pane.messages[0].text,
             u"選択した 10 カテゴリを削除しますか？\n\n・C0\n・C1\n・C2\n・C3\n・C4\n・C5\n・C6\n・C7\n…ほか 2 件"
             u"\n\n（削除後 Ctrl+Z で元に戻せます）"_s);
    QCOMPARE(pane.tree_text(), u"Z"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"10 カテゴリの削除"_s);
}

void TestCategoryTree::sort_by_pick_order_reorders_each_parent_and_keeps_numbers()
{
    Pane pane(u"P(a,b,c),Q(x,y)"_s, {}, open_state({"P", "Q"}));
    QVERIFY(pane.ok);
    pane.click("c");
    pane.click("a", Qt::ControlModifier);
    pane.click("y", Qt::ControlModifier);
    pane.click("x", Qt::ControlModifier);

    pane.store->set_move_lock(true);
    // Under the move lock, sorting changes nothing and shows no message.
    pane.panel->sort_by_pick_order();
    QCOMPARE(pane.tree_text(), u"P(a,b,c),Q(x,y)"_s);
    QCOMPARE(pane.steps(), std::size_t(0));
    QVERIFY(pane.messages.empty());

    pane.store->set_move_lock(false);
    pane.panel->sort_by_pick_order();
    // Each parent puts its picked children first, in pick order, and the unpicked b stays after
    // them: P(c,a,b) and Q(y,x). The four picks make one step, and the numbers stay.
    QCOMPARE(pane.tree_text(), u"P(c,a,b),Q(y,x)"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"4 件を選んだ順に並べ替え"_s);
    QCOMPARE(pane.labels(), (QStringList{u"P (0)"_s, u"1. c (0)"_s, u"2. a (0)"_s, u"b (0)"_s, u"Q (0)"_s,
                                         u"3. y (0)"_s, u"4. x (0)"_s}));
    QVERIFY(fixture::file_matches(*pane.store));
}

void TestCategoryTree::hand_opened_rows_are_recorded_without_undo()
{
    Pane pane(u"A(A1),B(B1)"_s, {}, open_state({"B"}));
    QVERIFY(pane.ok);
    // The file is aged first, so that was_saved can tell whether opening or closing a row wrote
    // it.
    QVERIFY(fixture::age_file(pane.path));

    // A click on the open/close indicator left of the row's text.
    const QRect a = pane.tree()->visualRect(pane.index("A"));
    // A point 10 px left of the row's rectangle hits its open/close indicator.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(a.left() - 10, a.center().y()));
    QVERIFY(pane.tree()->isExpanded(pane.index("A")));
    pane.tree()->collapse(pane.index("B"));
    // The store records the hand-opened rows, with no undo step and no save.
    QCOMPARE(pane.store->open_categories(), (std::vector<std::string>{"A"}));
    QCOMPARE(pane.steps(), std::size_t(0));
    QVERIFY(!fixture::was_saved(pane.path));

    // Rebuilds keep the rows as the user left them; the next save stores them.
    pane.panel->refresh();
    QVERIFY(pane.tree()->isExpanded(pane.index("A")));
    QVERIFY(!pane.tree()->isExpanded(pane.index("B")));
    // This change is the next save, and it writes the open rows, as the file read again shows.
    pane.store->set_move_lock(false);
    QCOMPARE(DataStore(pane.path).open_categories(), (std::vector<std::string>{"A"}));
}

void TestCategoryTree::long_and_deep_labels_scroll_sideways_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("widest");  // the row whose label must be reachable
    QTest::addColumn<bool>("scrolls");

    const QString long_name = u"Portraits_with_a_rather_long_name_that_does_not_fit_the_pane"_s;
    QTest::newRow("long top-level name") << u"A,%1,B"_s.arg(long_name) << QStringList() << long_name << true;
    QTest::newRow("deep branch") << u"Level1(Level2(Level3(Level4(Level5(Level6(Level7(Level8(Level9(Deepest_of_all)))))))))"_s
                                 << QStringList{u"Level1"_s, u"Level2"_s, u"Level3"_s, u"Level4"_s, u"Level5"_s,
                                                u"Level6"_s, u"Level7"_s, u"Level8"_s, u"Level9"_s}
                                 << u"Deepest_of_all"_s << true;
    // Short labels fit the pane, so this case expects no horizontal scroll bar.
    QTest::newRow("short labels") << u"A(A1),B"_s << QStringList{u"A"_s} << u"A1"_s << false;
}

void TestCategoryTree::long_and_deep_labels_scroll_sideways()
{
    QFETCH(QString, tree);
    QFETCH(QStringList, open);
    QFETCH(QString, widest);
    QFETCH(bool, scrolls);
    std::vector<std::string> open_ids;
    for (const QString& id : open) {
        open_ids.push_back(id.toStdString());
    }
    json::Object map;
    // Twelve items go into the widest row, so its label ends with " (12)".
    add_items(map, widest.toStdString(), 12);
    Pane pane(tree, map, open_state(open_ids));
    QVERIFY(pane.ok);
    const std::string row = widest.toStdString();
    const QString label = pane.label(row);
    QCOMPARE(label, widest + u" (12)"_s);

    // The whole label, count included, fits in its cell: nothing is cut off.
    const int text_width = pane.tree()->fontMetrics().horizontalAdvance(label);
    // QTRY waits until the column has widened to fit the whole label.
    QTRY_VERIFY(pane.tree()->visualRect(pane.index(row)).width() >= text_width);
    QScrollBar* bar = pane.tree()->horizontalScrollBar();
    QTRY_COMPARE(bar->isVisible(), scrolls);
    // The column never leaves part of a row bare: selection and tints span the view.
    QVERIFY(pane.tree()->columnWidth(0) >= pane.viewport()->width());
    if (scrolls) {
        // Scrolled to the right, the end of the label (its count) is in view.
        bar->setValue(bar->maximum());
        const QRect cell = pane.tree()->visualRect(pane.index(row));
        QVERIFY(cell.left() + text_width <= pane.viewport()->width());
    }
    // Pick numbers lengthen the labels; the column follows.
    bar->setValue(0);
    // The first row is clicked and then the tested row is Ctrl-clicked, so the tested row gets the
    // "2. " prefix. The plain click that follows clears the numbers.
    pane.click(pane.panel->model()->id_of_node(0));
    pane.click(row, Qt::ControlModifier);
    const QString numbered = pane.label(row);
    QCOMPARE(numbered, u"2. "_s + label);
    QVERIFY(pane.tree()->visualRect(pane.index(row)).width() >= pane.tree()->fontMetrics().horizontalAdvance(numbered));
    pane.click(row);
    // Only the deep branch case gets here. Closing Level1 hides the long row, so the bar goes and
    // the column shrinks to the viewport width; opening it again widens the column.
    if (scrolls && !open.isEmpty()) {
        // Closing and opening the branch by hand narrows and widens the column again.
        pane.tree()->collapse(pane.index(open.first().toStdString()));
        QTRY_VERIFY(!bar->isVisible());
        QCOMPARE(pane.tree()->columnWidth(0), pane.viewport()->width());
        pane.tree()->expand(pane.index(open.first().toStdString()));
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(pane.tree()->visualRect(pane.index(row)).width() >= text_width);
    }
}

QTEST_MAIN(TestCategoryTree)
#include "test_category_tree.moc"
