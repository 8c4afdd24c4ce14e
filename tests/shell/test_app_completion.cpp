// Tag completion in the assembled window: the pop-up of the prompt fields
// worked with real key events (accepting, closing, the keys it leaves alone,
// the field's undo), the library vocabulary following edits, deletions, undo
// and imports, the settings dialog, a broken tag list in error.log, and the
// lists read without holding up the first paint.
#include "completion/completion_service.h"
#include "library/data_store.h"
#include "panes/completion_popup.h"
#include "panes/completion_settings_dialog.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/config.h"
#include "widgets/dialogs.h"

#include "app_fixture.h"
#include "completion_fixture.h"
#include "test_files.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QInputMethodEvent>
#include <QMenuBar>
#include <QSemaphore>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using completion_fixture::open_ready;
using completion_fixture::rows_of;
using completion_fixture::with_editor_dialog;
using sorvane::App;
using sorvane::CompletionPopup;
using sorvane::PromptTextEdit;
using test_files::read_file;
using test_files::write_file;
namespace completion = sorvane::completion;
namespace dialogs = sorvane::dialogs;

namespace {

// Item i3 of category C: an empty prompt to type into.
PromptTextEdit* empty_prompt(App& app)
{
    // The returned field may be null, which every caller checks before typing.
    return completion_fixture::prompt_of(app, "c", "i3");
}

// Category c: two items that share "blue sky", and an empty one to type into.
const QByteArray kLibrary =
    R"({"categories":[{"id":"c","name":"C","children":[]}],"items":{"c":[)"
    R"json({"id":"i1","title":"one","text":"blue sky, (masterpiece:1.2)","neg":"lowres","note":"","image":""},)json"
    R"({"id":"i2","title":"two","text":"blue sky, cat","neg":"","note":"","image":""},)"
    R"({"id":"i3","title":"three","text":"","neg":"","note":"","image":""}]}})";

// A list in the completion extension's form: name, category, count, aliases.
const QByteArray kTags = "blue_eyes,0,6012345,\"blue_eye,aoi_me\"\n"
                         "blush,0,950,\n"
                         "hatsune_miku,4,120000,miku\n"
                         "highres,5,5000000,\"high_res,hires\"\n"
                         "standing_(pose),0,1500,\n"
                         "ke-ta,1,12345,\n"
                         "vocaloid,3,80000,\n"
                         "猫耳,0,2000,\n";

// Types the text key by key; characters beyond ASCII as keys that carry their text.
void type_text(QWidget* field, const QString& text)
{
    // ASCII characters go through keyClick as Latin-1 keys. Characters such as 猫 cannot, so they
    // are sent as Key_unknown key events carrying the character as their text.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace

// Drives tag completion with real key, mouse and input method events in a window from open_ready
// or open_app. Message boxes are recorded, and the settings and loader hooks are cleared after
// each test.
class TestAppCompletion final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typing_shows_offers_of_lists_and_library_data();
    void typing_shows_offers_of_lists_and_library();
    void accepting_writes_the_tag_data();
    void accepting_writes_the_tag();
    void a_click_accepts_its_row();
    void escape_and_focus_loss_close();
    void keys_with_modifiers_do_what_they_do_without_the_list_data();
    void keys_with_modifiers_do_what_they_do_without_the_list();
    void undo_takes_back_an_accept_in_one_step();
    void no_list_while_an_input_method_composes();
    void editor_dialog_and_tray_offer_too();
    void vocabulary_follows_edits_deletions_undo_and_imports();
    void settings_dialog_writes_settings_and_keeps_other_keys();
    void emphasis_keys_close_the_list_and_use_the_stored_steps();
    void broken_rows_are_logged_once();
    void window_paints_before_lists_and_vocabulary_are_read();
    void a_large_library_is_counted_in_slices();

private:
    // The window over the library with the lists read and the vocabulary counted.
    // The detail pane's prompt field showing the empty item, with the focus.
    // Types into the field after replacing its text; the rows the pop-up then shows.
    QStringList offers_after_typing(PromptTextEdit* field, const QString& before, const QString& typed);

    // dir_ holds the library, its tags folder and error.log. files_ is a separate folder for files
    // brought in by the import.
    QTemporaryDir dir_;
    QTemporaryDir files_;
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;
};

void TestAppCompletion::init()
{
    answer_ = true;
    app_fixture::record_messages(messages_, answer_);
    QVERIFY(app_fixture::use_library(dir_, kLibrary));
    // error.log is removed so the logging test counts only entries of its own run.
    QFile::remove(dir_.filePath(u"error.log"_s));
    // The tags folder is emptied and made again with only danbooru.csv. A broken.csv from an
    // earlier test cannot leak in, and removeRecursively also succeeds when the folder is absent.
    QVERIFY(QDir(dir_.filePath(u"tags"_s)).removeRecursively());
    QVERIFY(QDir().mkpath(sorvane::config::tags_dir()));
    QVERIFY(write_file(QDir(sorvane::config::tags_dir()).filePath(u"danbooru.csv"_s), kTags));
}

void TestAppCompletion::cleanup()
{
    dialogs::testing::set_message_hook({});
    dialogs::testing::set_file_hook({});
    sorvane::set_completion_settings_hook_for_testing({});
    completion::Service::set_loader_hook_for_testing({});
}

QStringList TestAppCompletion::offers_after_typing(PromptTextEdit* field, const QString& before, const QString& typed)
{
    // The pop-up is closed before typing, so the wait below only sees a list opened by this
    // typing.
    field->completion_popup()->close();
    field->setPlainText(before);
    field->moveCursor(QTextCursor::End);
    type_text(field, typed);
    CompletionPopup* popup = field->completion_popup();
    // An empty list is what shows after a second without one.
    if (!QTest::qWaitFor([popup] { return popup->is_open(); }, 1000)) {
        return {};
    }
    return rows_of(*popup);
}

void TestAppCompletion::typing_shows_offers_of_lists_and_library_data()
{
    // A row reads "text | source | count". Counts are shortened: 6012345 shows as 6.0M, 950 as
    // 950, and a library piece's count is the number of items that contain it.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("rows");

    // Prefixes of names, most used first, one offer per tag (blue_eyes has an alias "blue_eye").
    QTest::newRow("prefix of list tags and a library piece")
        << u"blu"_s
        << QStringList{u"blue_eyes | タグリスト | 6.0M"_s, u"blush | タグリスト | 950"_s,
                       u"blue sky | ライブラリ | 2"_s};
    // "high r" matches the alias high_res with the space typed for the underscore. The row shows
    // the alias and the tag it stands for.
    QTest::newRow("alias, underscore typed as space")
        << u"high r"_s << QStringList{u"high_res → highres | タグリスト | 5.0M"_s};
    // The upper-case "AOI" still matches the alias aoi_me of blue_eyes.
    QTest::newRow("case and an alias of another tag")
        << u"AOI"_s << QStringList{u"aoi_me → blue_eyes | タグリスト | 6.0M"_s};
    // 12345 shows as "12k", while 2000 shows as "2.0k" and 120000 as "120k".
    QTest::newRow("counts in thousands")
        << u"ke"_s << QStringList{u"ke-ta | タグリスト | 12k"_s};
    // "mast" matches the library piece "(masterpiece:1.2)" from i1, shown with its brackets and
    // weight.
    QTest::newRow("emphasis of the library matched without brackets")
        << u"mast"_s << QStringList{u"(masterpiece:1.2) | ライブラリ | 1"_s};
    QTest::newRow("Japanese tag") << u"猫"_s << QStringList{u"猫耳 | タグリスト | 2.0k"_s};
    // Only the piece after the last comma, "hats", is matched.
    QTest::newRow("the piece after the last comma")
        << u"cat, hats"_s << QStringList{u"hatsune_miku | タグリスト | 120k"_s};
    QTest::newRow("nothing matches") << u"zzz"_s << QStringList{};
}

void TestAppCompletion::typing_shows_offers_of_lists_and_library()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, rows);
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    QCOMPARE(offers_after_typing(field, {}, typed), rows);
    // The field keeps the focus and the text typed.
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->text(), typed);
    if (!rows.isEmpty()) {
        // Tags of a list carry their category's colour; the library's pieces the text colour.
        const QTreeWidgetItem* first = field->completion_popup()->list()->topLevelItem(0);
        const bool listed = first->text(1) == u"タグリスト"_s;
        QCOMPARE(first->foreground(0).style() != Qt::NoBrush, listed);
    }
}

