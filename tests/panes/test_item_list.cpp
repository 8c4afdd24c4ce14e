// The item list view: rows of a category branch with their relative paths,
// the search over the whole library, pick numbers and the selected item, the
// search view's reports, the ↑ ↓ buttons, the row tooltip, the stored
// "名前だけ" box, and libraries that repeat an item id.
#include "item_list_fixture.h"

#include "shell/i18n.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;
using namespace list_fixture;

namespace {

// Finds the list's push button by object name and left-clicks it; when no child has that name,
// QVERIFY records the failure and returns from this helper before any click.
void press_button(const Pane& pane, const char* name)
{
    auto* button = pane.list->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Reads the text of the shared tooltip label, and an empty string while that label does not exist
// yet, so QTRY_COMPARE can keep polling before the first tip appears.
QString tip_text()
{
    return sorvane::tooltip::TIP.label() != nullptr ? sorvane::tooltip::TIP.label()->text() : QString();
}

// Dogs, an orphaned list, then Kitten before Cats: the item map's order is
// not the tree's (Cats(Kitten),Dogs).
json::Object search_library()
{
    // Keys are set in the order Dogs, Orphan, Kitten, Cats; the "item map order, not tree order"
    // row expects search results in this insertion order, not in the tree's Cats, Kitten, Dogs
    // order.
    json::Object map;
    map.set("Dogs", json::Value(json::Array{record("d1", "Shiba Inu", "brown dog running", "blurry"),
                                            record("d2", "Poodle", "white curly")}));
    // "Orphan" has no node in the tree used with this library, so its match is shown with an empty
    // path, "【】Lost Shiba".
    map.set("Orphan", json::Value(json::Array{record("o1", "Lost Shiba")}));
    // A record whose title and note are numbers, 7 and 42; the last two search rows expect such
    // fields to be searched as their text and the title to be shown as "7".
    json::Object odd = record("k3", "", "x").as_object();
    odd.set("title", json::Value::integer(7));
    odd.set("note", json::Value::integer(42));
    // The full-width "ＡＢＣ" and the accented "Éclair" serve the full-width and accented-capital
    // rows, which expect case-insensitive matching beyond ASCII.
    map.set("Kitten", json::Value(json::Array{record("k1", "ＡＢＣ kitten", "tiny"), record("k2", "Éclair"),
                                              json::Value(std::move(odd))}));
    // Prompt "sleeping in sun", empty negative and note "lazy afternoon" give the text that the
    // "empty field between" and "one space is not two" rows search.
    map.set("Cats", json::Value(json::Array{record("c1", "tabby cat", "sleeping in sun", "", "lazy afternoon")}));
    return map;
}

}  // namespace

// Each slot builds its own Pane from a tree string and an item map, so no state carries over
// between slots; the _data slots feed rows to the slot of the same name.
class TestItemList final : public QObject {
    Q_OBJECT

private slots:
    void category_view_lists_each_branch_depth_first();
    void search_finds_matches_across_the_library_data();
    void search_finds_matches_across_the_library();
    void blank_search_shows_the_current_category_again();
    void search_view_keeps_its_results_until_searched_again();
    void selecting_a_result_reports_it_and_navigates();
    void name_only_box_is_kept_in_the_interface_state_data();
    void name_only_box_is_kept_in_the_interface_state();
    void ctrl_clicks_number_rows_in_pick_order();
    void focused_row_is_the_selected_item_while_selected();
    void up_and_down_move_within_the_items_own_category();
    void up_and_down_do_nothing_when_locked_or_searching();
    void row_tooltip_shows_title_and_note_or_prompt();
    void repeated_item_ids_get_rows_of_their_own();
    void long_labels_scroll_sideways();
};

// Tree A(B(C),D),E with items also filed under Z, which has no node in the tree.
void TestItemList::category_view_lists_each_branch_depth_first()
{
    Pane pane(u"A(B(C),D),E"_s, items(u"A:a1,a2;C:c1,c2;D:d1;E:e1;Z:z1"_s));
    QVERIFY(pane.ok);
    // The tester checks the model's consistency through every rebuild that the set_category calls
    // below cause.
    QAbstractItemModelTester tester(pane.list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(pane.labels().isEmpty());

    pane.list->set_category("A");
    // The category's own items come first, then each descendant's items depth-first, labelled with
    // their path relative to the chosen category; keys are plain item ids in this view.
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"a2"_s, u"【B/C】c1"_s, u"【B/C】c2"_s, u"【D】d1"_s}));
    QCOMPARE(pane.keys(), (QStringList{u"a1"_s, u"a2"_s, u"c1"_s, u"c2"_s, u"d1"_s}));
    QCOMPARE(*pane.list->current_category(), std::string("A"));

    // No items of its own: only its branch's, each with its bracketed path.
    pane.list->set_category("B");
    QCOMPARE(pane.labels(), (QStringList{u"【C】c1"_s, u"【C】c2"_s}));

    // A list whose category is not in the tree shows its own items only.
    pane.list->set_category("Z");
    QCOMPARE(pane.labels(), QStringList{u"z1"_s});

    pane.list->set_category(std::nullopt);
    QVERIFY(pane.labels().isEmpty());
    QVERIFY(!pane.list->current_category());
}

