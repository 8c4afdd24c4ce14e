// The main window as a person uses it: undo, bulk deletion, the language
// switch, the debounced tray save, dividers, navigation from a search, files
// dropped on the window, and the panes going before the store when it closes.
#include "library/data_store.h"
#include "panes/detail_panel.h"
#include "panes/text_field.h"
#include "panes/tree_export_dialog.h"
#include "shell/about_dialog.h"
#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/theme.h"
#include "app_fixture.h"
#include "image_builders.h"
#include "test_files.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
using app_fixture::open_app;
using sorvane::App;
namespace dialogs = sorvane::dialogs;

namespace {

// A library with categories A (child A1 in a collapsed branch) and B, and items.
QByteArray library(int items_in_b = 10)
{
    QByteArray b_items;
    for (int i = 0; i < items_in_b; ++i) {
        b_items += (i ? "," : "") + QByteArray(R"({"id":"b)") + QByteArray::number(i) +
                   R"(","title":"B item )" + QByteArray::number(i) + R"(","text":"prompt )" +
                   QByteArray::number(i) + R"(","neg":"","note":"","image":""})";
    }
    return R"({"categories":[{"id":"a","name":"A","children":[{"id":"a1","name":"A1","children":[]}]},)"
           R"({"id":"b","name":"B","children":[]}],"items":{"a":[],"a1":[{"id":"deep","title":"needle deep",)"
           R"("text":"x","neg":"","note":"","image":""}],"b":[)" +
           b_items + "]}}";
}

}  // namespace

class TestApp final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void undo_with_nothing_to_undo_says_so();
    void undo_shows_the_label_in_the_title_for_a_while();
    void ctrl_z_in_a_tray_undoes_only_its_typing();
    void bulk_delete_names_eight_and_undoes_in_one_step();
    void bulk_delete_counts_missing_items();
    void undoing_the_shown_category_empties_the_list();
    void tray_burst_saves_once_after_a_pause();
    void bulk_tray_commands_add_in_order_once_each();
    void dividers_default_to_210_and_550();
    void language_switch_keeps_the_state();
    void choosing_the_current_language_rebuilds_nothing();
    void search_result_navigation_opens_the_branch();
    void smallest_window_fits_every_label_data();
    void smallest_window_fits_every_label();
    void close_with_a_failing_save_keeps_the_window_open();
    void panes_are_gone_before_the_store_they_read();
    void file_dropped_on_the_window_attaches_the_first_local_one();
    void file_menu_sits_left_of_settings_data();
    void file_menu_sits_left_of_settings();
    void file_export_exports_the_selected_category();
    void settings_menu_holds_language_theme_and_about_data();
    void settings_menu_holds_language_theme_and_about();
    void about_box_shows_version_data_folder_and_licences();
    void theme_menu_switches_the_window_live_and_is_kept();

public slots:
    // The desktop's opener of file URLs while a test runs.
    void open_file_url(const QUrl& url) { opened_urls_.append(url); }

private:
    QList<QUrl> opened_urls_;

    QTemporaryDir dir_;
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;
};

// Each test starts with the recorder answering yes and a freshly written library. The recorder
// keeps reading answer_ after it is installed: bulk_delete_counts_missing_items changes it after
// the window opens, and that change decides the reply.
void TestApp::init()
{
    answer_ = true;
    app_fixture::record_messages(messages_, answer_);
    // use_library writes library() with its default ten items in B. Every test therefore starts
    // from the same categories A, A1 and B, whatever an earlier test saved into dir_.
    QVERIFY(app_fixture::use_library(dir_, library()));
}

// Clears what the tests install: message, file, export and about hooks, the file URL handler, and
// the colour scheme.
void TestApp::cleanup()
{
    dialogs::testing::set_message_hook({});
    dialogs::testing::set_file_hook({});
    sorvane::testing::set_tree_export_dialog_hook({});
    sorvane::testing::set_about_dialog_hook({});
    QDesktopServices::unsetUrlHandler(u"file"_s);
    // theme::current_scheme() is read without any window, so the scheme is shared by the whole
    // process. Putting Light back keeps a Dark choice from one test out of the palettes the next
    // test compares.
    sorvane::theme::apply(sorvane::theme::Scheme::Light);
}