void TestAppCompletion::accepting_writes_the_tag_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("downs");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursor");

    // The cursor ends after the written text. "blue eyes, " is 11 characters, so the cursor is at
    // 11. In the bracket row, "standing \(pose\), " is 8 + 1 + 2 + 4 + 2 + 2 = 19.
    QTest::newRow("Tab: underscore written as space, comma added")
        << QString() << u"blu"_s << 0 << int(Qt::Key_Tab) << u"blue eyes, "_s << 11;
    QTest::newRow("Down then Enter: the second row")
        << QString() << u"blu"_s << 1 << int(Qt::Key_Return) << u"blush, "_s << 7;
    // "blu" gives three rows, so three Downs wrap back to the first row.
    QTest::newRow("Down past the end wraps to the top")
        << QString() << u"blu"_s << 3 << int(Qt::Key_Enter) << u"blue eyes, "_s << 11;
    QTest::newRow("brackets escaped")
        << QString() << u"stand"_s << 0 << int(Qt::Key_Tab) << u"standing \\(pose\\), "_s << 19;
    // The cursor sits after "cat, " (5) + "hatsune miku" (12) + ", " (2) = 19.
    QTest::newRow("alias hit writes the tag")
        << u"cat, "_s << u"miku"_s << 0 << int(Qt::Key_Tab) << u"cat, hatsune miku, "_s << 19;
    // Only "blue s" after the bracket is replaced. "x\n" (2) + "(" (1) + "blue sky, " (10) puts
    // the cursor at 13.
    QTest::newRow("library piece after an opening bracket on a second line")
        << u"x\n"_s << u"(blue s"_s << 0 << int(Qt::Key_Tab) << u"x\n(blue sky, "_s << 13;
}

