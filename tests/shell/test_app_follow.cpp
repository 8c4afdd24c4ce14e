// The assembled window follows the library: whatever operation changes it,
// and from wherever it is started, afterwards every pane shows what the
// library holds, the user's selection and pick order stay where their
// records still exist, and text typed a moment before is in the result.
#include "library/record_view.h"
#include "panes/category_tree_model.h"
#include "panes/item_list_model.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "app_fixture.h"
#include "data_store_test_access.h"
#include "test_files.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using sorvane::App;
using sorvane::DataStore;
using sorvane::ItemRef;
using sorvane::ItemView;
namespace json = sorvane::json;
namespace dialogs = sorvane::dialogs;

namespace {

// Builds one item record as compact JSON whose title is always "title " followed by the id, so a0
// gets "title a0"; later checks rely on that. The id and text are spliced in unescaped, so callers
// pass only text without quotes or backslashes.
QByteArray record(const QByteArray& id, const QByteArray& text)
{
    return R"({"id":")" + id + R"(","title":"title )" + id + R"(","text":")" + text +
           R"(","neg":"","note":"","image":""})";
}

// A(A1), C, N. A holds a0..a{n-1} ("prompt i"), A1 holds s0, C holds c0, N holds n0.
QByteArray library(int items_in_a = 3)
{
    // Every record except the first gets a leading comma. For example, items_in_a = 3 gives a0, a1
    // and a2 with texts "prompt 0" to "prompt 2", and 0 leaves A's array empty.
    QByteArray a_items;
    for (int i = 0; i < items_in_a; ++i) {
        const QByteArray n = QByteArray::number(i);
        a_items += (i != 0 ? "," : "") + record("a" + n, "prompt " + n);
    }
    // The JSON has no spaces, and the exact substring ],"a1c":[ closes A's item array;
    // written_elsewhere uses that substring as its anchor to append an item to A. The tray value
    // "kept tray" is what a_replaced_library_reaches_the_trays expects first.
    return R"({"categories":[{"id":"a","name":"A","children":[{"id":"a1c","name":"A1","children":[]}]},)"
           R"({"id":"c","name":"C","children":[]},{"id":"n","name":"N","children":[]}],"items":{"a":[)" +
           a_items + R"(],"a1c":[)" + record("s0", "sub") + R"(],"c":[)" + record("c0", "cee") +
           R"(],"n":[)" + record("n0", "needle") + R"(]},"ui_state":{"tray":"kept tray","neg_tray":""}})";
}

// Counts a category's own items plus those of all its descendants, recursively. In the default
// library A gets its 3 items plus s0 from A1, which is 4, so its tree label should read "A (4)".
std::size_t total_items(const DataStore& store, std::string_view id)
{
    std::size_t count = store.get_items(id).size();
    for (const json::Value& child : sorvane::CategoryView(store.get_category(id)).children()) {
        count += total_items(store, sorvane::CategoryView(child).id());
    }
    return count;
}

// Gathers ids depth first: the category's own items in stored order, then each child's in child
// order. For A this gives a0, a1, a2, s0, which is the row order the list pane is expected to
// show.
void collect_ids(const DataStore& store, std::string_view id, QStringList& ids)
{
    for (const json::Value& item : store.get_items(id)) {
        ids << QString::fromStdString(ItemView(item).id());
    }
    for (const json::Value& child : sorvane::CategoryView(store.get_category(id)).children()) {
        collect_ids(store, sorvane::CategoryView(child).id(), ids);
    }
}