// Only name_only=false rows match prompt, note or category words. Those rows behave as if the
// searched text joined path, title and each field with one space: "gs shiba" spans "Dogs" and
// "Shiba", and "inu brown" spans the title's end and the prompt's start.
void TestItemList::search_finds_matches_across_the_library_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("name_only");
    QTest::addColumn<QStringList>("expected");

    const QString shiba = u"【Dogs】Shiba Inu"_s;
    QTest::newRow("capitals find small letters") << u"SHIBA"_s << true << QStringList{shiba, u"【】Lost Shiba"_s};
    QTest::newRow("item map order, not tree order")
        << u"a"_s << true << QStringList{shiba, u"【】Lost Shiba"_s, u"【Cats/Kitten】Éclair"_s, u"【Cats】tabby cat"_s};
    QTest::newRow("last word of title and first of prompt") << u"inu brown"_s << false << QStringList{shiba};
    QTest::newRow("the same with name only") << u"inu brown"_s << true << QStringList{};
    QTest::newRow("prompt word with name only") << u"running"_s << true << QStringList{};
    QTest::newRow("prompt word") << u"running"_s << false << QStringList{shiba};
    QTest::newRow("category name with name only") << u"dogs"_s << true << QStringList{};
    QTest::newRow("category name") << u"dogs"_s << false << QStringList{shiba, u"【Dogs】Poodle"_s};
    QTest::newRow("across path and title") << u"gs shiba"_s << false << QStringList{shiba};
    QTest::newRow("full path")
        << u"cats/kitten"_s << false
        << QStringList{u"【Cats/Kitten】ＡＢＣ kitten"_s, u"【Cats/Kitten】Éclair"_s, u"【Cats/Kitten】7"_s};
    QTest::newRow("full-width letters") << u"ａｂｃ"_s << true << QStringList{u"【Cats/Kitten】ＡＢＣ kitten"_s};
    QTest::newRow("accented capital") << u"ÉCLAIR"_s << true << QStringList{u"【Cats/Kitten】Éclair"_s};
    QTest::newRow("trimmed") << u"  tabby cat  "_s << true << QStringList{u"【Cats】tabby cat"_s};
    // The query is trimmed at its ends only, so the doubled inner space must appear as such in the
    // text; "tabby cat" has one space.
    QTest::newRow("inner spaces match literally") << u"tabby  cat"_s << true << QStringList{};
    // Prompt "sleeping in sun", empty negative, note "lazy afternoon": one space each side of the empty field.
    QTest::newRow("empty field between") << u"sun  lazy"_s << false << QStringList{u"【Cats】tabby cat"_s};
    QTest::newRow("one space is not two") << u"sun lazy"_s << false << QStringList{};
    QTest::newRow("number field as its text") << u"42"_s << false << QStringList{u"【Cats/Kitten】7"_s};
    QTest::newRow("number title") << u"7"_s << true << QStringList{u"【Cats/Kitten】7"_s};
}

