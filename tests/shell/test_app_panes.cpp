// Paths that cross panes on the assembled window: the detail pane's pending
// text against moves, commands, clicks, undo and close; the item list's
// selection across saves; the search across drops onto the category tree.
#include "panes/category_tree_model.h"
#include "panes/item_list_model.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "app_fixture.h"
#include "test_files.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using sorvane::App;

// The panes tests answer every question with yes.
constexpr bool kAnswerYes = true;
using test_files::read_file;
using test_files::write_file;
namespace dialogs = sorvane::dialogs;

namespace {

// Category A holds a0..a{n-1} ("prompt i"), C is empty, N holds one "needle" item.
QByteArray library(int items_in_a = 3)
{
    // Builds the A items' JSON by hand. With items_in_a = 2 it yields two objects, a0 with "prompt
    // 0" and a1 with "prompt 1", joined by a comma.
    QByteArray a_items;
    for (int i = 0; i < items_in_a; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The ternary puts a comma before every item except the first, so the array stays valid
        // JSON. For i = 0 the prefix is empty.
        a_items += QByteArray(i ? "," : "") + R"({"id":"a)" + n + R"(","title":"A item )" + n + R"(","text":"prompt )" + n +
                   R"(","neg":"","note":"","image":""})";
    }
    // The three categories are top-level siblings with no children, and each category's items sit
    // under its id. The needle lives in N, so a search started while A is shown has to reach
    // outside A to find it.
    return R"({"categories":[{"id":"a","name":"A","children":[]},{"id":"c","name":"C","children":[]},)"
           R"({"id":"n","name":"N","children":[]}],"items":{"a":[)" +
           a_items +
           R"(],"c":[],"n":[{"id":"n0","title":"needle","text":"needle prompt","neg":"","note":"","image":""}]}})";
}

// Category names and item fields that are a number, a boolean or null, as a
// hand-edited file can hold them: 5 > true holds x1, 5 > null holds x2.
QByteArray library_with_odd_values()
{
    // The tests expect these values to show as text: p's name 5 as "5", q's name true as "true",
    // r's null name as empty, and x1's false, null and 3.5 as "false", empty and "3.5".
    return R"({"categories":[{"id":"p","name":5,"children":[{"id":"q","name":true,"children":[]},)"
           R"({"id":"r","name":null,"children":[]}]}],)"
           R"("items":{"q":[{"id":"x1","title":12,"text":false,"neg":null,"note":3.5,"image":""}],)"
           R"("r":[{"id":"x2","title":"plain","text":"t","neg":"","note":"","image":""}]}})";
}

// Returns "<missing>" when the item or its text field is absent, so a failed lookup shows up as a
// string mismatch in QCOMPARE.
std::string item_text(App& app, const std::string& category, const std::string& item)
{
    const sorvane::json::Object* record = app.store().get_item(category, item);
    const sorvane::json::Value* text = record != nullptr ? record->find("text") : nullptr;
    return text != nullptr ? text->as_string() : std::string("<missing>");
}

QWidget* list_viewport(App& app)
{
    // Item views take mouse events on their viewport, so clicks and drags are sent there, not to
    // the tree widget.
    return app.item_panel()->tree()->viewport();
}

QPoint item_point(App& app, const std::string& key)
{
    // value_or(-1) keeps a key that is not in the list from throwing. The caller's own check after
    // the click is what reports a wrong row.
    const std::optional<int> row = app.item_panel()->model()->row_of_key(key);
    const QRect box = app.item_panel()->tree()->visualRect(app.item_panel()->model()->index(row.value_or(-1)));
    // The point is 20 pixels in from the row's left edge and at its vertical centre, in
    // list-viewport coordinates.
    return {box.left() + 20, box.center().y()};
}

void click_item(App& app, const std::string& key)
{
    QTest::mouseClick(list_viewport(app), Qt::LeftButton, {}, item_point(app, key));
}