// Empty when every pane shows what the library holds; else what differs.
QString panes_differ(App& app)
{
    // Checks run in a fixed order: tree row count, tree labels, list rows, detail pane, tray. The
    // first mismatch is returned, so a later difference stays hidden until the earlier one is
    // gone.
    const DataStore& store = app.store();
    const sorvane::CategoryTreeModel* tree = app.category_panel()->model();
    if (tree->node_count() != static_cast<int>(store.category_ids_in_order().size())) {
        return u"tree rows: %1, categories: %2"_s.arg(tree->node_count()).arg(store.category_ids_in_order().size());
    }
    for (const std::string& id : store.category_ids_in_order()) {
        // A tree label is the category name followed by its recursive item count in parentheses.
        const QString wanted =
            sorvane::CategoryView(store.get_category(id)).name() + u" (%1)"_s.arg(total_items(store, id));
        if (tree->base_label(id) != wanted) {
            return u"tree row %1: %2, wanted %3"_s.arg(QString::fromStdString(id), tree->base_label(id), wanted);
        }
    }
    QStringList wanted_rows;
    // When no category is shown, wanted_rows stays empty, so the list must have no rows at all.
    if (const std::optional<std::string> shown = app.item_panel()->current_category()) {
        if (!store.has_category(*shown)) {
            return u"the list shows a category that is gone"_s;
        }
        collect_ids(store, *shown, wanted_rows);
    }
    QStringList rows;
    const sorvane::ItemListModel* list = app.item_panel()->model();
    for (int r = 0; r < list->size(); ++r) {
        rows << QString::fromStdString(list->ref(r).item_id);
        const QString title = ItemView(store.get_item(list->ref(r).category_id, list->ref(r).item_id)).title();
        // Only the end of the label is compared with the stored title, so whatever the label shows
        // before the title is not checked here.
        if (!list->base_label(r).endsWith(title)) {
            return u"list row %1 shows %2, the title is %3"_s.arg(r).arg(list->base_label(r), title);
        }
    }
    if (rows != wanted_rows) {
        return u"list rows %1, wanted %2"_s.arg(rows.join(u','), wanted_rows.join(u','));
    }
    const sorvane::DetailPanel* detail = app.detail_panel();
    if (detail->current_item_id()) {
        // Assumes the detail pane reports a category id whenever it reports an item id; a null
        // lookup means the item was removed under the pane.
        const json::Object* shown = store.get_item(*detail->current_cat_id(), *detail->current_item_id());
        if (shown == nullptr) {
            return u"the detail pane shows an item that is gone"_s;
        }
        if (detail->text_view()->toPlainText() != ItemView(shown).text()) {
            return u"detail prompt %1, stored %2"_s.arg(detail->text_view()->toPlainText(), ItemView(shown).text());
        }
    } else if (!detail->text_view()->toPlainText().isEmpty()) {
        return u"the detail pane shows text of no item"_s;
    }
    // The tray widget must match the store's tray string exactly.
    if (app.tray()->get_text() != QString::fromStdString(store.tray())) {
        return u"tray %1, stored %2"_s.arg(app.tray()->get_text(), QString::fromStdString(store.tray()));
    }
    return {};
}

QPoint item_point(App& app, const std::string& key)
{
    // row.value_or(-1) turns a key that is not listed into an invalid model index instead of
    // failing on the empty optional.
    const std::optional<int> row = app.item_panel()->model()->row_of_key(key);
    const QRect box = app.item_panel()->tree()->visualRect(app.item_panel()->model()->index(row.value_or(-1)));
    // Clicks 20 pixels in from the row's left edge at its vertical centre, so the click lands
    // inside the row.
    return {box.left() + 20, box.center().y()};
}

void click_item(App& app, const std::string& key, Qt::KeyboardModifiers modifiers = {})
{
    // Modifiers are passed through, so Qt::ControlModifier adds a row to the existing picks
    // instead of replacing them.
    QTest::mouseClick(app.item_panel()->tree()->viewport(), Qt::LeftButton, modifiers, item_point(app, key));
}

void type_in_prompt(App& app, const QString& text)
{
    sorvane::PromptTextEdit* field = app.detail_panel()->text_view();
    // Focus and a cursor at the end make the keys append, so " typed" turns "prompt 1" into
    // "prompt 1 typed".
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, text);
}

using Operation = std::function<void(DataStore&)>;

}  // namespace