// The search covers the whole library even though Kitten is the current category, and it leaves
// that category set. Result keys are "s0", "s1" and so on, in result order.
void TestItemList::search_finds_matches_across_the_library()
{
    QFETCH(QString, query);
    QFETCH(bool, name_only);
    QFETCH(QStringList, expected);
    Pane pane(u"Cats(Kitten),Dogs"_s, search_library());
    QVERIFY(pane.ok);
    pane.list->set_category("Kitten");
    // Set before typing, so the first search already runs with this scope.
    pane.list->name_only()->setChecked(name_only);

    pane.type(query);
    QCOMPARE(pane.list->search_entry()->text(), query);
    QVERIFY(pane.list->search_mode());
    QCOMPARE(pane.labels(), expected);
    QStringList keys;
    for (int i = 0; i < expected.size(); ++i) {
        keys << u"s"_s + QString::number(i);
    }
    QCOMPARE(pane.keys(), keys);
    QCOMPARE(*pane.list->current_category(), std::string("Kitten"));
}

// The Cats view has four rows: "tabby cat" and Kitten's three items.
void TestItemList::blank_search_shows_the_current_category_again()
{
    Pane pane(u"Cats(Kitten),Dogs"_s, search_library());
    QVERIFY(pane.ok);
    pane.list->set_category("Cats");
    const QStringList category_view = pane.labels();
    QCOMPARE(category_view.size(), 4);

    // A query of spaces alone does not enter search mode, and the category rows stay as they were.
    pane.type(u"   "_s);
    QVERIFY(!pane.list->search_mode());
    QCOMPARE(pane.labels(), category_view);
    pane.type(u"x"_s);
    QVERIFY(pane.list->search_mode());
    QTest::keyClick(pane.list->search_entry(), Qt::Key_Backspace);
    QVERIFY(!pane.list->search_mode());
    QCOMPARE(pane.labels(), category_view);
}

