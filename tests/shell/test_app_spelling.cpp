// Prompt fields that know tag names, in the assembled window: `__` offers
// the library's wildcard names and accepting writes `__path__`; words that
// are no tag are underlined once the lists are read, and the right-click
// menu on one replaces it by a nearby tag (emphasis kept) or ignores it for
// good (settings.json).
#include "completion/completion_service.h"
#include "panes/completion_popup.h"
#include "panes/detail_panel.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "library/json_value.h"
#include "widgets/dialogs.h"
#include "widgets/theme.h"

#include "app_fixture.h"
#include "completion_fixture.h"
#include "test_files.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using completion_fixture::open_ready;
using completion_fixture::rows_of;
using completion_fixture::with_editor_dialog;
using sorvane::App;
using sorvane::PromptTextEdit;
using test_files::write_file;
namespace completion = sorvane::completion;
namespace dialogs = sorvane::dialogs;

namespace {

// Item i3 of category C: an empty prompt to type into.
PromptTextEdit* empty_prompt(App& app)
{
    return completion_fixture::prompt_of(app, "c", "i3");
}

// Category C with a shared phrase and an empty item to type into; Animals
// holds only subcategories (so no file of its own), one name with a space.
const QByteArray kLibrary =
    R"({"categories":[{"id":"c","name":"C","children":[]},)"
    R"({"id":"a","name":"Animals","children":[{"id":"b","name":"big cats","children":[]},)"
    R"json({"id":"s","name":"Sea (birds)","children":[]}]}],"items":{"c":[)json"
    R"({"id":"i1","title":"one","text":"blue sky, glowing runes","neg":"","note":"","image":""},)"
    R"({"id":"i2","title":"two","text":"blue sky","neg":"","note":"","image":""},)"
    R"({"id":"i3","title":"three","text":"","neg":"","note":"","image":""}]}})";

const QByteArray kTags = "blue_eyes,0,6012345,\"blue_eye,aoi_me\"\n"
                         "blush,0,950,\n"
                         "blue_hair,0,3000000,\n"
                         "fate_(series),3,50000,\n";

// The underlined words of the field, as the document holds them.
QStringList underlined(const PromptTextEdit* field)
{
    QStringList words;
    for (QTextBlock block = field->document()->firstBlock(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) {
                words << block.text().mid(range.start, range.length);
            }
        }
    }
    return words;
}

// The formats of the field's first line that cover the first occurrence of `part`, whole.
QList<QTextCharFormat> formats_over(const PromptTextEdit* field, const QString& part)
{
    const QTextBlock block = field->document()->firstBlock();
    const int start = static_cast<int>(block.text().indexOf(part));
    QList<QTextCharFormat> formats;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (start >= 0 && range.start <= start && range.start + range.length >= start + part.size()) {
            formats << range.format;
        }
    }
    return formats;
}

// Right-clicks the first occurrence of `word`; the menu that opens.
QMenu* menu_on(PromptTextEdit* field, const QString& word)
{
    QTextCursor cursor(field->document());
    cursor.setPosition(static_cast<int>(field->toPlainText().indexOf(word) + 1));
    QTest::mouseClick(field->viewport(), Qt::RightButton, {}, field->cursorRect(cursor).center());
    auto* menu = field->findChild<QMenu*>(u"text_field_menu"_s);
    return menu != nullptr && QTest::qWaitFor([menu] { return menu->isVisible(); }) ? menu : nullptr;
}

QStringList entries(const QMenu* menu, const QString& name)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->objectName() == name) {
            texts << action->text();
        }
    }
    return texts;
}

void trigger(QMenu* menu, const QString& name, const QString& text = {})
{
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name && (text.isEmpty() || action->text() == text)) {
            menu->hide();
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable(u"no entry "_s + name + u' ' + text));
}

}  // namespace

class TestAppSpelling final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void two_underscores_offer_wildcard_names();
    void misspelt_words_are_underlined_only_with_lists();
    void the_menu_replaces_a_word_and_keeps_its_emphasis();
    void ignoring_a_word_is_kept_in_settings();
    void the_editor_dialog_colours_marks_and_underlines();

private:

    QTemporaryDir dir_;
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;
};