// Needed so the std::function alias can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Operation)

class TestAppFollow final : public QObject {
    Q_OBJECT

    // The window with category A shown and item a1 selected.
    std::unique_ptr<App> open_on_a1();

    // Holds prompts.json and its neighbours. init rewrites the library into it before each test
    // function, and the conflict test puts its copies here.
    QTemporaryDir dir_;
    // Dialog messages recorded by the hook. Tests that expect no dialogs check that this list is
    // empty.
    QList<dialogs::testing::Message> messages_;
    // Handed to the message hook together with messages_ as the reply to questions. Its value of
    // true lets the conflict test see an offered copy being accepted.
    bool answer_ = true;

private slots:
    // Runs before each test function. A failed QVERIFY here fails that test before it starts.
    void init();
    // Clears the hook after each test so it no longer refers to this object's members.
    void cleanup() { dialogs::testing::set_message_hook({}); }
    void every_operation_leaves_the_panes_showing_the_library_data();
    void every_operation_leaves_the_panes_showing_the_library();
    void picks_focus_and_scroll_survive_changes_around_them();
    void an_operation_known_only_to_the_store_reaches_the_panes();
    void a_replaced_library_reaches_the_trays();
    void changes_written_by_another_program_reach_the_panes_data();
    void changes_written_by_another_program_reach_the_panes();
    void conflict_copies_left_by_sync_clients_are_offered();
};

void TestAppFollow::init()
{
    QVERIFY(app_fixture::use_library(dir_, library()));
    app_fixture::record_messages(messages_, answer_);
}

std::unique_ptr<App> TestAppFollow::open_on_a1()
{
    // Returns nullptr on any failure, so the caller's QVERIFY(app) stops the test.
    auto app = open_app();
    if (!app) {
        return nullptr;
    }
    app->category_panel()->select("a");
    click_item(*app, "a1");
    // Confirms the click reached the list and the detail pane followed it before any test relies
    // on a1 being shown.
    if (app->detail_panel()->current_item_id() != std::optional<std::string>("a1")) {
        return nullptr;
    }
    return app;
}