void TestAppCompletion::accepting_writes_the_tag()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(int, downs);
    QFETCH(int, key);
    QFETCH(QString, expected);
    QFETCH(int, cursor);
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    QVERIFY(!offers_after_typing(field, before, typed).isEmpty());
    for (int i = 0; i < downs; ++i) {
        QTest::keyClick(field, Qt::Key_Down);
    }
    // The key is kept as an int in the data and cast back to Qt::Key here.
    QTest::keyClick(field, static_cast<Qt::Key>(key));
    QCOMPARE(field->text(), expected);
    QCOMPARE(field->textCursor().position(), cursor);
    QVERIFY(!field->completion_popup()->is_open());
    QCOMPARE(QApplication::focusWidget(), field);
    // The accepted text reaches the item like typed text does.
    QTRY_COMPARE(QString::fromStdString(app->store().get_item("c", "i3")->find("text")->as_string()), expected);
}

void TestAppCompletion::a_click_accepts_its_row()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    // The three rows of "blu" are blue_eyes, blush and the library's "blue sky".
    QCOMPARE(offers_after_typing(field, {}, u"blu"_s).size(), 3);
    QTreeWidget* list = field->completion_popup()->list();
    // visualItemRect is in viewport coordinates, so the click goes to the list's viewport.
    const QPoint third = list->visualItemRect(list->topLevelItem(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(field->text(), u"blue sky, "_s);
    QVERIFY(!field->completion_popup()->is_open());
    QCOMPARE(QApplication::focusWidget(), field);
}

void TestAppCompletion::escape_and_focus_loss_close()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    CompletionPopup* popup = field->completion_popup();

    QVERIFY(!offers_after_typing(field, {}, u"blu"_s).isEmpty());
    // Escape closes the list and leaves the typed text as it was.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!popup->is_open());
    QCOMPARE(field->text(), u"blu"_s);
    // Typing on opens it again and filters.
    QTest::keyClick(field, Qt::Key_S);
    QTRY_COMPARE(rows_of(*popup), QStringList{u"blush | タグリスト | 950"_s});
    // Enter after Esc is a line break again.
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), u"blus\n"_s);

    QVERIFY(!offers_after_typing(field, {}, u"blu"_s).isEmpty());
    // Moving the focus to the negative field closes the list without changing the text.
    app->detail_panel()->neg_view()->setFocus();
    QTRY_VERIFY(!popup->is_open());
    QCOMPARE(field->text(), u"blu"_s);
}