// Drags a row of the item list onto a category row of the tree, as the mouse does.
void drag_item_to_category(App& app, const std::string& key, const std::string& category)
{
    QTreeView* tree = app.category_panel()->tree();
    // The target row is found in the tree's viewport. It is then mapped through global coordinates
    // into the list viewport, because all four mouse events go to the list viewport as one
    // gesture.
    const QRect box = tree->visualRect(app.category_panel()->model()->index_of(category));
    const QPoint target = list_viewport(app)->mapFromGlobal(
        tree->viewport()->mapToGlobal(QPoint(box.left() + 20, box.center().y())));
    const QPoint start = item_point(app, key);
    QTest::mousePress(list_viewport(app), Qt::LeftButton, {}, start);
    // A short nudge from the press point comes before the jump to the target, so the list sees
    // movement past the press before the release on the category.
    QTest::mouseMove(list_viewport(app), start + QPoint(3, 1));
    QTest::mouseMove(list_viewport(app), target);
    QTest::mouseRelease(list_viewport(app), Qt::LeftButton, {}, target);
}

// Types at the end of the detail pane's prompt field.
void type_in_prompt(App& app, const QString& text)
{
    sorvane::PromptTextEdit* field = app.detail_panel()->text_view();
    // Focus and moving the cursor to End make the keys append to the prompt. keyClicks sends real
    // key events, so the pane's typing path and its delayed write run as they do for a user.
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, text);
}

}  // namespace

// Qt Test runs init before and cleanup after every test function and every data row. Each test
// therefore starts from the library that init writes.
class TestAppPanes final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typed_text_follows_the_shown_item_when_it_moves_data();
    void typed_text_follows_the_shown_item_when_it_moves();
    void typing_then_a_command_uses_the_typed_text_data();
    void typing_then_a_command_uses_the_typed_text();
    void a_save_keeps_the_list_selection_and_scroll();
    void dropping_a_search_result_on_a_category_keeps_the_search();
    void values_that_are_not_text_show_alike_in_every_pane();

private:
    // Opens the window with category A shown and item a{index} selected.
    std::unique_ptr<App> open_on_item(const std::string& key);

    // Holds prompts.json for the window. init passes it to use_library before each test, and some
    // tests overwrite the file before opening the window.
    QTemporaryDir dir_;
    // Collects every dialog message shown. Tests check that it stays empty or holds exactly the
    // questions they expect.
    QList<dialogs::testing::Message> messages_;
};

void TestAppPanes::init()
{
    QVERIFY(app_fixture::use_library(dir_, library()));
    app_fixture::record_messages(messages_, kAnswerYes);
}

void TestAppPanes::cleanup()
{
    // A test may install its own hook capturing this. Clearing it here keeps that hook from
    // answering dialogs in the next test.
    dialogs::testing::set_message_hook({});
}

std::unique_ptr<App> TestAppPanes::open_on_item(const std::string& key)
{
    // Returns nullptr instead of failing, since QVERIFY can only return from a void function. Each
    // caller QVERIFYs the result.
    auto app = open_app();
    if (!app) {
        return nullptr;
    }
    app->category_panel()->select("a");
    // Checks that selecting the category reached the item list before clicking, so the click looks
    // for a0's row in A's list.
    if (app->item_panel()->current_category() != std::optional<std::string>("a")) {
        return nullptr;
    }
    click_item(*app, key);
    // The click must have put this item into the detail pane, which the tests then type into.
    if (app->detail_panel()->current_item_id() != std::optional<std::string>(key)) {
        return nullptr;
    }
    return app;
}