void TestAppFollow::every_operation_leaves_the_panes_showing_the_library_data()
{
    QTest::addColumn<Operation>("operation");
    // For example, "move the shown item out of sight" is false: a1 still exists in C, but the list
    // shows A, so nothing stays selected.
    QTest::addColumn<bool>("a1_shown");  // a1 still exists and is still shown in the list
    const auto row = [](const char* name, Operation operation, bool a1_shown) {
        QTest::newRow(name) << operation << a1_shown;
    };
    // Each operation calls the store directly and never the window, so the panes can only follow
    // through whatever the store reports.
    row("add parent category", [](DataStore& s) { (void)s.add_parent_category("New"); }, true);
    row("add child category", [](DataStore& s) { (void)s.add_child_category("a", "Child"); }, true);
    row("rename the shown category", [](DataStore& s) { s.rename_category("a", "Renamed"); }, true);
    row("delete another category", [](DataStore& s) { s.delete_category("c"); }, true);
    // Deleting A also deletes a1, so there is no home for it afterwards and the detail pane must
    // clear.
    row("delete the shown category", [](DataStore& s) { s.delete_category("a"); }, false);
    row("delete a subcategory", [](DataStore& s) { s.delete_category("a1c"); }, true);
    row("reorder categories", [](DataStore& s) { s.reorder_category("n", -1); }, true);
    row("move a category into the shown one", [](DataStore& s) { s.move_category_into("c", "a"); }, true);
    // A moves under N with its items, so a1 stays listed and selected.
    row("move the shown category", [](DataStore& s) { s.move_category_into("a", "n"); }, true);
    row("promote a subcategory", [](DataStore& s) { s.promote_category("a1c"); }, true);
    row("sort categories by pick", [](DataStore& s) { s.reorder_categories_by_pick({"n", "a"}); }, true);
    row("import into the shown category",
        [](DataStore& s) {
            (void)s.add_category_tree(sorvane::CategorySeed{"Imported", {{"i0", "imported", ""}}, {}}, std::string("a"));
        },
        true);
    row("add an item", [](DataStore& s) { (void)s.add_item("a", "added", "added prompt"); }, true);
    row("items from images", [](DataStore& s) { (void)s.add_items("a1c", {{"img", "p", "", "", ""}}, u"x"_s); },
        true);
    row("edit another item", [](DataStore& s) { s.edit_item("a", "a0", {{"text", json::Value("changed")}}); }, true);
    row("rename the shown item", [](DataStore& s) { s.rename_item("a", "a1", "renamed"); }, true);
    row("duplicate the shown item", [](DataStore& s) { (void)s.duplicate_item("a", "a1"); }, true);
    row("delete another item", [](DataStore& s) { s.delete_item("a", "a0"); }, true);
    row("delete the shown item", [](DataStore& s) { s.delete_item("a", "a1"); }, false);
    row("delete several in one step",
        [](DataStore& s) {
            // The two deletions become one undo step labelled "two" while batch is held, until the
            // lambda returns.
            const sorvane::UndoBatch batch = s.batch(u"two"_s);
            s.delete_item("a", "a0");
            s.delete_item("a", "a2");
        },
        true);
    row("reorder the shown item", [](DataStore& s) { s.reorder_item("a", "a1", -1); }, true);
    // a1 now lives in C. The detail pane still shows a1, while the list, still showing A, has no
    // selection.
    row("move the shown item out of sight", [](DataStore& s) { s.move_item_to_category("a", "a1", "c"); }, false);
    row("move items within sight", [](DataStore& s) { s.move_items({{"a", "a2"}, {"c", "c0"}}, "a1c"); }, true);
    row("sort items by pick", [](DataStore& s) { s.reorder_items_by_pick({{"a", "a2"}, {"a", "a0"}}); }, true);
    row("undo a deletion", [](DataStore& s) {
            s.delete_item("a", "a0");
            (void)s.undo();
        },
        true);
    // The first undo reverts the move and the second removes "Temp", so A ends up back at the top
    // level.
    row("undo the addition of the shown category", [](DataStore& s) {
            const std::string id = s.add_parent_category("Temp");
            s.move_category_into("a", id);
            (void)s.undo();
            (void)s.undo();
        },
        true);
}

// The operation runs within the 300 ms in which " typed" waits for its write.
void TestAppFollow::every_operation_leaves_the_panes_showing_the_library()
{
    QFETCH(Operation, operation);
    QFETCH(bool, a1_shown);
    auto app = open_on_a1();
    QVERIFY(app);
    type_in_prompt(*app, u" typed"_s);
    // The typed text is still waiting for its delayed write when the operation starts.
    QVERIFY(app->detail_panel()->has_pending_saves());

    operation(app->store());

    const QString differs = panes_differ(*app);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QVERIFY(messages_.isEmpty());
    // Empty when a1 no longer exists, as in the rows that delete a1 or A.
    const std::optional<std::string> home = app->store().find_item_category("a1");
    if (home) {
        // The typed text went in before the operation, and the file has it.
        QCOMPARE(ItemView(app->store().get_item(*home, "a1")).text(), u"prompt 1 typed"_s);
        // The file on disk must already hold the typed text, so the waiting write happened no
        // later than the operation's own save.
        QVERIFY(test_files::read_file(dir_.filePath(u"prompts.json"_s)).contains("\"text\": \"prompt 1 typed\""));
        QCOMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("a1"));
        QCOMPARE(app->detail_panel()->text_view()->toPlainText(), u"prompt 1 typed"_s);
    } else {
        QCOMPARE(app->detail_panel()->current_item_id(), std::nullopt);
    }
    // value_or(ItemRef{}) maps "nothing selected" to an empty item id, which is compared with ""
    // in the rows where a1_shown is false.
    QCOMPARE(app->item_panel()->get_selected().value_or(ItemRef{}).item_id, std::string(a1_shown ? "a1" : ""));
    // No delayed write may be left after the operation.
    QVERIFY(!app->detail_panel()->has_pending_saves());
}