void TestAppCompletion::keys_with_modifiers_do_what_they_do_without_the_list_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    // Rows cover the tray and the prompt with Return or Enter plus Ctrl, Shift or both.
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("tray: Ctrl+Shift+Enter") << true << int(Qt::Key_Return) << (ctrl | shift);
    QTest::newRow("tray: Ctrl+Enter") << true << int(Qt::Key_Return) << ctrl;
    QTest::newRow("tray: Shift+Enter") << true << int(Qt::Key_Return) << shift;
    QTest::newRow("prompt: Ctrl+Enter") << false << int(Qt::Key_Enter) << ctrl;
    QTest::newRow("prompt: Ctrl+Shift+Enter") << false << int(Qt::Key_Return) << (ctrl | shift);
    QTest::newRow("prompt: Shift+Enter") << false << int(Qt::Key_Return) << shift;
}

void TestAppCompletion::keys_with_modifiers_do_what_they_do_without_the_list()
{
    QFETCH(bool, tray);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* prompt = empty_prompt(*app);
    QVERIFY(prompt != nullptr);
    PromptTextEdit* field = tray ? static_cast<PromptTextEdit*>(app->tray()->text()) : prompt;
    field->setFocus();
    // press captures the field and both trays, so an effect the key has on any of them shows up in
    // the compare.
    const auto press = [&] {
        QTest::keyClick(field, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        QApplication::processEvents();
        return QStringList{field->text(), app->tray()->get_text(), app->neg_tray()->get_text()};
    };

    // With completion off, no list opens, and the keys' plain outcome is recorded.
    completion::Settings off = app->completion().settings();
    off.enabled = false;
    app->completion().set_settings(off);
    QVERIFY(offers_after_typing(field, u"cat, "_s, u"blu"_s).isEmpty());
    const QStringList without = press();

    // Completion goes back on and both trays are emptied, so the second run starts like the first
    // but with the list open. Getting the same outcome shows the list lets these keys through, and
    // it closes afterwards.
    off.enabled = true;
    app->completion().set_settings(off);
    app->tray()->set_text({});
    app->neg_tray()->set_text({});
    QVERIFY(!offers_after_typing(field, u"cat, "_s, u"blu"_s).isEmpty());
    QCOMPARE(press(), without);
    QVERIFY(!field->completion_popup()->is_open());
}

void TestAppCompletion::undo_takes_back_an_accept_in_one_step()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    // "stand" gives a list whose first row is "standing_(pose)".
    QVERIFY(!offers_after_typing(field, u"cat, "_s, u"stand"_s).isEmpty());
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(field->text(), u"cat, standing \\(pose\\), "_s);
    // One Ctrl+Z takes the whole accepted text back to "cat, stand", not one character at a time.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field->text(), u"cat, stand"_s);
}

void TestAppCompletion::no_list_while_an_input_method_composes()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field != nullptr);
    CompletionPopup* popup = field->completion_popup();
    QVERIFY(!offers_after_typing(field, {}, u"blu"_s).isEmpty());

    // A preedit of "ね" with no attributes means an input method is composing, and the list closes.
    QInputMethodEvent composing(u"ね"_s, {});
    QApplication::sendEvent(field, &composing);
    QVERIFY(!popup->is_open());
    // A key typed while composing does not open it again.
    QTest::keyClick(field, Qt::Key_A);
    QApplication::processEvents();
    QVERIFY(!popup->is_open());

    // A commit of "猫" into an empty field ends the composition, and the list opens for 猫耳.
    QInputMethodEvent commit;
    commit.setCommitString(u"猫"_s);
    field->setPlainText({});
    QApplication::sendEvent(field, &commit);
    QTRY_COMPARE(rows_of(*popup), QStringList{u"猫耳 | タグリスト | 2.0k"_s});
}