// The tree row, the item list's path, the search result, the detail pane and
// the delete confirmation all read a value that is not a text by one rule:
// a number or boolean as its JSON text, null as empty.
void TestAppPanes::values_that_are_not_text_show_alike_in_every_pane()
{
    // Overwrites the library written by init, before the window opens, so the app loads the odd
    // values.
    QVERIFY(write_file(dir_.filePath(u"prompts.json"_s), library_with_odd_values()));
    auto app = open_app();
    QVERIFY(app);
    const sorvane::CategoryTreeModel* tree = app->category_panel()->model();
    // Each label is the name plus an item count in parentheses. p counts 2 because its children q
    // and r hold one item each, and r's null name leaves nothing before " (1)".
    QCOMPARE(tree->base_label("p"), u"5 (2)"_s);
    QCOMPARE(tree->base_label("q"), u"true (1)"_s);
    QCOMPARE(tree->base_label("r"), u" (1)"_s);

    app->category_panel()->select("p");
    const sorvane::ItemListModel* list = app->item_panel()->model();
    QCOMPARE(list->size(), 2);
    // With p shown, the 【】 part holds only the path below p: "true" for x1 and empty for x2 under
    // the null-named r. The search result later shows the whole path, 5/true.
    QCOMPARE(list->base_label(0), u"【true】12"_s);
    QCOMPARE(list->base_label(1), u"【】plain"_s);

    click_item(*app, "x1");
    QCOMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("x1"));
    QCOMPARE(app->detail_panel()->text_view()->toPlainText(), u"false"_s);
    QCOMPARE(app->detail_panel()->neg_view()->toPlainText(), QString());
    QCOMPARE(app->detail_panel()->note_view()->toPlainText(), u"3.5"_s);

    // setText goes around typing, and the list need not change within that call, so the size is
    // polled.
    app->item_panel()->search_entry()->setText(u"12"_s);
    QTRY_COMPARE(app->item_panel()->model()->size(), 1);
    QCOMPARE(app->item_panel()->model()->base_label(0), u"【5/true】12"_s);

    messages_.clear();
    // Returning false answers no to both delete questions. Both are recorded, and the item and
    // category survive.
    dialogs::testing::set_message_hook([this](const dialogs::testing::Message& message) {
        messages_.append(message);
        return false;  // keep the item
    });
    app->detail_panel()->delete_current();
    QCOMPARE(messages_.size(), 1);
    // The question quotes the numeric title 12 as the text "12".
    QVERIFY2(messages_.front().text.startsWith(u"「12」を削除しますか？"_s), qPrintable(messages_.front().text));
    app->category_panel()->select("q");
    app->category_panel()->delete_selected();
    QCOMPARE(messages_.size(), 2);
    QVERIFY2(messages_.back().text.startsWith(u"「true」を削除しますか？"_s), qPrintable(messages_.back().text));
    QVERIFY(app->store().get_item("q", "x1") != nullptr);
}

void TestAppPanes::typed_text_follows_the_shown_item_when_it_moves_data()
{
    QTest::addColumn<bool>("type_first");
    // Either the drag comes before any typing, or the typed text is still waiting for its write
    // when the drag moves a0 from A to C.
    QTest::newRow("moved, then typed") << false;
    QTest::newRow("typed, then moved within the save delay") << true;
}

void TestAppPanes::typed_text_follows_the_shown_item_when_it_moves()
{
    QFETCH(bool, type_first);
    auto app = open_on_item("a0");
    QVERIFY(app);
    if (type_first) {
        type_in_prompt(*app, u" typed"_s);
    }
    drag_item_to_category(*app, "a0", "c");
    QCOMPARE(app->store().find_item_category("a0"), std::optional<std::string>("c"));
    if (!type_first) {
        type_in_prompt(*app, u" typed"_s);
    }
    // Waits until the delayed write has run before reading the store and the file. In the
    // typed-first row, that write has to land on c/a0 and not on the item's old place under a.
    QTRY_VERIFY(!app->detail_panel()->has_pending_saves());
    QCOMPARE(item_text(*app, "c", "a0"), std::string("prompt 0 typed"));
    // The file check matches the store's written form, with a space after the colon.
    QVERIFY(read_file(dir_.filePath(u"prompts.json"_s)).contains("\"text\": \"prompt 0 typed\""));
    // The pane goes on naming the item where it now is.
    QCOMPARE(app->detail_panel()->current_cat_id(), std::optional<std::string>("c"));
}