void TestAppSpelling::init()
{
    app_fixture::record_messages(messages_, answer_);
    QVERIFY(app_fixture::use_library(dir_, kLibrary));
    QFile::remove(sorvane::config::settings_path());
    QVERIFY(QDir(dir_.filePath(u"tags"_s)).removeRecursively());
    QVERIFY(QDir().mkpath(sorvane::config::tags_dir()));
    QVERIFY(write_file(QDir(sorvane::config::tags_dir()).filePath(u"danbooru.csv"_s), kTags));
}

void TestAppSpelling::cleanup()
{
    dialogs::testing::set_message_hook({});
    completion::Service::set_loader_hook_for_testing({});
}

void TestAppSpelling::two_underscores_offer_wildcard_names()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field);
    sorvane::CompletionPopup* popup = field->completion_popup();
    field->setPlainText(u"1girl, "_s);
    field->moveCursor(QTextCursor::End);

    // Every file the export writes, as it names them: Animals has no file.
    QTest::keyClicks(field, u"__"_s);
    QTRY_VERIFY(popup->is_open());
    QCOMPARE(rows_of(*popup), (QStringList{u"__C__ | ワイルドカード | 3"_s, u"__Animals/big_cats__ | ワイルドカード | 0"_s,
                                           u"__Animals/Sea_birds___ | ワイルドカード | 0"_s}));
    // Filtered as the name is typed: a part after '/' first, then anywhere.
    QTest::keyClicks(field, u"bi"_s);
    QTRY_COMPARE(rows_of(*popup), (QStringList{u"__Animals/big_cats__ | ワイルドカード | 0"_s,
                                               u"__Animals/Sea_birds___ | ワイルドカード | 0"_s}));
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->toPlainText(), u"1girl, __Animals/Sea_birds___"_s);
    QCOMPARE(field->textCursor().position(), field->toPlainText().size());
    QVERIFY(!popup->is_open());
    // One undo step takes the name back to what was typed.
    field->undo();
    QCOMPARE(field->toPlainText(), u"1girl, __bi"_s);

    // Inside a name already closed, the whole reference is replaced.
    field->setPlainText(u"__Anim__, blue sky"_s);
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(6);
    field->setTextCursor(cursor);
    QTest::keyClick(field, 'a');
    QTRY_COMPARE(rows_of(*popup).value(0), u"__Animals/big_cats__ | ワイルドカード | 0"_s);
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(field->toPlainText(), u"__Animals/big_cats__, blue sky"_s);

    // After a closed reference the tags come back.
    field->setPlainText(u"__C__, "_s);
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, u"blu"_s);
    QTRY_VERIFY(popup->is_open());
    QCOMPARE(rows_of(*popup).value(0).section(u" | "_s, 1, 1), u"タグリスト"_s);
}

void TestAppSpelling::misspelt_words_are_underlined_only_with_lists()
{
    auto gate = std::make_shared<QSemaphore>();
    completion::Service::set_loader_hook_for_testing([gate] { gate->tryAcquire(1, 20000); });
    auto app = open_app();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field);
    // "blue sky" and "glowing runes" are the library's; "blsh" only this item's own.
    field->setPlainText(u"blue eyes, (blsh:1.2), blue sky, glowing runes,\nAoi_Me, fate \\(sereis\\)"_s);
    QTest::qWait(50);
    QCOMPARE(underlined(field), QStringList{});
    gate->release();
    QTRY_VERIFY(app->completion().spelling() != nullptr);
    QTRY_COMPARE(underlined(field), (QStringList{u"blsh"_s, u"fate \\(sereis\\)"_s}));
    // The negative field and the tray check too.
    PromptTextEdit* neg = app->detail_panel()->neg_view();
    neg->setPlainText(u"lowres, blue eyes"_s);
    QTRY_COMPARE(underlined(neg), QStringList{u"lowres"_s});
}