void TestApp::undo_with_nothing_to_undo_says_so()
{
    auto app = open_app();
    QVERIFY(app);
    // The shortcut is sent to the item tree, a widget with no text undo of its own, so Ctrl+Z
    // reaches the window's undo.
    app->item_panel()->tree()->setFocus();
    QTest::keyClick(app->item_panel()->tree(), Qt::Key_Z, Qt::ControlModifier);
    // With nothing to undo, exactly one message box is recorded rather than nothing happening.
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"元に戻す"_s);
    QCOMPARE(messages_[0].text, u"元に戻せる操作はありません。"_s);
}

void TestApp::undo_shows_the_label_in_the_title_for_a_while()
{
    // The language is set before the window opens, so the title and the undo label come up in
    // English.
    sorvane::i18n::set_language(u"en"_s);
    auto app = open_app();
    QVERIFY(app);
    // The rename goes straight to the store, so the window's undo history holds one entry whose
    // label names the old name "B".
    app->store().rename_category("b", "Renamed");
    app->item_panel()->tree()->setFocus();
    QTest::keyClick(app->item_panel()->tree(), Qt::Key_Z, Qt::ControlModifier);
    // A successful undo shows no box; the label goes into the title instead.
    QVERIFY(messages_.isEmpty());
    QCOMPARE(app->windowTitle(), u"Sorvane  v1.00   —  Undone: renaming category “B”"_s);
    QCOMPARE(app->store().get_category_path("b"), std::string("B"));
    // The title falls back to its plain form within four seconds.
    QTRY_COMPARE_WITH_TIMEOUT(app->windowTitle(), u"Sorvane  v1.00"_s, 4000);
}

void TestApp::ctrl_z_in_a_tray_undoes_only_its_typing()
{
    auto app = open_app();
    QVERIFY(app);
    app->store().rename_category("b", "Renamed");
    QPlainTextEdit* field = app->findChild<QPlainTextEdit*>();
    QVERIFY(field != nullptr);
    QPlainTextEdit* tray_text = nullptr;
    // The loop keeps the last QPlainTextEdit of the tray in findChildren order; the test needs
    // only one text field of the tray to type into.
    for (QPlainTextEdit* edit : app->tray()->findChildren<QPlainTextEdit*>()) {
        tray_text = edit;
    }
    QVERIFY(tray_text != nullptr);
    tray_text->setFocus();
    QTest::keyClicks(tray_text, u"abc"_s);
    // Ctrl+Z in a focused tray field goes to the field's own undo. At least one typed character
    // disappears, while the store's rename stays and stays undoable.
    QTest::keyClick(tray_text, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(tray_text->toPlainText().size() < 3);
    QVERIFY(messages_.isEmpty());
    QCOMPARE(app->store().get_category_path("b"), std::string("Renamed"));
    QVERIFY(app->store().can_undo());
}

void TestApp::bulk_delete_names_eight_and_undoes_in_one_step()
{
    auto app = open_app();
    QVERIFY(app);
    std::vector<sorvane::ItemRef> refs;
    // The refs name all ten items, b0 to b9, so the list in the box has more names than it shows.
    for (int i = 0; i < 10; ++i) {
        refs.push_back({"b", "b" + std::to_string(i)});
    }
    app->bulk_delete_items(refs);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"削除確認"_s);
    const QStringList lines = messages_[0].text.split(u'\n');
    QCOMPARE(lines[0], u"選択した 10 件を削除しますか？"_s);
    QCOMPARE(lines[2], u"・B item 0"_s);
    QCOMPARE(lines[9], u"・B item 7"_s);
    QCOMPARE(lines[10], u"…ほか 2 件"_s);
    QCOMPARE(lines.last(), u"（削除後 Ctrl+Z で元に戻せます）"_s);
    // The recorder answered yes, so all ten items are gone.
    QCOMPARE(app->store().get_items("b").size(), std::size_t{0});
    // One undo label covers the whole batch, with the count in it.
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"10 件の削除"_s));
    // A single undo restores all ten items and leaves nothing else to undo.
    app->undo_last();
    QCOMPARE(app->store().get_items("b").size(), std::size_t{10});
    QVERIFY(!app->store().can_undo());
}