void TestAppFollow::picks_focus_and_scroll_survive_changes_around_them()
{
    // Replaces init's library with 120 items in A so that the list must scroll.
    QVERIFY(app_fixture::use_library(dir_, library(120)));
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    QTreeView* list = app->item_panel()->tree();
    // Puts row 60 at the top so that a62 and a66 are both in view to be clicked.
    list->scrollTo(app->item_panel()->model()->index(60), QAbstractItemView::PositionAtTop);
    click_item(*app, "a66");
    // The pick order is a66 then a62, and the Control click makes a62 the current row.
    click_item(*app, "a62", Qt::ControlModifier);
    const int scrolled = list->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);

    DataStore& store = app->store();
    const std::vector<std::function<void()>> changes{
        [&] { store.delete_item("a", "a3"); },             // rows above move up by one
        [&] { (void)store.add_item("a", "t", "last"); },   // a row below
        [&] { store.rename_category("a", "Renamed"); },    // the tree only
        [&] { (void)store.duplicate_item("a", "a7"); },    // a row above
        [&] { (void)store.undo(); },                       // the whole library
    };
    // The changes build on each other. After each one, the pick order, a62's pick number of 2, the
    // current row and the scroll position must all be unchanged, even when rows above move.
    for (const auto& change : changes) {
        change();
        const std::vector<ItemRef> picked = app->item_panel()->get_selected_all();
        QCOMPARE(picked.size(), std::size_t{2});
        QCOMPARE(picked[0].item_id, std::string("a66"));
        QCOMPARE(picked[1].item_id, std::string("a62"));
        const sorvane::ItemListModel* model = app->item_panel()->model();
        QCOMPARE(model->pick_number(*model->row_of_key("a62")), 2);
        QCOMPARE(app->item_panel()->model()->ref(list->currentIndex().row()).item_id, std::string("a62"));
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        const QString differs = panes_differ(*app);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }
}

// An operation written later, into the store alone, with no word to the
// window: the panes follow it and the typed text is in its result.
void TestAppFollow::an_operation_known_only_to_the_store_reaches_the_panes()
{
    auto app = open_on_a1();
    QVERIFY(app);
    type_in_prompt(*app, u" typed"_s);
    // Changes the store through test access alone, appending "!" to the titles in A without any
    // call on the window.
    sorvane::DataStoreTestAccess::append_to_titles(app->store(), "a", "!");
    // Row 1 of A's list is a1 (a0, a1, a2, s0), so its label must show the new title.
    QCOMPARE(app->item_panel()->model()->base_label(1), u"title a1!"_s);
    QCOMPARE(ItemView(app->store().get_item("a", "a1")).text(), u"prompt 1 typed"_s);
    // The store's own step is the latest undo step, so the typed text was stored before it rather
    // than merged into it.
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"titles"_s));
    const QString differs = panes_differ(*app);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    // Undo through the window removes the "!" but keeps the typed text, since that text is not
    // part of the titles step.
    app->undo_last();
    QCOMPARE(app->item_panel()->model()->base_label(1), u"title a1"_s);
    QCOMPARE(app->detail_panel()->text_view()->toPlainText(), u"prompt 1 typed"_s);
}

void TestAppFollow::a_replaced_library_reaches_the_trays()
{
    auto app = open_app();
    QVERIFY(app);
    QCOMPARE(app->tray()->get_text(), u"kept tray"_s);
    // Replaces both trays in the store only, and the tray widgets must pick up the new text.
    sorvane::DataStoreTestAccess::replace_trays(app->store(), "from elsewhere", "neg from elsewhere");
    QCOMPARE(app->tray()->get_text(), u"from elsewhere"_s);
    QCOMPARE(app->neg_tray()->get_text(), u"neg from elsewhere"_s);
    // Typing in the tray afterwards stores the tray's own text again.
    app->tray()->insert_prompt_line(u"more"_s);
    // The tray writes its current text, which starts with the replaced value, not the "kept tray"
    // it opened with.
    QCOMPARE(QString::fromStdString(app->store().tray()), app->tray()->get_text());
}