// Results are fixed when the search runs; refresh() re-reads titles of the rows already shown but
// adds no rows and updates no paths.
void TestItemList::search_view_keeps_its_results_until_searched_again()
{
    Pane pane(u"Cats(Kitten),Dogs"_s, search_library());
    QVERIFY(pane.ok);
    pane.list->set_category("Dogs");

    pane.type(u"shiba"_s);
    QCOMPARE(pane.labels(), (QStringList{u"【Dogs】Shiba Inu"_s, u"【】Lost Shiba"_s}));
    // A new match does not join until the search runs again; a renamed one shows its new title.
    pane.store->add_item("Dogs", "Shiba Two", "");
    pane.store->rename_item("Dogs", "d1", "Shiba King");
    pane.list->refresh();
    QCOMPARE(pane.labels(), (QStringList{u"【Dogs】Shiba King"_s, u"【】Lost Shiba"_s}));
    // A match moved within its list or to another one keeps its old path until the search runs again.
    pane.store->reorder_item("Dogs", "d1", +1);
    pane.store->rename_item("Dogs", "d1", "Shiba Prince");
    pane.list->refresh();
    QCOMPARE(pane.labels(), (QStringList{u"【Dogs】Shiba Prince"_s, u"【】Lost Shiba"_s}));
    // The two undos restore "Shiba King" at the top of Dogs before the move to Cats is tried.
    pane.store->undo();
    pane.store->undo();
    pane.store->move_item_to_category("Dogs", "d1", "Cats");
    pane.list->refresh();
    QCOMPARE(pane.labels(), (QStringList{u"【Dogs】Shiba King"_s, u"【】Lost Shiba"_s}));
    pane.store->undo();
    // The space appended to "shiba" reruns the search with the same trimmed query; "Shiba Two" now
    // joins, in its list's order.
    pane.type(u" "_s);
    QCOMPARE(pane.labels(), (QStringList{u"【Dogs】Shiba King"_s, u"【Dogs】Shiba Two"_s, u"【】Lost Shiba"_s}));

    // Escape in the field, the "解除" button and a new category each leave the search.
    QTest::keyClick(pane.list->search_entry(), Qt::Key_Escape);
    QCOMPARE(pane.list->search_entry()->text(), QString());
    QVERIFY(!pane.list->search_mode());
    // Back in the Dogs view, labels carry no path and follow the list's order.
    QCOMPARE(pane.labels(), (QStringList{u"Shiba King"_s, u"Poodle"_s, u"Shiba Two"_s}));

    pane.type(u"shiba"_s);
    QVERIFY(pane.list->search_mode());
    press_button(pane, "clear_button");
    QCOMPARE(pane.list->search_entry()->text(), QString());
    QVERIFY(!pane.list->search_mode());
    QCOMPARE(pane.labels(), (QStringList{u"Shiba King"_s, u"Poodle"_s, u"Shiba Two"_s}));

    pane.type(u"shiba"_s);
    pane.list->set_category("Cats");
    QCOMPARE(pane.list->search_entry()->text(), QString());
    QVERIFY(!pane.list->search_mode());
    QCOMPARE(pane.labels().first(), u"tabby cat"_s);

    auto* clear = pane.list->findChild<QPushButton*>(u"clear_button"_s);
    // Both labels go through sorvane::t, so these checks hold in whatever language the interface
    // uses.
    QCOMPARE(clear->text(), sorvane::t(u"解除"_s));
    QCOMPARE(pane.list->name_only()->text(), sorvane::t(u"名前だけ"_s));
}

// Clicking a search result reports it as "category/id" and asks the app to navigate to that
// category once, while the list stays in search mode; a click in the category view reports without
// navigating.
void TestItemList::selecting_a_result_reports_it_and_navigates()
{
    Pane pane(u"Cats(Kitten),Dogs"_s, search_library());
    QVERIFY(pane.ok);
    pane.list->set_category("Dogs");
    pane.type(u"éclair"_s);
    QCOMPARE(pane.keys(), QStringList{u"s0"_s});

    pane.click("s0");
    QCOMPARE(pane.selects.size(), std::size_t{1});
    QCOMPARE(str(pane.selects.back()), u"Kitten/k2"_s);
    QCOMPARE(pane.navigations, (std::vector<std::string>{"Kitten"}));
    QVERIFY(pane.list->search_mode());
    QCOMPARE(pane.labels(), QStringList{u"【Cats/Kitten】Éclair"_s});
    QCOMPARE(str(*pane.list->get_selected()), u"Kitten/k2"_s);

    // In the category view nothing navigates.
    pane.list->set_category("Dogs");
    pane.click("d2");
    QCOMPARE(str(pane.selects.back()), u"Dogs/d2"_s);
    QCOMPARE(pane.navigations.size(), std::size_t{1});
}

// stored -1 leaves the key out of the state, and the box then starts checked.
void TestItemList::name_only_box_is_kept_in_the_interface_state_data()
{
    QTest::addColumn<int>("stored");  // -1: absent, 0: false, 1: true
    QTest::addColumn<bool>("checked");
    QTest::newRow("absent") << -1 << true;
    QTest::newRow("false") << 0 << false;
    QTest::newRow("true") << 1 << true;
}