void TestApp::bulk_delete_counts_missing_items()
{
    auto app = open_app();
    QVERIFY(app);
    // The recorder now answers no, so nothing may be deleted.
    answer_ = false;
    // "gone" names no item. It still counts in the question's 3, but only existing titles are
    // listed. The rest line covers it: 3 refs, 2 named, "ほか 1 件". The item count of B stays at 10.
    app->bulk_delete_items({{"b", "b0"}, {"b", "gone"}, {"b", "b1"}});
    QCOMPARE(messages_.size(), 1);
    const QStringList lines = messages_[0].text.split(u'\n');
    QCOMPARE(lines[0], u"選択した 3 件を削除しますか？"_s);
    QCOMPARE(lines.mid(2, 3), (QStringList{u"・B item 0"_s, u"・B item 1"_s, u"…ほか 1 件"_s}));
    QCOMPARE(app->store().get_items("b").size(), std::size_t{10});
}

void TestApp::undoing_the_shown_category_empties_the_list()
{
    auto app = open_app();
    QVERIFY(app);
    // The new top-level category exists only in the store until the category pane refreshes, so
    // the refresh comes before the selection.
    const std::string id = app->store().add_parent_category("New");
    app->category_panel()->refresh();
    app->category_panel()->select(id);
    // The item pane follows the selection through queued events, hence the polling compare.
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>(id));
    // Undoing the addition removes the very category the item pane shows. The pane must drop to no
    // category, and the detail pane to no item.
    app->undo_last();
    QCOMPARE(app->item_panel()->current_category(), std::nullopt);
    QVERIFY(!app->detail_panel()->current_item_id());
}

void TestApp::bulk_tray_commands_add_in_order_once_each()
{
    auto app = open_app();
    QVERIFY(app);
    // The tray already holds b3's text, so adding b3 must not repeat it.
    app->tray()->set_text(u"prompt 3\n"_s);
    // The order is kept and repeats are dropped. b0 adds "prompt 0", and b3 is already there.
    // "gone" has no item, and deep adds "x". b1 adds "prompt 1", and the second b0 is a duplicate.
    // That gives the four lines below.
    app->bulk_add_to_tray({{"b", "b0"}, {"b", "b3"}, {"b", "gone"}, {"a1", "deep"}, {"b", "b1"}, {"b", "b0"}}, "text");
    const QString text = u"prompt 3\nprompt 0\nx\nprompt 1\n"_s;
    QCOMPARE(app->tray()->get_text(), text);
    // The ui_state "tray" value is checked with no wait after the bulk add.
    QCOMPARE(QString::fromStdString(app->store().ui_state().find("tray")->as_string()), text);

    // The records of a category menu, bottom-up; empty negatives add nothing.
    sorvane::json::Array records = app->store().get_items("b");
    // Reversed, the records run b9 to b0. "prompt 3", "prompt 1" and "prompt 0" are already in the
    // tray, so only 9 to 4 and 2 are appended, in that order.
    std::reverse(records.begin(), records.end());
    app->bulk_add_items_to_tray(records, "text");
    QCOMPARE(app->tray()->get_text(), text + u"prompt 9\nprompt 8\nprompt 7\nprompt 6\nprompt 5\nprompt 4\nprompt 2\n"_s);
    // Every item's "neg" is empty, so adding negatives to the negative tray adds nothing at all.
    app->bulk_add_items_to_tray(records, "neg");
    QCOMPARE(app->neg_tray()->get_text(), QString());
}

void TestApp::tray_burst_saves_once_after_a_pause()
{
    auto app = open_app();
    QVERIFY(app);
    const QString path = dir_.filePath(u"prompts.json"_s);
    const QByteArray before = read_file(path);
    // Three insertions 100 ms apart form one burst: the file must not change while it lasts, which
    // bounds the save delay from below.
    for (const QString& line : {u"one"_s, u"two"_s, u"three"_s}) {
        app->tray()->insert_prompt_line(line);
        QTest::qWait(100);
    }
    // Straight after the burst the file still holds its old bytes.
    QCOMPARE(read_file(path), before);
    // Within two seconds the file holds all three lines together, so one save covers the whole
    // burst.
    QTRY_VERIFY_WITH_TIMEOUT(read_file(path).contains("\"tray\": \"one\\ntwo\\nthree"), 2000);
}