void TestAppCompletion::editor_dialog_and_tray_offer_too()
{
    auto app = open_ready();
    QVERIFY(app);
    QVERIFY(empty_prompt(*app) != nullptr);

    QStringList dialog_rows;
    QString dialog_text;
    bool answered = false;
    with_editor_dialog(*app, [&](sorvane::RegisterDialog* dialog) {
        PromptTextEdit* neg = dialog->neg_field();
        // The dialog gives the focus to its first field once it is active.
        answered = QTest::qWaitFor([neg] {
            neg->setFocus();
            return neg->hasFocus();
        });
        dialog_rows = offers_after_typing(neg, {}, u"low"_s);
        QTest::keyClick(neg, Qt::Key_Tab);
        dialog_text = neg->text();
    });
    QVERIFY(answered);
    // "lowres" comes only from the library's i1 negative; no list tag starts with "low".
    QCOMPARE(dialog_rows, QStringList{u"lowres | ライブラリ | 1"_s});
    QCOMPARE(dialog_text, u"lowres, "_s);

    // The window is made active again after the dialog, so the focus can go to its tray.
    app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    PromptTextEdit* tray = app->neg_tray()->text();
    tray->setFocus();
    QCOMPARE(offers_after_typing(tray, {}, u"vocal"_s), QStringList{u"vocaloid | タグリスト | 80k"_s});
    QTest::keyClick(tray, Qt::Key_Return);
    QCOMPARE(tray->text(), u"vocaloid, "_s);
    // The cursor is at 10, the length of "vocaloid, ".
    QCOMPARE(tray->textCursor().position(), 10);
}

void TestAppCompletion::vocabulary_follows_edits_deletions_undo_and_imports()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* tray = app->tray()->text();
    tray->setFocus();
    const auto offers = [this, tray](const QString& typed) { return offers_after_typing(tray, {}, typed); };
    // "blue sky" counts 2, from items i1 and i2.
    QCOMPARE(offers(u"blue s"_s), QStringList{u"blue sky | ライブラリ | 2"_s});

    // An edit: one item no longer says "blue sky", and says "red sky".
    app->store().edit_item("c", "i1", {{"text", sorvane::json::Value("red sky, (masterpiece:1.2)")}});
    QCOMPARE(offers(u"blue s"_s), QStringList{u"blue sky | ライブラリ | 1"_s});
    QCOMPARE(offers(u"red"_s), QStringList{u"red sky | ライブラリ | 1"_s});
    // A deletion: "cat" and the last "blue sky" go.
    app->store().delete_item("c", "i2");
    QCOMPARE(offers(u"blue s"_s), QStringList{});
    QCOMPARE(offers(u"ca"_s), QStringList{});
    // Undo through the window brings the item back.
    app->undo_last();
    QCOMPARE(offers(u"ca"_s), QStringList{u"cat | ライブラリ | 1"_s});
    QCOMPARE(offers(u"blue s"_s), QStringList{u"blue sky | ライブラリ | 1"_s});

    // An import through File → Import….
    const QString wildcard = QDir(files_.path()).filePath(u"hats.txt"_s);
    QVERIFY(write_file(wildcard, "purple hat\npurple scarf, blue sky\n"));
    // The file hook answers any file request with the file just written.
    dialogs::testing::set_file_hook([wildcard](const dialogs::testing::FileRequest&) { return wildcard; });
    QAction* import = app->menuBar()->findChild<QAction*>(u"import_file_action"_s);
    QVERIFY(import != nullptr);
    import->trigger();
    // i1, i2 and i3 plus one item per line of the imported file give 5.
    QTRY_VERIFY(app->store().item_count() == 5);
    QCOMPARE(offers(u"purp"_s),
             (QStringList{u"purple hat | ライブラリ | 1"_s, u"purple scarf | ライブラリ | 1"_s}));
    // "blue sky" counts 2 again: i2 and the second imported line.
    QCOMPARE(offers(u"blue s"_s), QStringList{u"blue sky | ライブラリ | 2"_s});

    // After all that, the same offers as a vocabulary counted afresh.
    completion::LibraryVocabulary fresh;
    fresh.rebuild(app->store());
    for (const QString& piece : {u"b"_s, u"c"_s, u"p"_s, u"r"_s, u"m"_s, u"l"_s}) {
        const auto kept = app->completion().complete(piece);
        const auto counted = completion::complete(piece, app->completion().lists(), &fresh);
        QCOMPARE(kept.size(), counted.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i].text, counted[i].text);
            QCOMPARE(kept[i].count, counted[i].count);
        }
    }
}