void TestItemList::name_only_box_is_kept_in_the_interface_state()
{
    QFETCH(int, stored);
    QFETCH(bool, checked);
    json::Object state;
    if (stored >= 0) {
        state.set("search_name_only", json::Value::boolean(stored == 1));
    }
    Pane pane(u"Cats(Kitten),Dogs"_s, search_library(), state);
    QVERIFY(pane.ok);
    QCOMPARE(pane.list->name_only()->isChecked(), checked);
    pane.list->set_category("Dogs");
    const QStringList dogs = pane.labels();
    // The file's bytes are kept to show that a click alone writes nothing.
    const QByteArray file = fixture::read_file(pane.path);

    // Not searching: only the stored value changes, and the file only with the next save.
    QTest::mouseClick(pane.list->name_only(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(pane.list->name_only()->isChecked(), !checked);
    QCOMPARE(pane.store->ui_state().find("search_name_only")->as_bool(), !checked);
    QCOMPARE(pane.labels(), dogs);
    QCOMPARE(fixture::read_file(pane.path), file);
    // Toggling the box adds no undo step.
    QCOMPARE(pane.steps(), std::size_t{0});
    pane.store->save();
    QCOMPARE(DataStore(pane.path).ui_state().find("search_name_only")->as_bool(), !checked);

    // Searching: the search runs again with the new scope.
    pane.type(u"running"_s);
    // "running" occurs only in d1's prompt. After the first click the scope is !checked, so it
    // matches only when prompts are searched, that is when checked was true; the second click
    // flips the scope back.
    QCOMPARE(pane.labels().size(), checked ? 1 : 0);
    QTest::mouseClick(pane.list->name_only(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(pane.labels().size(), checked ? 0 : 1);
}

// One picked row carries no number. Once two or more rows are picked, each shows its pick order.
// Unpicking renumbers the rest, and a single remaining pick loses its number.
void TestItemList::ctrl_clicks_number_rows_in_pick_order()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    pane.click("a2");
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    pane.click("a4", Qt::ControlModifier);
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"1. a2"_s, u"a3"_s, u"2. a4"_s}));
    pane.click("a1", Qt::ControlModifier);
    QCOMPARE(pane.labels(), (QStringList{u"3. a1"_s, u"1. a2"_s, u"a3"_s, u"2. a4"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"A/a2"_s, u"A/a4"_s, u"A/a1"_s}));

    pane.click("a2", Qt::ControlModifier);
    QCOMPARE(pane.labels(), (QStringList{u"2. a1"_s, u"a2"_s, u"a3"_s, u"1. a4"_s}));
    pane.click("a4", Qt::ControlModifier);
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));
    QCOMPARE(pane.selection(), QStringList{u"A/a1"_s});

    // A Shift+click range joins top to bottom after the rows picked before.
    pane.click("a4");
    pane.click("a2", Qt::ShiftModifier);
    // a4 was picked first, then the Shift range a2 to a3 to a4 adds a2 and a3 top to bottom; a4
    // keeps 1.
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"2. a2"_s, u"3. a3"_s, u"1. a4"_s}));

    // A rebuild that shows the same items (an edit was written) keeps the picks.
    pane.list->refresh();
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"2. a2"_s, u"3. a3"_s, u"1. a4"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"A/a4"_s, u"A/a2"_s, u"A/a3"_s}));

    // One that shows other items keeps the picks whose items are still shown, in their order.
    pane.store->delete_item("A", "a2");
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"2. a3"_s, u"1. a4"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"A/a4"_s, u"A/a3"_s}));
    pane.store->delete_item("A", "a4");
    QCOMPARE(pane.labels(), (QStringList{u"a1"_s, u"a3"_s}));
    QCOMPARE(pane.selection(), QStringList{u"A/a3"_s});
}