namespace {

// The library as another program writes it: the item x9 added to A, a0's
// prompt changed, and, when `contested`, a1's prompt changed too.
QByteArray written_elsewhere(bool contested)
{
    QByteArray text = library();
    // Replacements match the raw compact JSON. The closing quote in the pattern keeps "prompt 1"
    // from matching a longer prompt such as "prompt 10".
    text.replace(R"("text":"prompt 0")", R"("text":"prompt 0 elsewhere")");
    if (contested) {
        text.replace(R"("text":"prompt 1")", R"("text":"prompt 1 elsewhere")");
    }
    // Inserts x9 just before the anchor, making it the last item of A.
    text.replace(R"(],"a1c":[)", "," + record("x9", "from elsewhere") + R"(],"a1c":[)");
    return text;
}

}  // namespace

void TestAppFollow::changes_written_by_another_program_reach_the_panes_data()
{
    QTest::addColumn<bool>("typing");     // text typed in a1's prompt is waiting for its write
    QTest::addColumn<bool>("contested");  // the other program changed a1's prompt too
    QTest::addColumn<bool>("by_watch");   // noticed by the file watch, not asked for
    // The undo label the store must report once the external change is taken in.
    QTest::addColumn<QString>("label");
    // Without typing, the change is taken in with the reload label; with typed text waiting, the
    // merge label is expected instead.
    QTest::newRow("nothing changed here: reloaded") << false << false << false << u"外部の変更を読み込み"_s;
    QTest::newRow("reloaded when the watch sees it") << false << false << true << u"外部の変更を読み込み"_s;
    QTest::newRow("typed text here: merged") << true << false << false << u"外部の変更と統合"_s;
    QTest::newRow("the same prompt changed on both sides") << true << true << true << u"外部の変更と統合"_s;
}

// A sync client renames the other machine's version over the file while the
// window shows A with a1 selected: the panes show the result, the selection
// and typed text stay, nothing either side wrote is lost, and one undo step
// takes it back.
void TestAppFollow::changes_written_by_another_program_reach_the_panes()
{
    QFETCH(bool, typing);
    QFETCH(bool, contested);
    QFETCH(bool, by_watch);
    QFETCH(QString, label);
    auto app = open_on_a1();
    QVERIFY(app);
    if (typing) {
        type_in_prompt(*app, u" typed"_s);
        QVERIFY(app->detail_panel()->has_pending_saves());
    }
    const QString path = dir_.filePath(u"prompts.json"_s);
    // Writing to a side file and renaming it over prompts.json replaces the file in one step, the
    // way a sync client does.
    QVERIFY(test_files::write_file(path + u".part"_s, written_elsewhere(contested)));
    QVERIFY(QFile::remove(path) && QFile::rename(path + u".part"_s, path));

    DataStore& store = app->store();
    if (by_watch) {
        // Waits up to ten seconds for the file watch to take in the change, with no call from the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(store.get_item("a", "x9") != nullptr, 10'000);
    } else {
        app->check_library_file();
    }
    QVERIFY(store.get_item("a", "x9") != nullptr);
    QCOMPARE(ItemView(store.get_item("a", "a0")).text(), u"prompt 0 elsewhere"_s);
    const QString differs = panes_differ(*app);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("a1"));
    QCOMPARE(app->item_panel()->get_selected_all(), std::vector<ItemRef>({{"a", "a1"}}));
    // The window's side wins for a1: the typed text when there is any, otherwise a1's own
    // unchanged prompt.
    const QString a1_text = typing ? u"prompt 1 typed"_s : u"prompt 1"_s;
    QCOMPARE(ItemView(store.get_item("a", "a1")).text(), a1_text);
    QCOMPARE(app->detail_panel()->text_view()->toPlainText(), a1_text);
    if (contested) {
        // The other version stays beside the window's, as a new item.
        int copies = 0;
        // Exactly one item in A must carry the other side's a1 text, and its title must end with
        // the copy suffix.
        for (const json::Value& item : store.get_items("a")) {
            if (ItemView(item).text() == u"prompt 1 elsewhere"_s) {
                ++copies;
                QVERIFY(ItemView(item).title().endsWith(u" (他のコピー)"_s));
            }
        }
        QCOMPARE(copies, 1);
    }
    // The file holds both sides when both changed; a reload writes nothing.
    const QByteArray file = test_files::read_file(path);
    QCOMPARE(file.contains("from elsewhere"), true);
    QCOMPARE(file.contains("prompt 1 typed"), typing);
    QVERIFY(app->external_notice() != nullptr);
    QVERIFY(messages_.isEmpty());
    // The reload or merge forms a single undo step with the label from the data row.
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(label));

    // One undo removes x9 and restores a0, while a1 keeps the window's text.
    app->undo_last();
    QVERIFY(store.get_item("a", "x9") == nullptr);
    QCOMPARE(ItemView(store.get_item("a", "a0")).text(), u"prompt 0"_s);
    QCOMPARE(ItemView(store.get_item("a", "a1")).text(), a1_text);
    const QString after_undo = panes_differ(*app);
    QVERIFY2(after_undo.isEmpty(), qPrintable(after_undo));
}