void TestApp::dividers_default_to_210_and_550()
{
    // Two stored forms must both give the defaults: no ui_state at all, and an empty
    // sash_positions_v2 list.
    for (const QByteArray& stored : {QByteArray(), QByteArray(R"(,"ui_state":{"sash_positions_v2":[]})")}) {
        QByteArray bytes = library();
        // chop drops the closing brace of the library's JSON, so the ui_state member can be
        // appended before a new "}" closes the object.
        bytes.chop(1);
        QVERIFY(write_file(dir_.filePath(u"prompts.json"_s), bytes + stored + "}"));
        auto app = open_app();
        QVERIFY(app);
        // The dividers are placed after a delay, so the positions are polled until they read 210
        // and 550.
        QTRY_COMPARE(app->sash_positions(), (std::vector<int>{210, 550}));
    }
}

void TestApp::language_switch_keeps_the_state()
{
    auto app = open_app();
    QVERIFY(app);
    // Tray text, a category, an item, a window size and an undo entry are all set up before the
    // switch, so each can be checked afterwards.
    app->resize(1300, 850);
    app->tray()->set_text(u"kept tray"_s);
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    QVERIFY(app->item_panel()->select("b3"));
    app->store().rename_category("a", "A2");
    const QSize size = app->size();
    app->_change_language(u"en"_s);
    QCOMPARE(sorvane::i18n::current_language(), u"en"_s);
    QCOMPARE(app->tray()->get_text(), u"kept tray"_s);
    QCOMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    QCOMPARE(app->item_panel()->get_selected().value_or(sorvane::ItemRef{}).item_id, std::string("b3"));
    // After the rebuild the window may differ from its old size by at most one pixel each way.
    QVERIFY(std::abs(app->width() - size.width()) <= 1 && std::abs(app->height() - size.height()) <= 1);
    // The undo history survives the switch. Its label keeps the Japanese text it was recorded
    // with.
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"カテゴリ「A」の名前変更"_s));
    // The chosen language is written to the settings file.
    QVERIFY(read_file(sorvane::config::settings_path()).contains("\"language\": \"en\""));
    QCOMPARE(app->tray()->title(), u"Tray"_s);
}

void TestApp::choosing_the_current_language_rebuilds_nothing()
{
    auto app = open_app();
    QVERIFY(app);
    // A QPointer turns null if its widget is deleted. It staying set and equal to main_pane()
    // shows the pane was neither destroyed nor replaced.
    QPointer<QWidget> pane = app->main_pane();
    app->_change_language(u"ja"_s);
    QVERIFY(pane);
    QCOMPARE(QPointer<QWidget>(app->main_pane()), pane);
    // Choosing the language already in use writes no settings file either.
    QVERIFY(!QFile::exists(sorvane::config::settings_path()));
}

void TestApp::search_result_navigation_opens_the_branch()
{
    auto app = open_app();
    QVERIFY(app);
    QLineEdit* search = app->item_panel()->search_entry();
    search->setFocus();
    // Typing into the search field puts the item pane into search mode; the QTRY waits for that
    // switch.
    QTest::keyClicks(search, u"needle"_s);
    QTRY_VERIFY(app->item_panel()->search_mode());
    // a1 lies inside A. Navigating to it records A among the store's open categories and selects
    // a1.
    app->on_navigate_to_category("a1");
    const std::vector<std::string> open = app->store().open_categories();
    QVERIFY(std::find(open.begin(), open.end(), "a") != open.end());
    QCOMPARE(app->category_panel()->get_selected(), std::optional<std::string>("a1"));
    // After a short wait the search field still holds "needle" and the pane is still in search
    // mode, so navigation left the search alone.
    QTest::qWait(50);
    QVERIFY(app->item_panel()->search_mode());
    QCOMPARE(search->text(), u"needle"_s);
}

void TestApp::smallest_window_fits_every_label_data()
{
    // One row per interface language, each run on its own window.
    QTest::addColumn<QString>("code");
    for (const char* code : {"ja", "en", "zh", "ko"}) {
        QTest::newRow(code) << QString::fromLatin1(code);
    }
}