// The selected item is the focused row while that row is picked; once the focused row is unpicked,
// the selected item falls to a remaining pick, and that change is reported as well.
void TestItemList::focused_row_is_the_selected_item_while_selected()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    pane.click("a1");
    pane.click("a3", Qt::ControlModifier);
    QCOMPARE(str(*pane.list->get_selected()), u"A/a3"_s);
    QCOMPARE(str(pane.selects.back()), u"A/a3"_s);

    // Ctrl+clicking the focused row off: the other row is the item, and it is reported.
    pane.click("a3", Qt::ControlModifier);
    QCOMPARE(pane.tree()->currentIndex(), pane.index("a3"));
    QCOMPARE(str(*pane.list->get_selected()), u"A/a1"_s);
    QCOMPARE(str(pane.selects.back()), u"A/a1"_s);

    // Keys move the focus and the selection with it.
    pane.tree()->setFocus();
    // From a3, Up moves focus to a2, and the selection and the reported item follow it.
    QTest::keyClick(pane.tree(), Qt::Key_Up);
    QCOMPARE(str(*pane.list->get_selected()), u"A/a2"_s);
    QCOMPARE(str(pane.selects.back()), u"A/a2"_s);
}

void TestItemList::up_and_down_move_within_the_items_own_category()
{
    json::Object map = items(u"A:a1,a2,a3;B:b1,b2"_s);
    Pane pane(u"A(B)"_s, map);
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    pane.click("a1");
    // a1 is already first in A, so Up changes nothing and adds no undo step.
    press_button(pane, "up_button");
    QCOMPARE(pane.titles("A"), u"a1,a2,a3"_s);
    QCOMPARE(pane.steps(), std::size_t{0});

    // Down swaps a1 with a2 as one undo step named "アイテムの並べ替え". The file is written at once, and
    // selection and focus stay on a1 after the rebuild.
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("A"), u"a2,a1,a3"_s);
    QCOMPARE(pane.last_step(), u"アイテムの並べ替え"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QVERIFY(fixture::file_matches(*pane.store));
    QCOMPARE(pane.labels(), (QStringList{u"a2"_s, u"a1"_s, u"a3"_s, u"【B】b1"_s, u"【B】b2"_s}));
    QCOMPARE(pane.selection(), QStringList{u"A/a1"_s});
    QCOMPARE(pane.tree()->currentIndex(), pane.index("a1"));

    // The neighbour is in the item's own list, not the next row shown.
    pane.click("a3");
    // a3 is last in A's own list, so Down does nothing even though 【B】b1 is the next row shown; b1
    // is likewise first in B.
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("A"), u"a2,a1,a3"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    pane.click("b1");
    press_button(pane, "up_button");
    QCOMPARE(pane.steps(), std::size_t{1});
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("B"), u"b2,b1"_s);
    QCOMPARE(pane.labels(), (QStringList{u"a2"_s, u"a1"_s, u"a3"_s, u"【B】b2"_s, u"【B】b1"_s}));

    pane.store->undo();
    QCOMPARE(pane.titles("B"), u"b1,b2"_s);
}

// With the move lock on, and also while searching with the item resolved to A/a2, neither button
// reorders or adds an undo step.
void TestItemList::up_and_down_do_nothing_when_locked_or_searching()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.store->set_move_lock(true);
    pane.click("a2");
    press_button(pane, "up_button");
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("A"), u"a1,a2,a3"_s);

    pane.store->set_move_lock(false);
    // With no state stored, name-only starts checked, so "a2" matches only the title a2 as "s0".
    pane.type(u"a2"_s);
    pane.click("s0");
    QCOMPARE(str(*pane.list->get_selected()), u"A/a2"_s);
    press_button(pane, "up_button");
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("A"), u"a1,a2,a3"_s);
    QCOMPARE(pane.steps(), std::size_t{0});
}