// Conflict copies beside the file are offered when the window opens; a
// merged one moves into backups, one that cannot be read stays and is named.
void TestAppFollow::conflict_copies_left_by_sync_clients_are_offered()
{
    // A readable conflict copy holding the other program's version, with the x9 change.
    const QString syncthing = dir_.filePath(u"prompts.sync-conflict-20261201-101500-ABCDEFG.json"_s);
    const QString dropbox = dir_.filePath(u"prompts (Ann's conflicted copy 2026-12-02).json"_s);
    QVERIFY(test_files::write_file(syncthing, written_elsewhere(false)));
    // A truncated, unreadable conflict copy.
    QVERIFY(test_files::write_file(dropbox, "{\"categories\": [ half"));
    auto app = open_app();
    QVERIFY(app);
    // Waits until three messages have been recorded while the window opens.
    QTRY_COMPARE(messages_.size(), 3);
    // Asked for each, by name; the unreadable one is named in a warning.
    QVERIFY(std::any_of(messages_.begin(), messages_.end(), [](const dialogs::testing::Message& m) {
        return m.kind == dialogs::Kind::Question && m.text.contains(u"prompts.sync-conflict-20261201-101500-ABCDEFG.json"_s);
    }));
    QVERIFY(std::any_of(messages_.begin(), messages_.end(), [](const dialogs::testing::Message& m) {
        return m.kind == dialogs::Kind::Warning && m.text.contains(u"conflicted copy 2026-12-02"_s);
    }));
    // The question was answered with answer_ (true), so the readable copy is merged into the
    // library.
    QVERIFY(app->store().get_item("a", "x9") != nullptr);
    // The merged copy has been moved out of the library folder into backups.
    QVERIFY(!QFileInfo::exists(syncthing));
    QVERIFY(QFileInfo::exists(dir_.filePath(u"backups/prompts.sync-conflict-20261201-101500-ABCDEFG.json"_s)));
    // The unreadable copy is left where it was.
    QVERIFY(QFileInfo::exists(dropbox));
    QVERIFY(test_files::read_file(dir_.filePath(u"prompts.json"_s)).contains("from elsewhere"));
    // Looking again does not ask again.
    app->check_library_file();
    QCOMPARE(messages_.size(), 3);
}

// Creates the main function that runs every test slot. The moc include below is required because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestAppFollow)
#include "test_app_follow.moc"