void TestAppCompletion::settings_dialog_writes_settings_and_keeps_other_keys()
{
    // The settings file holds a "future" key that no settings code shown here knows about; it must
    // survive the dialog's save.
    QVERIFY(write_file(sorvane::config::settings_path(), R"({"language":"ja","future":{"x":[1,2]}})"));
    auto app = open_ready();
    QVERIFY(app);
    // Defaults while nothing is stored.
    QCOMPARE(app->completion().settings(), completion::Settings{});

    // The hook sets a minimum length of 3 and turns underscore-to-space off. Returning true stands
    // for OK.
    sorvane::set_completion_settings_hook_for_testing([](sorvane::CompletionSettingsDialog& dialog) {
        dialog.findChild<QSpinBox*>(u"completion_min_length"_s)->setValue(3);
        dialog.findChild<QCheckBox*>(u"completion_underscore"_s)->setChecked(false);
        return true;
    });
    QAction* entry = app->menuBar()->findChild<QAction*>(u"completion_settings_action"_s);
    QVERIFY(entry != nullptr);
    entry->trigger();

    const QByteArray stored = read_file(sorvane::config::settings_path());
    QVERIFY2(stored.contains(R"("future")") && stored.contains(R"("language")"), stored.constData());
    // load_settings reads the file afresh, so matching it proves the values were stored.
    // settings() shows the running service took them too.
    const completion::Settings expected{true, 3, false, true};
    QCOMPARE(completion::load_settings(), expected);
    QCOMPARE(app->completion().settings(), expected);

    // Two characters open nothing now; the third does, and underscores stay.
    PromptTextEdit* tray = app->tray()->text();
    tray->setFocus();
    // Two characters open nothing now; the third one, "u", opens the list.
    QCOMPARE(offers_after_typing(tray, {}, u"bl"_s), QStringList{});
    QTest::keyClick(tray, Qt::Key_U);
    QTRY_VERIFY(tray->completion_popup()->is_open());
    QTest::keyClick(tray, Qt::Key_Tab);
    // With underscore-to-space off, the tag is written with its underscore.
    QCOMPARE(tray->text(), u"blue_eyes, "_s);

    // Cancel changes nothing; a new window reads what was stored.
    sorvane::set_completion_settings_hook_for_testing([](sorvane::CompletionSettingsDialog& dialog) {
        dialog.findChild<QCheckBox*>(u"completion_enabled"_s)->setChecked(false);
        return false;
    });
    entry->trigger();
    QCOMPARE(app->completion().settings(), expected);
    // The settings file is left byte for byte as it was.
    QCOMPARE(read_file(sorvane::config::settings_path()), stored);
}