void TestAppPanes::typing_then_a_command_uses_the_typed_text_data()
{
    QTest::addColumn<QString>("command");
    // Each row names one action taken while the typed text is still waiting to be written.
    QTest::newRow("Ctrl+Z on the list") << u"undo"_s;
    QTest::newRow("copy button") << u"copy"_s;
    QTest::newRow("add to tray button") << u"tray"_s;
    QTest::newRow("category menu: add all to tray") << u"category tray"_s;
    QTest::newRow("click another item") << u"other"_s;
    QTest::newRow("language switch") << u"language"_s;
    QTest::newRow("close") << u"close"_s;
}

// Each command comes within the 300 ms in which the typed text waits for its write.
void TestAppPanes::typing_then_a_command_uses_the_typed_text()
{
    QFETCH(QString, command);
    auto app = open_on_item("a0");
    QVERIFY(app);
    type_in_prompt(*app, u" typed"_s);
    // Confirms the write has not happened yet, so every command below meets unwritten text.
    QVERIFY(app->detail_panel()->has_pending_saves());
    const QString path = dir_.filePath(u"prompts.json"_s);

    if (command == u"undo"_s) {
        app->item_panel()->tree()->setFocus();
        // The typed edit becomes its own undo step, which this key then undoes. The store goes
        // back to "prompt 0" with no question, and nothing is left to undo.
        QTest::keyClick(app->item_panel()->tree(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY2(messages_.isEmpty(), "the typed edit is there to undo");
        QCOMPARE(item_text(*app, "a", "a0"), std::string("prompt 0"));
        QCOMPARE(app->windowTitle(), u"Sorvane  v1.00   —  元に戻しました: 「A item 0」の編集"_s);
        QVERIFY(!app->store().can_undo());
        // Returns early because the shared checks at the end expect the typed text to be kept.
        return;
    }
    if (command == u"copy"_s) {
        QTest::mouseClick(app->findChild<QPushButton*>(u"copy_button"_s), Qt::LeftButton);
        // The copy button's output is the prompt followed by ", ", and it has to carry the
        // unwritten typed text.
        QCOMPARE(QApplication::clipboard()->text(), u"prompt 0 typed, "_s);
    } else if (command == u"tray"_s) {
        QTest::mouseClick(app->findChild<QPushButton*>(u"add_tray_button"_s), Qt::LeftButton);
        QCOMPARE(app->tray()->get_text(), u"prompt 0 typed\n"_s);
    } else if (command == u"category tray"_s) {
        QTreeView* tree = app->category_panel()->tree();
        const QRect row = tree->visualRect(app->category_panel()->model()->index_of("a"));
        // A right click on A's row opens its context menu. "3 件" in the action's label is A's item
        // count.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, row.center());
        QAction* add_all = nullptr;
        for (QMenu* menu : app->findChildren<QMenu*>()) {
            for (QAction* action : menu->actions()) {
                // isVisible skips menus the window built earlier that are not the one open now.
                if (menu->isVisible() && action->text() == u"Trayへ一括追加 (上から順 / 3 件)"_s) {
                    add_all = action;
                }
            }
        }
        QVERIFY(add_all != nullptr);
        add_all->trigger();
        // The tray gets A's prompts from top to bottom, with a0's typed text in place of its
        // stored one.
        QCOMPARE(app->tray()->get_text(), u"prompt 0 typed\nprompt 1\nprompt 2\n"_s);
    } else if (command == u"other"_s) {
        click_item(*app, "a1");
        QCOMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("a1"));
        // The clicked row stays highlighted after the list was rebuilt for the write.
        QCOMPARE(app->item_panel()->get_selected().value_or(sorvane::ItemRef{}).item_id, std::string("a1"));
        QCOMPARE(app->item_panel()->tree()->currentIndex().row(), 1);
    } else if (command == u"language"_s) {
        // The prompt field has to keep the typed text across the language switch.
        app->_change_language(u"en"_s);
        QCOMPARE(app->detail_panel()->text_view()->text(), u"prompt 0 typed"_s);
    } else if (command == u"close"_s) {
        app->close();
    }
    // Shared by every row except undo: the store, the file and the dialogs show that each command
    // wrote the typed text first, without asking.
    QCOMPARE(item_text(*app, "a", "a0"), std::string("prompt 0 typed"));
    QVERIFY(read_file(path).contains("\"text\": \"prompt 0 typed\""));
    QVERIFY(messages_.isEmpty());
}

void TestAppPanes::a_save_keeps_the_list_selection_and_scroll()
{
    // 80 items in A make the list tall enough to scroll.
    QVERIFY(write_file(dir_.filePath(u"prompts.json"_s), library(80)));
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    QTreeView* list = app->item_panel()->tree();
    list->scrollToBottom();
    click_item(*app, "a75");
    // A plain click on a75, then a Ctrl+click adding a73. The detail pane now shows a73, the last
    // item clicked.
    QTest::mouseClick(list_viewport(*app), Qt::LeftButton, Qt::ControlModifier, item_point(*app, "a73"));
    QCOMPARE(app->item_panel()->get_selected_all().size(), std::size_t{2});
    const int scrolled = list->verticalScrollBar()->value();
    // A non-zero offset makes the later equality mean that the save kept the scroll position, not
    // just that it stayed at the top.
    QVERIFY(scrolled > 0);

    type_in_prompt(*app, u" typed"_s);
    QTRY_VERIFY(!app->detail_panel()->has_pending_saves());
    QCOMPARE(item_text(*app, "a", "a73"), std::string("prompt 73 typed"));

    // Same rows, same picks (with their numbers), same focus row, same place.
    const std::vector<sorvane::ItemRef> picked = app->item_panel()->get_selected_all();
    QCOMPARE(picked.size(), std::size_t{2});
    // Picks keep the order they were made in: a75 first, then a73.
    QCOMPARE(picked[0].item_id, std::string("a75"));
    QCOMPARE(picked[1].item_id, std::string("a73"));
    // a73's row label starts with its pick number, 2.
    QVERIFY(app->item_panel()->model()->index(73).data().toString().startsWith(u"2. "_s));
    QCOMPARE(list->currentIndex().row(), 73);
    QCOMPARE(list->verticalScrollBar()->value(), scrolled);

    // The keys act on the kept selection.
    list->setFocus();
    // Delete acts on both kept picks, and the single question lists each title after "・".
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].text.contains(u"・A item 75"_s));
    QVERIFY(messages_[0].text.contains(u"・A item 73"_s));
}