void TestApp::smallest_window_fits_every_label()
{
    QFETCH(QString, code);
    sorvane::i18n::set_language(code);
    auto app = open_app();
    QVERIFY(app);
    // Asking for 1×1 pixels leaves the window at its minimum size, which must exceed one pixel
    // each way.
    app->resize(1, 1);
    QTRY_COMPARE(app->size(), app->minimumSize());
    QVERIFY(app->minimumWidth() > 1 && app->minimumHeight() > 1);
    // The 200 ms wait above lets the delayed divider placement settle before any widths are read.
    QTest::qWait(200);  // past the delayed divider placement
    const QList<QPushButton*> buttons = app->main_pane()->findChildren<QPushButton*>();
    // More than ten buttons shows the search reached the real panes and not an empty tree.
    QVERIFY(buttons.size() > 10);
    for (const QPushButton* button : buttons) {
        // Buttons hidden in this layout are skipped; only visible ones must fit their labels.
        if (!button->isVisibleTo(app.get())) {
            continue;
        }
        // The needed width is the larger of the two size hints. A failing button is named with its
        // text and both widths.
        const int wanted = std::max(button->sizeHint().width(), button->minimumSizeHint().width());
        QVERIFY2(button->width() >= wanted, qPrintable(u"%1 (%2): %3 px wide, its label needs %4"_s.arg(
                                                button->objectName(), button->text())
                                                .arg(button->width())
                                                .arg(wanted)));
    }
}

// Closing while the save fails (here a folder stands at the temporary file's
// name) reports the error and keeps the window open with the typed text; once
// the cause is gone, closing again writes the typed text and the tray.
void TestApp::close_with_a_failing_save_keeps_the_window_open()
{
    auto app = open_app();
    QVERIFY(app);
    const QString path = dir_.filePath(u"prompts.json"_s);
    // A folder stands where the save's temporary file would go; the "/inside" child keeps the
    // folder non-empty.
    const QString blocker = path + u".tmp"_s;
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    QVERIFY(app->item_panel()->select("b3"));
    // Waiting for the detail pane to show b3 makes the typing below land in b3's prompt.
    QTRY_COMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("b3"));
    sorvane::PromptTextEdit* prompt = app->detail_panel()->text_view();
    prompt->setFocus();
    prompt->moveCursor(QTextCursor::End);
    QTest::keyClicks(prompt, u" typed"_s);
    app->tray()->set_text(u"tray line"_s);
    // The typed text is still only in the field, waiting to be saved.
    QVERIFY(app->detail_panel()->has_pending_saves());
    QVERIFY(QDir().mkpath(blocker + u"/inside"_s));
    const QByteArray before = read_file(path);
    // The log's size before the close lets the later check prove that a new entry was written.
    const qsizetype logged = read_file(sorvane::config::error_log_path()).size();

    // close() returns false because the close was refused.
    QVERIFY(!app->close());
    QVERIFY(app->isVisible());
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Critical);
    QCOMPARE(messages_[0].title, u"Error"_s);
    QVERIFY(read_file(sorvane::config::error_log_path()).size() > logged);
    // The file keeps its old bytes, and the typed text stays in the field.
    QCOMPARE(read_file(path), before);
    QCOMPARE(prompt->toPlainText(), u"prompt 3 typed"_s);

    // Once the folder is gone, the second close succeeds without a new message.
    QVERIFY(QDir(blocker).removeRecursively());
    QVERIFY(app->close());
    QVERIFY(!app->isVisible());
    QCOMPARE(messages_.size(), 1);
    // A fresh DataStore over the same file shows the typed text and the tray reached the disk.
    const sorvane::DataStore saved(path);
    const sorvane::json::Object* item = saved.get_item("b", "b3");
    QVERIFY(item != nullptr);
    QCOMPARE(item->find("text")->as_string(), std::string("prompt 3 typed"));
    QCOMPARE(saved.ui_state().find("tray")->as_string(), std::string("tray line"));
}

void TestApp::panes_are_gone_before_the_store_they_read()
{
    auto app = open_app();
    QVERIFY(app);
    // Stands for anything inside the panes that still reads the store while
    // it is destroyed; under the address sanitizer a freed store is caught.
    const sorvane::DataStore& store = app->store();
    std::optional<std::size_t> categories_seen;
    // The QObject is a child of the detail panel, so it is destroyed together with the panes.
    auto* inside_pane = new QObject(app->detail_panel());
    // The lambda reads the store from the destroyed signal, at the moment the panes go away.
    QObject::connect(inside_pane, &QObject::destroyed, [&] { categories_seen = store.categories().size(); });
    app.reset();
    // Two categories, A and B, are read, so the store was still whole when the panes were
    // destroyed.
    QCOMPARE(categories_seen, std::optional<std::size_t>(2));
}