void TestAppCompletion::emphasis_keys_close_the_list_and_use_the_stored_steps()
{
    QVERIFY(write_file(sorvane::config::settings_path(), R"({"emphasis_step":0.25,"future":true})"));
    auto app = open_ready();
    QVERIFY(app);
    QCOMPARE(app->completion().settings().weight_step, 0.25);
    // The network step was not stored and reads 0.05.
    QCOMPARE(app->completion().settings().network_step, 0.05);

    // With the list open, Ctrl+Up weighs the word being typed and the list
    // closes for good instead of moving its row or following the cursor.
    PromptTextEdit* tray = app->tray()->text();
    tray->setFocus();
    // "blu" is typed after "a, " so the list is open when Ctrl+Up comes.
    QVERIFY(!offers_after_typing(tray, u"a, "_s, u"blu"_s).isEmpty());
    const int row = tray->completion_popup()->list()->currentIndex().row();
    QTest::keyClick(tray, Qt::Key_Up, Qt::ControlModifier);
    // The word being typed is wrapped with a weight of 1.25, one stored step of 0.25 above 1.
    QCOMPARE(tray->text(), u"a, (blu:1.25)"_s);
    QVERIFY(!tray->completion_popup()->is_open());
    // The list is still closed 50 ms later, and its current row did not move.
    QTest::qWait(50);
    QVERIFY(!tray->completion_popup()->is_open());
    QCOMPARE(tray->completion_popup()->list()->currentIndex().row(), row);

    // The dialog shows and stores the steps, other keys kept.
    sorvane::set_completion_settings_hook_for_testing([](sorvane::CompletionSettingsDialog& dialog) {
        auto* weight = dialog.findChild<QDoubleSpinBox*>(u"emphasis_step"_s);
        auto* network = dialog.findChild<QDoubleSpinBox*>(u"emphasis_network_step"_s);
        // The hook refuses unless the dialog shows the stored 0.25 and 0.05. A dialog showing
        // other values would leave the steps unchanged and fail the checks below.
        if (weight == nullptr || network == nullptr || weight->value() != 0.25 || network->value() != 0.05) {
            return false;
        }
        weight->setValue(0.1);
        network->setValue(0.1);
        return true;
    });
    app->menuBar()->findChild<QAction*>(u"completion_settings_action"_s)->trigger();
    QCOMPARE(completion::load_settings().weight_step, 0.1);
    QCOMPARE(completion::load_settings().network_step, 0.1);
    QVERIFY(read_file(sorvane::config::settings_path()).contains(R"("future")"));
    tray->setPlainText(u"<lora:x:0.8>"_s);
    QTextCursor cursor = tray->textCursor();
    // Position 3 puts the cursor inside the "<lora:x:0.8>" network tag.
    cursor.setPosition(3);
    tray->setTextCursor(cursor);
    QTest::keyClick(tray, Qt::Key_Up, Qt::ControlModifier);
    // Ctrl+Up adds the new network step of 0.1, so 0.8 becomes 0.9.
    QCOMPARE(tray->text(), u"<lora:x:0.9>"_s);
}

void TestAppCompletion::broken_rows_are_logged_once()
{
    // Rows 1 and 4 of broken.csv are good; rows 2 and 3 are malformed.
    QVERIFY(write_file(QDir(sorvane::config::tags_dir()).filePath(u"broken.csv"_s),
                       "good_tag,0,10,\n\"broken quote,0,5,\n\xff\xfe,0,1,\nother_good,0,3,\n"));
    auto app = open_ready();
    QVERIFY(app);
    // The good rows of the broken file load with the other list.
    PromptTextEdit* tray = app->tray()->text();
    tray->setFocus();
    QCOMPARE(offers_after_typing(tray, {}, u"good"_s), QStringList{u"good_tag | タグリスト | 10"_s});
    QCOMPARE(offers_after_typing(tray, {}, u"other"_s), QStringList{u"other_good | タグリスト | 3"_s});
    // A language switch rebuilds the window but reads nothing again.
    app->_change_language(u"en"_s);
    app.reset();
    const QString log = QString::fromUtf8(read_file(sorvane::config::error_log_path()));
    // One "Tag lists:" entry names both bad rows by file and row. It says nothing of danbooru.csv,
    // and no message box was shown.
    QCOMPARE(log.count(u"Tag lists:"_s), 1);
    QVERIFY2(log.contains(u"broken.csv:2"_s) && log.contains(u"broken.csv:3"_s), qPrintable(log));
    QVERIFY2(!log.contains(u"danbooru.csv"_s), qPrintable(log));
    QVERIFY(messages_.isEmpty());
}