// A tip shows the title and then the note, line breaks kept and each line trimmed: "
// remember\nthis \n" gives "remember\nthis". With a note of spaces alone, it shows the prompt with
// whitespace runs collapsed: "a lot of space". An empty title gives only the prompt.
void TestItemList::row_tooltip_shows_title_and_note_or_prompt()
{
    json::Object map;
    map.set("A", json::Value(json::Array{record("n", "With note", "the prompt", "", "  remember\nthis \n"),
                                         record("p", "Prompt only", "  a   lot\nof\t space ", "", "   "),
                                         record("e", "", "untitled prompt")}));
    Pane pane(u"A"_s, map);
    QVERIFY(pane.ok);
    pane.list->set_category("A");

    QTest::mouseMove(pane.viewport(), pane.row_point("n"));
    QTRY_COMPARE(tip_text(), u"With note\nremember\nthis"_s);
    QTest::mouseMove(pane.viewport(), pane.row_point("p"));
    QTRY_COMPARE(tip_text(), u"Prompt only\na lot of space"_s);
    QTest::mouseMove(pane.viewport(), pane.row_point("e"));
    QTRY_COMPARE(tip_text(), u"untitled prompt"_s);
}

// Repeated ids get "#n" keys counted over the whole view in row order: A's x, y, x, then B's x
// give x, y, x#2, x#3. Selection still reports the plain id with its category.
void TestItemList::repeated_item_ids_get_rows_of_their_own()
{
    json::Object map;
    map.set("A", json::Value(json::Array{record("x", "first"), record("y", "other"), record("x", "second")}));
    map.set("B", json::Value(json::Array{record("x", "third")}));
    Pane pane(u"A(B)"_s, map);
    QVERIFY(pane.ok);
    QAbstractItemModelTester tester(pane.list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    pane.list->set_category("A");
    QCOMPARE(pane.labels(), (QStringList{u"first"_s, u"other"_s, u"second"_s, u"【B】third"_s}));
    QCOMPARE(pane.keys(), (QStringList{u"x"_s, u"y"_s, u"x#2"_s, u"x#3"_s}));

    pane.click("x#2");
    QCOMPARE(str(*pane.list->get_selected()), u"A/x"_s);
    pane.click("x#3", Qt::ControlModifier);
    QCOMPARE(pane.labels(), (QStringList{u"first"_s, u"other"_s, u"1. second"_s, u"2. 【B】third"_s}));
    QCOMPARE(pane.selection(), (QStringList{u"A/x"_s, u"B/x"_s}));

    // The library acts on the first record with the id: ↓ on "second" moves "first".
    pane.click("x#2");
    press_button(pane, "down_button");
    QCOMPARE(pane.titles("A"), u"other,first,second"_s);
    QCOMPARE(pane.keys(), (QStringList{u"y"_s, u"x"_s, u"x#2"_s, u"x#3"_s}));

    pane.list->name_only()->setChecked(false);
    // With prompts and paths searched, "a" matches every row through the path "A", and keys become
    // s0 to s3.
    pane.type(u"a"_s);
    QCOMPARE(pane.labels(), (QStringList{u"【A】other"_s, u"【A】first"_s, u"【A】second"_s, u"【A/B】third"_s}));
    QCOMPARE(pane.keys(), (QStringList{u"s0"_s, u"s1"_s, u"s2"_s, u"s3"_s}));
    pane.click("s2");
    QCOMPARE(str(*pane.list->get_selected()), u"A/x"_s);
}

// Column 0 fills the viewport while labels fit. A 300-character label widens it past the viewport
// so a horizontal scroll bar appears, and returning to A shrinks it back.
void TestItemList::long_labels_scroll_sideways()
{
    json::Object map;
    map.set("A", json::Value(json::Array{record("short", "short")}));
    map.set("B", json::Value(json::Array{record("long", std::string(300, 'w'))}));
    Pane pane(u"A,B"_s, map);
    QVERIFY(pane.ok);
    QHeaderView* header = pane.tree()->header();

    pane.list->set_category("A");
    QCOMPARE(header->sectionSize(0), pane.viewport()->width());
    pane.list->set_category("B");
    QVERIFY(header->sectionSize(0) > pane.viewport()->width());
    QTRY_VERIFY(pane.tree()->horizontalScrollBar()->maximum() > 0);
    pane.list->set_category("A");
    QCOMPARE(header->sectionSize(0), pane.viewport()->width());
}

QTEST_MAIN(TestItemList)
#include "test_item_list.moc"