void TestApp::file_dropped_on_the_window_attaches_the_first_local_one()
{
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    QVERIFY(app->item_panel()->select("b3"));
    QTRY_COMPARE(app->detail_panel()->current_item_id(), std::optional<std::string>("b3"));
    QTemporaryDir source;
    // Real pictures: a file that does not decode is refused.
    const QByteArray first = image_builders::written_image("png");
    QVERIFY(write_file(source.filePath(u"first.png"_s), first));
    QVERIFY(
        write_file(source.filePath(u"second.png"_s), image_builders::written_image("png", {{u"Title"_s, u"2"_s}})));
    QMimeData files;
    // The web URL comes first and must be skipped. The first local file is the one attached, and
    // the second is ignored.
    files.setUrls({QUrl(u"https://example.com/web.png"_s), QUrl::fromLocalFile(source.filePath(u"first.png"_s)),
                   QUrl::fromLocalFile(source.filePath(u"second.png"_s))});

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.get(), &enter);
    // The window must accept the drag enter for the drop to count.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.get(), &drop);
    QVERIFY(drop.isAccepted());

    const sorvane::json::Object* item = app->store().get_item("b", "b3");
    QVERIFY(item != nullptr);
    // The stored reference is a path relative to the library folder, starting with "images/" and
    // ending in ".png".
    const QString reference = QString::fromStdString(item->find("image")->as_string());
    QVERIFY2(reference.startsWith(u"images/"_s) && reference.endsWith(u".png"_s), qPrintable(reference));
    // The attached copy in the library folder has exactly the first picture's bytes.
    QCOMPARE(read_file(dir_.filePath(reference)), first);
    QVERIFY(messages_.isEmpty());
}

void TestApp::file_menu_sits_left_of_settings_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("menus");
    QTest::addColumn<QStringList>("entries");
    // Each row pairs the menu bar titles with the File menu's entries. The empty QString is the
    // separator, whose action text is empty.
    QTest::newRow("ja") << u"ja"_s << QStringList{u"ファイル"_s, u"表示"_s, u"設定"_s}
                        << QStringList{u"インポート…"_s, u"フォルダをインポート…"_s,
                                       u"画像から新規登録…"_s, u"貼り付けから新規登録"_s, QString(), u"エクスポート…"_s};
    QTest::newRow("en") << u"en"_s << QStringList{u"File"_s, u"View"_s, u"Settings"_s}
                        << QStringList{u"Import…"_s, u"Import folder…"_s,
                                       u"New from image…"_s, u"New from pasted text"_s, QString(), u"Export…"_s};
    QTest::newRow("zh") << u"zh"_s << QStringList{u"文件"_s, u"视图"_s, u"设置"_s}
                        << QStringList{u"导入…"_s, u"导入文件夹…"_s,
                                       u"从图像新建…"_s, u"从粘贴的文本新建"_s, QString(), u"导出…"_s};
    QTest::newRow("ko") << u"ko"_s << QStringList{u"파일"_s, u"보기"_s, u"설정"_s}
                        << QStringList{u"가져오기…"_s, u"폴더 가져오기…"_s,
                                       u"이미지로 새로 등록…"_s, u"붙여넣은 텍스트로 새로 등록"_s, QString(), u"내보내기…"_s};
}

void TestApp::file_menu_sits_left_of_settings()
{
    QFETCH(QString, code);
    QFETCH(QStringList, menus);
    QFETCH(QStringList, entries);
    auto app = open_app();
    QVERIFY(app);
    // Switching to the row's language rebuilds the menus before their texts are read.
    app->_change_language(code);
    QStringList shown;
    for (const QAction* action : app->menuBar()->actions()) {
        shown << action->text();
    }
    QCOMPARE(shown, menus);
    // File is the first menu on the bar.
    const QMenu* file = app->menuBar()->actions().constFirst()->menu();
    QVERIFY(file != nullptr);
    QStringList texts;
    for (const QAction* action : file->actions()) {
        texts << action->text();
    }
    QCOMPARE(texts, entries);
}