void TestAppSpelling::the_menu_replaces_a_word_and_keeps_its_emphasis()
{
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field);
    field->setPlainText(u"blue eyes, (blue eyir:1.2), blush"_s);
    QTRY_COMPARE(underlined(field), QStringList{u"blue eyir"_s});

    QMenu* menu = menu_on(field, u"eyir"_s);
    QVERIFY(menu);
    QCOMPARE(entries(menu, u"spelling_suggestion"_s), (QStringList{u"blue eyes"_s, u"blue hair"_s}));
    QCOMPARE(entries(menu, u"spelling_ignore"_s), QStringList{u"この語を無視"_s});
    QVERIFY(!entries(menu, u"copy"_s).isEmpty());
    trigger(menu, u"spelling_suggestion"_s, u"blue hair"_s);
    QCOMPARE(field->toPlainText(), u"blue eyes, (blue hair:1.2), blush"_s);
    QTRY_COMPARE(underlined(field), QStringList{});
    field->undo();
    QCOMPARE(field->toPlainText(), u"blue eyes, (blue eyir:1.2), blush"_s);

    // On a known word the menu holds its own entries only.
    menu = menu_on(field, u"blush"_s);
    QVERIFY(menu);
    QVERIFY(entries(menu, u"spelling_suggestion"_s).isEmpty());
    QVERIFY(entries(menu, u"spelling_ignore"_s).isEmpty());
    menu->hide();

    // A tag with brackets is written as completion writes it (escaped).
    field->setPlainText(u"fate (sereis)"_s);
    menu = menu_on(field, u"sereis"_s);
    QVERIFY(menu);
    trigger(menu, u"spelling_suggestion"_s, u"fate \\(series\\)"_s);
    QCOMPARE(field->toPlainText(), u"fate \\(series\\)"_s);
}

void TestAppSpelling::ignoring_a_word_is_kept_in_settings()
{
    QVERIFY(sorvane::app_settings::set_value("other_key", sorvane::json::Value("kept")));
    auto app = open_ready();
    QVERIFY(app);
    PromptTextEdit* field = empty_prompt(*app);
    QVERIFY(field);
    field->setPlainText(u"zzqx sparkle, blue eyes"_s);
    QTRY_COMPARE(underlined(field), QStringList{u"zzqx sparkle"_s});
    QMenu* menu = menu_on(field, u"sparkle"_s);
    QVERIFY(menu);
    QVERIFY(entries(menu, u"spelling_suggestion"_s).isEmpty());  // no tag near
    trigger(menu, u"spelling_ignore"_s);
    QTRY_COMPARE(underlined(field), QStringList{});
    QCOMPARE(field->toPlainText(), u"zzqx sparkle, blue eyes"_s);

    const sorvane::json::Object stored = sorvane::app_settings::load();
    QCOMPARE(stored.find("other_key")->as_string(), std::string("kept"));
    const sorvane::json::Value* ignored = stored.find("spelling_ignore");
    QVERIFY(ignored != nullptr && ignored->is_array());
    QCOMPARE(ignored->as_array().size(), std::size_t{1});
    QCOMPARE(ignored->as_array()[0].as_string(), std::string("zzqx sparkle"));

    // Read at the next start, compared as tags are: emphasis, case and `_` aside.
    app.reset();
    app = open_ready();
    QVERIFY(app);
    field = empty_prompt(*app);
    QVERIFY(field);
    field->setPlainText(u"(ZZQX_Sparkle:1.1), zzqx"_s);
    QTRY_COMPARE(underlined(field), QStringList{u"zzqx"_s});
}

void TestAppSpelling::the_editor_dialog_colours_marks_and_underlines()
{
    auto app = open_ready();
    QVERIFY(empty_prompt(*app) != nullptr);
    bool checked = false;
    with_editor_dialog(*app, [&](sorvane::RegisterDialog* dialog) {
        for (PromptTextEdit* field : {dialog->text_field(), dialog->neg_field()}) {
            field->setPlainText(u"(blue eyir:1.2), __nope__, __C__"_s);
            // The spelling takes up the prompt highlighter: both kinds of marks, over the colours.
            QVERIFY(QTest::qWaitFor([field] { return underlined(field) == QStringList{u"blue eyir"_s}; }));
            const QList<QTextCharFormat> typo = formats_over(field, u"eyir"_s);
            QCOMPARE(typo.size(), 1);
            QCOMPARE(typo[0].foreground().color(), sorvane::theme::colours().prompt_weight);
            const QList<QTextCharFormat> unknown = formats_over(field, u"__nope__"_s);
            QCOMPARE(unknown.size(), 1);
            QCOMPARE(unknown[0].underlineStyle(), QTextCharFormat::WaveUnderline);
            QCOMPARE(unknown[0].foreground().color(), sorvane::theme::colours().prompt_wildcard);
            const QList<QTextCharFormat> known = formats_over(field, u"__C__"_s);
            QCOMPARE(known.size(), 1);
            QCOMPARE(known[0].underlineStyle(), QTextCharFormat::NoUnderline);
        }
        checked = true;
    });
    QVERIFY(checked);
}

QTEST_MAIN(TestAppSpelling)
#include "test_app_spelling.moc"