void TestAppPanes::dropping_a_search_result_on_a_category_keeps_the_search()
{
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    QLineEdit* search = app->item_panel()->search_entry();
    search->setFocus();
    // Typing "needle" while A is shown, with the only match in N.
    QTest::keyClicks(search, u"needle"_s);
    QTRY_VERIFY(app->item_panel()->search_mode());
    QCOMPARE(app->item_panel()->model()->size(), 1);
    // Takes the result's key from the model rather than spelling it, so the test does not depend
    // on how search rows form their keys.
    const std::string key = app->item_panel()->model()->key(0);
    click_item(*app, key);
    // Clicking the result moves the category tree to N. The test waits for that before dragging.
    QTRY_COMPARE(app->category_panel()->get_selected(), std::optional<std::string>("n"));
    QTest::qWait(50);  // a person's drag starts well after the navigation has settled

    drag_item_to_category(*app, key, "c");
    // The store is checked by item id, since the drop moves n0 itself.
    QCOMPARE(app->store().find_item_category("n0"), std::optional<std::string>("c"));
    QTest::qWait(50);  // the selection the tree's rebuild reports is handled on the next turn
    // After the drop the search is still on with its text, and its one row now reports the item's
    // new category c.
    QVERIFY(app->item_panel()->search_mode());
    QCOMPARE(search->text(), u"needle"_s);
    QCOMPARE(app->item_panel()->model()->size(), 1);
    QCOMPARE(app->item_panel()->model()->ref(0).category_id, std::string("c"));
}

QTEST_MAIN(TestAppPanes)
#include "test_app_panes.moc"