void TestApp::file_export_exports_the_selected_category()
{
    auto app = open_app();
    QVERIFY(app);
    const QString path = dir_.filePath(u"B.csv"_s);
    // dir_ lives as long as the test object, so a B.csv left by an earlier run is removed first.
    QFile::remove(path);
    QList<dialogs::testing::FileRequest> requests;
    // The file hook records each request and answers every one with path as the chosen file name.
    dialogs::testing::set_file_hook([&](const dialogs::testing::FileRequest& request) {
        requests.append(request);
        return path;
    });
    // The export dialog hook picks the styles CSV format and returns true, standing for the OK
    // button.
    sorvane::testing::set_tree_export_dialog_hook([](sorvane::TreeExportDialog& dialog) {
        dialog.findChild<QRadioButton*>(u"format_styles_csv"_s)->setChecked(true);
        return true;
    });
    QAction* entry = app->menuBar()->findChild<QAction*>(u"export_action"_s);
    QVERIFY(entry != nullptr);

    // Nothing selected: the box that Ctrl+N shows too, and no dialog.
    app->category_panel()->tree()->clearSelection();
    QVERIFY(!app->category_panel()->get_selected());
    entry->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"カテゴリ未選択"_s);
    QCOMPARE(messages_[0].text, u"先にカテゴリを選択してください"_s);
    QVERIFY(requests.isEmpty());

    app->category_panel()->select("b");
    entry->trigger();
    QCOMPARE(requests.size(), 1);
    // The suggested file name comes from the selected category's name, "B" plus ".csv".
    QCOMPARE(requests[0].initial_name, u"B.csv"_s);
    const QByteArray bytes = read_file(path);
    // The file starts with a UTF-8 byte order mark, then the header, then B's first item with an
    // empty negative prompt, each line ending in CRLF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFname,prompt,negative_prompt\r\nB item 0,prompt 0,\r\n"));
    // Eleven CRLFs: the header plus one line for each of B's ten items.
    QCOMPARE(bytes.count("\r\n"), 11);
    QCOMPARE(messages_.size(), 2);
    // The second message gives the count of styles written and the path.
    QCOMPARE(messages_[1].text, u"10 件のスタイルを書き出しました。\n"_s + path);
}

namespace {

// Collects the texts of a menu's actions in order; separators come out as empty strings.
QStringList texts_of(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

QMenu* settings_menu(const App& app)
{
    // The menu bar reads File, View, Settings.
    return app.menuBar()->actions().at(2)->menu();
}

// The entry of Settings → Theme at `index` (0 System, 1 Light, 2 Dark).
QAction* theme_entry(const App& app, int index)
{
    // value() returns null for an index out of range, where at() would assert. A missing theme
    // submenu also gives null.
    const QMenu* theme = settings_menu(app)->findChild<QMenu*>(u"theme_menu"_s);
    return theme != nullptr ? theme->actions().value(index) : nullptr;
}

}  // namespace

void TestApp::settings_menu_holds_language_theme_and_about_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("themes");
    // Each row gives Settings' entries (language, prompt editing, theme, a separator, about) and
    // the three theme names.
    QTest::newRow("ja") << u"ja"_s << QStringList{u"言語"_s, u"プロンプト編集…"_s, u"テーマ"_s, QString(), u"バージョン情報"_s}
                        << QStringList{u"システム"_s, u"ライト"_s, u"ダーク"_s};
    QTest::newRow("en") << u"en"_s << QStringList{u"Language"_s, u"Prompt editing…"_s, u"Theme"_s, QString(), u"About"_s}
                        << QStringList{u"System"_s, u"Light"_s, u"Dark"_s};
    QTest::newRow("zh") << u"zh"_s << QStringList{u"语言"_s, u"提示词编辑…"_s, u"主题"_s, QString(), u"关于"_s}
                        << QStringList{u"跟随系统"_s, u"浅色"_s, u"深色"_s};
    QTest::newRow("ko") << u"ko"_s << QStringList{u"언어"_s, u"프롬프트 편집…"_s, u"테마"_s, QString(), u"정보"_s}
                        << QStringList{u"시스템"_s, u"라이트"_s, u"다크"_s};
}

// Language stays the first entry and About comes last, after a separator.
void TestApp::settings_menu_holds_language_theme_and_about()
{
    QFETCH(QString, code);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, themes);
    auto app = open_app();
    QVERIFY(app);
    app->_change_language(code);
    QMenu* settings = settings_menu(*app);
    QCOMPARE(texts_of(settings), entries);
    // The fourth entry, at index 3, is the separator before About.
    QVERIFY(settings->actions().at(3)->isSeparator());
    QCOMPARE(texts_of(settings->findChild<QMenu*>(u"theme_menu"_s)), themes);
    // A fresh library follows the system, and the entries are exclusive.
    for (int index = 0; index < 3; ++index) {
        // Only System, at index 0, is checked.
        QCOMPARE(theme_entry(*app, index)->isChecked(), index == 0);
        // Each theme action belongs to an exclusive group, so checking one unchecks the others.
        QVERIFY(theme_entry(*app, index)->actionGroup()->isExclusive());
    }
}