void TestAppCompletion::window_paints_before_lists_and_vocabulary_are_read()
{
    // The reader waits until the window has painted (or 20 s have passed).
    auto gate = std::make_shared<QSemaphore>();
    completion::Service::set_loader_hook_for_testing([gate] { gate->tryAcquire(1, 20000); });

    // Records the first paint of the window and whether the vocabulary was counted by then.
    struct PaintWatch : QObject {
        bool painted = false;
        bool counted_before = false;
        // The filter looks at the first Paint event of any widget whose window is an App. It
        // records whether the vocabulary was built by then, and returns false so the paint still
        // happens.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            App* window = watched->isWidgetType() ? qobject_cast<App*>(static_cast<QWidget*>(watched)->window())
                                                  : nullptr;
            if (event->type() == QEvent::Paint && window != nullptr && !painted) {
                painted = true;
                counted_before = window->completion().vocabulary_built();
            }
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    auto app = open_app();
    QVERIFY(app);
    QTRY_VERIFY(watch.painted);
    qApp->removeEventFilter(&watch);
    // At the first paint nothing was counted, and the lists are still held back by the gate.
    QVERIFY(!watch.counted_before);
    QVERIFY(!app->completion().lists_loaded());
    gate->release();
    QTRY_VERIFY(app->completion().lists_loaded());
    QTRY_VERIFY(app->completion().vocabulary_built());
    // Once released, the lists load the eight rows of danbooru.csv, and the vocabulary gets built.
    QCOMPARE(app->completion().lists()->tags().size(), std::size_t(8));
}

void TestAppCompletion::a_large_library_is_counted_in_slices()
{
    // 40,000 items: counting them takes far longer than one slice, so the
    // window keeps handling events while the count is under way.
    QByteArray library = R"({"categories":[{"id":"c","name":"C","children":[]},{"id":"d","name":"D","children":[]}],)"
                         R"("items":{"c":[{"id":"e","title":"e","text":"","neg":"","note":"","image":""}],"d":[)";
    // Item i of D says "piece (i mod 500), common tag" with the negative "bad (i mod 7)". That
    // gives 500 pieces and 7 negatives, each shared by many items.
    for (int i = 0; i < 40000; ++i) {
        library += (i == 0 ? "" : ",") + QByteArray(R"({"id":"d)") + QByteArray::number(i) +
                   R"(","title":"t","text":"piece )" + QByteArray::number(i % 500) +
                   R"(, common tag","neg":"bad )" + QByteArray::number(i % 7) + R"(","note":"","image":""})";
    }
    library += "]}}";
    QVERIFY(app_fixture::use_library(dir_, library));
    auto app = open_app();
    QVERIFY(app);
    // The test waits until counting has begun but is not yet finished.
    QTRY_VERIFY_WITH_TIMEOUT(app->completion().vocabulary_counting(), 10000);
    QVERIFY(!app->completion().vocabulary_built());
    // A change while the count is under way is in the offers once it is done.
    app->store().edit_item("c", "e", {{"text", sorvane::json::Value("zebra stripes")}});
    QTRY_VERIFY_WITH_TIMEOUT(app->completion().vocabulary_built(), 60000);
    QVERIFY(!app->completion().vocabulary_counting());

    completion::LibraryVocabulary fresh;
    fresh.rebuild(app->store());
    // "piece 49" matches "piece 49" and "piece 490" to "piece 499". Each prefix must give at least
    // one row, and those rows must match a fresh rebuild's.
    for (const QString& piece : {u"z"_s, u"pie"_s, u"piece 49"_s, u"common"_s, u"bad"_s}) {
        const auto kept = app->completion().complete(piece);
        const auto counted = completion::complete(piece, app->completion().lists(), &fresh);
        QVERIFY(!counted.empty());
        QCOMPARE(kept.size(), counted.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i].text, counted[i].text);
            QCOMPARE(kept[i].count, counted[i].count);
        }
    }
}

QTEST_MAIN(TestAppCompletion)
#include "test_app_completion.moc"