void TestApp::about_box_shows_version_data_folder_and_licences()
{
    sorvane::i18n::set_language(u"en"_s);
    auto app = open_app();
    QVERIFY(app);
    // opened_urls_ is cleared so the final compare sees only the URL this test opens.
    opened_urls_.clear();
    // With this object as the handler of "file" URLs, QDesktopServices hands such URLs to
    // open_file_url instead of the desktop. cleanup unsets the handler again.
    QDesktopServices::setUrlHandler(u"file"_s, this, "open_file_url");
    QString text;
    QString title;
    sorvane::testing::set_about_dialog_hook([&](sorvane::AboutDialog& dialog) {
        title = dialog.windowTitle();
        text = dialog.text_label()->text();
        // The data folder is a link; following it opens the folder.
        const qsizetype href = text.indexOf(u"href=\""_s) + 6;
        // Emitting linkActivated stands for a click on the link in the label.
        emit dialog.text_label()->linkActivated(text.mid(href, text.indexOf(u'"', href) - href));
    });
    // About is the last action of the Settings menu.
    QAction* about = settings_menu(*app)->actions().constLast();
    QCOMPARE(about->text(), u"About"_s);
    about->trigger();

    QCOMPARE(title, u"About"_s);
    QVERIFY2(text.contains(u"Version 1.00"_s), qPrintable(text));
    QVERIFY2(text.contains(u"Data folder"_s), qPrintable(text));
    QVERIFY2(text.contains(u"Free software under the MIT License"_s), qPrintable(text));
    // The label shows rich text, so the folder path appears HTML-escaped.
    QVERIFY(text.contains(dir_.path().toHtmlEscaped()));
    for (const QString& library :
         {u"Qt 6"_s, u"LGPL-3.0"_s, u"simdjson"_s, u"Apache-2.0"_s, u"yaml-cpp"_s, u"zlib"_s}) {
        QVERIFY2(text.contains(library), qPrintable(library));
    }
    // Exactly one URL was opened: the data folder, as a local file URL.
    QCOMPARE(opened_urls_, QList<QUrl>{QUrl::fromLocalFile(dir_.path())});
}

// Dark and Light apply to the open window at once, are stored, and hold in the
// menus a language switch rebuilds and in the next window.
void TestApp::theme_menu_switches_the_window_live_and_is_kept()
{
    namespace theme = sorvane::theme;
    // Tests start in the Light scheme that cleanup restores, so the application palette's window
    // colour is the light one. It must differ from the dark one for the compares below to mean
    // anything.
    const QColor light_window = QApplication::palette().color(QPalette::Window);
    const QColor dark_window = theme::dark_palette().color(QPalette::Window);
    QVERIFY(light_window != dark_window);
    auto app = open_app();
    QVERIFY(app);

    // Entry 2 is Dark. Triggering it switches the scheme at once.
    theme_entry(*app, 2)->trigger();
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    // The widgets take the new palette from posted events.
    QTRY_COMPARE(app->palette().color(QPalette::Window), dark_window);
    QTRY_COMPARE(app->category_panel()->tree()->palette().color(QPalette::Base),
                 theme::dark_palette().color(QPalette::Base));
    // The choice is stored in the app settings as well as applied.
    QCOMPARE(sorvane::app_settings::get_theme(), sorvane::app_settings::ThemeChoice::Dark);
    // A language switch rebuilds the menus; the Dark entry must still be checked and System must
    // not.
    app->_change_language(u"en"_s);
    QVERIFY(theme_entry(*app, 2)->isChecked());
    QVERIFY(!theme_entry(*app, 0)->isChecked());

    theme_entry(*app, 1)->trigger();
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    QTRY_COMPARE(app->palette().color(QPalette::Window), light_window);
    // Choosing Light writes "light" to the settings file.
    QVERIFY(read_file(sorvane::config::settings_path()).contains("\"theme\": \"light\""));

    // Dark is chosen, and the window is closed.
    theme_entry(*app, 2)->trigger();
    app.reset();
    // The process is then put back to Light, so only the stored choice can bring Dark back to the
    // next window.
    theme::apply(theme::Scheme::Light);
    app = open_app();
    QVERIFY(app);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    QVERIFY(theme_entry(*app, 2)->isChecked());
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
