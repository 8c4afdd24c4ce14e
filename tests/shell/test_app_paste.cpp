// Generation data pasted as text in the assembled window: File → New from
// pasted text and Ctrl+Shift+V on the item list make an item from the
// clipboard, as one undo step, saved and selected; text that is not
// generation data becomes a plain item after a question; the detail pane's
// field menus fill the empty fields of the shown item and nothing else.
#include "app_fixture.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/detail_panel.h"
#include "panes/item_list.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "widgets/dialogs.h"
#include "widgets/safe_paste.h"

#include <QAction>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using sorvane::App;
using sorvane::DataStore;
using sorvane::ItemView;
namespace dialogs = sorvane::dialogs;

namespace {

// Categories A (empty) and B; B holds one item with nothing in it (b1) and
// one whose prompt and negative prompt the user wrote (b2).
const QByteArray kLibrary =
    R"({"categories":[{"id":"a","name":"A","children":[]},{"id":"b","name":"B","children":[]}],)"
    R"("items":{"a":[],"b":[)"
    R"({"id":"b1","title":"empty","text":"","neg":"","note":"","image":""},)"
    R"({"id":"b2","title":"mine","text":"own prompt","neg":"own negative","note":"","image":""}]}})";

// Forge's "Copy generation data": a prompt over two lines, a negative prompt
// over two, and settings with quoted values that hold commas.
const QString kForgeSettings =
    u"Steps: 28, Sampler: DPM++ 2M Karras, CFG scale: 7, Seed: 1234567890, Size: 512x768, Model hash: 7f96a1a9ca, "
    u"Model: anything-v5, Clip skip: 2, Lora hashes: \"detail_tweaker: 7c6bad76eb54\", TI hashes: "
    u"\"EasyNegative: c74b4e810b03, bad-hands-5: aa7651be154c\", Version: f2.0.1v1.10.1-previous-313-g8a042934"_s;
// The Forge row expects the prompt to keep its inner line break and stop before "Negative prompt:
// ". The negative runs up to the settings line, and the note is "Forge" followed by that line.
const QString kForge = u"masterpiece, best quality, 1girl, (silver hair:1.2),\nlooking at viewer, "
                       u"<lora:detail_tweaker:0.5>\nNegative prompt: (worst quality, low quality:1.4), "
                       u"EasyNegative,\nbad hands\n"_s +
    kForgeSettings + u'\n';

// An image site's copy: no negative prompt, Windows line breaks, a blank line.
const QString kSiteSettings = u"Steps: 30, CFG scale: 5, Sampler: Euler a, Seed: 3141592, Size: 832x1216, "
                              u"Civitai resources: [{\"type\":\"checkpoint\",\"modelVersionId\":290640}]"_s;
// The Windows breaks and the blank line must not reach the item. The site row expects the first
// line alone as prompt and title, an empty negative prompt, and an "A1111" note.
const QString kSite = u"夕暮れの灯台、劇的な雲、シネマティック\r\n\r\n"_s + kSiteSettings + u"\r\n"_s;

// NovelAI's Comment object, copied as it stands.
const QString kNovelAI =
    uR"({"prompt": "1girl, {best quality}, [[smile]], cherry blossoms", "steps": 28, "height": 1216, "width": 832,)"
    uR"( "scale": 5, "uc": "lowres, bad hands", "seed": 42, "sampler": "k_euler_ancestral"})"_s;
// The note the NovelAI rows expect: the object's keys other than prompt and uc, in their order,
// written as "key: value" and joined by ", ".
const QString kNovelAISettings =
    u"steps: 28, height: 1216, width: 832, scale: 5, seed: 42, sampler: k_euler_ancestral"_s;

QStringList fields_of(const DataStore& store, const std::string& category, const std::string& item)
{
    // Reads in title, prompt, negative, note order, matching the "fields" columns of the data
    // tables.
    const ItemView view(store.get_item(category, item));
    return {view.title(), view.text(), view.neg(), view.note()};
}

// Every item of the category as "title | text | neg | note".
QStringList items_text(const DataStore& store, const std::string& category)
{
    // One joined line per item lets a whole category be compared at once, before and after a
    // command, in the store and in the reloaded file.
    QStringList lines;
    for (const sorvane::json::Value& record : store.get_items(category)) {
        const ItemView item(record);
        lines << QStringList{item.title(), item.text(), item.neg(), item.note()}.join(u" | "_s);
    }
    return lines;
}

// Picks how paste starts the command: the File menu action, or Ctrl+Shift+V on the item list.
enum class Trigger { Menu, Keys };

}  // namespace

// Qt Test calls init before and cleanup after every test function and every data row, so each row
// starts from kLibrary, an empty clipboard and the reply yes.
class TestAppPaste final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void generation_data_becomes_an_item_data();
    void generation_data_becomes_an_item();
    void other_text_becomes_an_item_after_a_question_data();
    void other_text_becomes_an_item_after_a_question();
    void nothing_to_paste_or_nowhere_to_put_it_data();
    void nothing_to_paste_or_nowhere_to_put_it();
    void field_menus_fill_only_empty_fields_data();
    void field_menus_fill_only_empty_fields();
    void fill_says_why_it_changed_nothing_data();
    void fill_says_why_it_changed_nothing();

private:
    // Waits until the window is active, because Qt's keyboard focus and key shortcuts follow the
    // active window. The focus check in paste relies on this.
    std::unique_ptr<App> open_active();
    // The clipboard as the commands read it: `text`, or no data at all for nullopt.
    void set_clipboard(const std::optional<QString>& text);
    void paste(App& app, Trigger trigger);

    QTemporaryDir dir_;
    QList<dialogs::testing::Message> messages_;
    // The reply given to recorded questions. A test sets it before pasting to choose yes or no.
    bool answer_ = true;
    // The data the paste commands get from the clipboard source installed in init. When
    // clipboard_empty_ is set, the source returns nullptr instead, as for a clipboard with no
    // data.
    QMimeData clipboard_;
    bool clipboard_empty_ = false;
};

void TestAppPaste::init()
{
    answer_ = true;
    app_fixture::record_messages(messages_, answer_);
    QVERIFY(app_fixture::use_library(dir_, kLibrary));
    // Each test starts with no clipboard data. The lambda reads the members at call time, so later
    // set_clipboard calls take effect without installing a new source.
    set_clipboard(std::nullopt);
    sorvane::testing::set_clipboard_source(
        [this](QClipboard::Mode) { return clipboard_empty_ ? nullptr : &clipboard_; });
}

void TestAppPaste::cleanup()
{
    dialogs::testing::set_message_hook({});
    // Both hooks capture or point at this fixture, so they are cleared once each test is done.
    sorvane::testing::set_clipboard_source({});
}

std::unique_ptr<App> TestAppPaste::open_active()
{
    std::unique_ptr<App> app = open_app();
    if (app == nullptr) {
        return nullptr;
    }
    app->activateWindow();
    // Returns nullptr if activation times out, leaving the caller's QVERIFY to fail.
    return QTest::qWaitForWindowActive(app.get()) ? std::move(app) : nullptr;
}

void TestAppPaste::set_clipboard(const std::optional<QString>& text)
{
    // Clearing first means text from an earlier call never survives into a later one.
    clipboard_.clear();
    clipboard_empty_ = !text.has_value();
    if (text) {
        clipboard_.setText(*text);
    }
}

void TestAppPaste::paste(App& app, Trigger trigger)
{
    if (trigger == Trigger::Menu) {
        QAction* entry = app.menuBar()->findChild<QAction*>(u"new_from_pasted_text_action"_s);
        // The entry is found by object name. Its label is then checked too, so the user-visible
        // text is part of the test.
        QVERIFY(entry != nullptr);
        QCOMPARE(entry->text(), u"貼り付けから新規登録"_s);
        entry->trigger();
    } else {
        QTreeView* tree = app.item_panel()->tree();
        tree->setFocus();
        // Focus can arrive after setFocus returns, so it is polled before the key click is sent to
        // the tree.
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    }
}

void TestAppPaste::generation_data_becomes_an_item_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QStringList>("fields");  // title, prompt, negative, note
    // Each expected title is the prompt's start within 40 characters, cut at a word break. Forge
    // stops before "(silver", which would reach 41, and drops the trailing comma. NovelAI's "…,
    // cherry" is exactly 40.
    QTest::newRow("Forge infotext, menu")
        << kForge << Trigger::Menu
        << QStringList{
               u"masterpiece, best quality, 1girl"_s,
               u"masterpiece, best quality, 1girl, (silver hair:1.2),\nlooking at viewer, <lora:detail_tweaker:0.5>"_s,
               u"(worst quality, low quality:1.4), EasyNegative,\nbad hands"_s, u"Forge\n"_s + kForgeSettings};
    QTest::newRow("site copy without a negative prompt, Ctrl+Shift+V")
        << kSite << Trigger::Keys
        << QStringList{u"夕暮れの灯台、劇的な雲、シネマティック"_s, u"夕暮れの灯台、劇的な雲、シネマティック"_s,
                       QString(), u"A1111\n"_s + kSiteSettings};
    QTest::newRow("NovelAI JSON, Ctrl+Shift+V")
        << kNovelAI << Trigger::Keys
        << QStringList{u"1girl, {best quality}, [[smile]], cherry"_s,
                       u"1girl, {best quality}, [[smile]], cherry blossoms"_s, u"lowres, bad hands"_s,
                       u"NovelAI\n"_s + kNovelAISettings};
}

void TestAppPaste::generation_data_becomes_an_item()
{
    QFETCH(QString, clipboard);
    QFETCH(Trigger, trigger);
    QFETCH(QStringList, fields);
    set_clipboard(clipboard);
    std::unique_ptr<App> app = open_active();
    QVERIFY(app);
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    DataStore& store = app->store();
    const QStringList before = items_text(store, "b");
    // Counting the snapshots first lets the test require that the paste adds exactly one undo
    // step.
    const std::size_t steps = store.undo_snapshots().size();

    paste(*app, trigger);

    // B held two items, so the pasted one is third, and the first two must be unchanged.
    QCOMPARE(store.get_items("b").size(), std::size_t{3});
    QCOMPARE(items_text(store, "b").mid(0, 2), before);
    const std::string id = ItemView(store.get_items("b")[2]).id();
    QCOMPARE(fields_of(store, "b", id), fields);
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
    QCOMPARE(store.undo_snapshots().size(), steps + 1);
    // The undo label quotes the new item's title.
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(u"貼り付けから「"_s + fields[0] + u"」を登録"_s));
    // The new item is selected in the list and shown in the detail pane.
    QCOMPARE(app->item_panel()->get_selected(), std::optional<sorvane::ItemRef>({"b", id}));
    QCOMPARE(app->detail_panel()->text_view()->toPlainText(), fields[1]);
    // The file holds what the window shows.
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), items_text(store, "b"));

    // Undo must remove the item from both the store and the file.
    app->undo_last();
    QCOMPARE(items_text(store, "b"), before);
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), before);
}

void TestAppPaste::other_text_becomes_an_item_after_a_question_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestAppPaste::other_text_becomes_an_item_after_a_question()
{
    QFETCH(bool, yes);
    // A prompt someone shared without its settings: no settings line, no negative prompt.
    const QString shared = u"best quality, 1girl, standing in a field of sunflowers, straw hat, white dress,\n"
                           u"summer, blue sky"_s;
    set_clipboard(shared);
    // Set before the paste so the recorded question gets this reply.
    answer_ = yes;
    std::unique_ptr<App> app = open_active();
    QVERIFY(app);
    app->category_panel()->select("a");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("a"));
    DataStore& store = app->store();

    paste(*app, Trigger::Keys);

    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Question);
    // The question's default button is yes.
    QCOMPARE(messages_[0].default_answer, dialogs::DefaultAnswer::Yes);
    QVERIFY2(messages_[0].text.startsWith(u"クリップボードのテキストは生成情報ではありません。"_s),
             qPrintable(messages_[0].text));
    if (!yes) {
        // On no, nothing is added and no undo step is left.
        QVERIFY(store.get_items("a").empty());
        QVERIFY(!store.can_undo());
        return;
    }
    // On yes, the title is the first 40 characters ending at "field". The whole text, line break
    // included, is the prompt, and the negative and note are empty.
    QCOMPARE(items_text(store, "a"),
             QStringList{u"best quality, 1girl, standing in a field | "_s + shared + u" |  | "_s});
    QCOMPARE(store.peek_undo_label(),
             std::optional<QString>(u"貼り付けから「best quality, 1girl, standing in a field」を登録"_s));
    QCOMPARE(app->item_panel()->get_selected()->category_id, std::string("a"));
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "a"), items_text(store, "a"));
}

void TestAppPaste::nothing_to_paste_or_nowhere_to_put_it_data()
{
    QTest::addColumn<std::optional<QString>>("clipboard");
    QTest::addColumn<bool>("category");
    QTest::addColumn<QString>("message");
    QTest::newRow("clipboard without data")
        << std::optional<QString>() << true << u"クリップボードにテキストがありません。"_s;
    QTest::newRow("clipboard with white space")
        << std::optional<QString>(u" \n\t"_s) << true << u"クリップボードにテキストがありません。"_s;
    // The clipboard holds valid generation data, so the only thing missing in this row is a shown
    // category.
    QTest::newRow("no category shown") << std::optional<QString>(kForge) << false
                                       << u"先にカテゴリを選択してください"_s;
}

void TestAppPaste::nothing_to_paste_or_nowhere_to_put_it()
{
    QFETCH(std::optional<QString>, clipboard);
    QFETCH(bool, category);
    QFETCH(QString, message);
    set_clipboard(clipboard);
    std::unique_ptr<App> app = open_active();
    QVERIFY(app);
    if (category) {
        app->category_panel()->select("a");
        QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("a"));
    } else {
        // Clearing the tree's selection leaves the item list with no category, which the next two
        // checks confirm.
        app->category_panel()->tree()->clearSelection();
        QTRY_VERIFY(!app->category_panel()->get_selected());
        QVERIFY(!app->item_panel()->current_category());
    }
    DataStore& store = app->store();
    // The file's bytes are kept so the test can prove the refused paste wrote nothing.
    const QByteArray file = test_files::read_file(dir_.filePath(u"prompts.json"_s));

    paste(*app, Trigger::Menu);

    QCOMPARE(messages_.size(), 1);
    // Refusals come as information messages, not questions.
    QCOMPARE(messages_[0].kind, dialogs::Kind::Information);
    QCOMPARE(messages_[0].text, message);
    QVERIFY(store.get_items("a").empty());
    QCOMPARE(store.get_items("b").size(), std::size_t{2});
    QVERIFY(!store.can_undo());
    QCOMPARE(test_files::read_file(dir_.filePath(u"prompts.json"_s)), file);
}

void TestAppPaste::field_menus_fill_only_empty_fields_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("field");  // the field whose menu is used
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("fields");  // title, prompt, negative, note afterwards
    // An empty item takes all three parsed parts, even though the prompt field's menu is the one
    // used.
    QTest::newRow("empty item, prompt menu")
        << u"b1"_s << u"text_view"_s << kForge
        << QStringList{
               u"empty"_s,
               u"masterpiece, best quality, 1girl, (silver hair:1.2),\nlooking at viewer, <lora:detail_tweaker:0.5>"_s,
               u"(worst quality, low quality:1.4), EasyNegative,\nbad hands"_s, u"Forge\n"_s + kForgeSettings};
    // b2's written prompt and negative stay as they are; only its empty note takes the settings.
    // The note field's menu is the one used.
    QTest::newRow("written prompts kept, note menu")
        << u"b2"_s << u"note_view"_s << kNovelAI
        << QStringList{u"mine"_s, u"own prompt"_s, u"own negative"_s, u"NovelAI\n"_s + kNovelAISettings};
    // The negative field's menu fills the prompt and note, and the negative stays empty because
    // the site copy has none.
    QTest::newRow("empty item, site copy, negative menu")
        << u"b1"_s << u"neg_view"_s << kSite
        << QStringList{u"empty"_s, u"夕暮れの灯台、劇的な雲、シネマティック"_s, QString(),
                       u"A1111\n"_s + kSiteSettings};
}

void TestAppPaste::field_menus_fill_only_empty_fields()
{
    QFETCH(QString, item);
    QFETCH(QString, field);
    QFETCH(QString, clipboard);
    QFETCH(QStringList, fields);
    set_clipboard(clipboard);
    std::unique_ptr<App> app = open_active();
    QVERIFY(app);
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    // select returns whether the item was found in the shown list.
    QVERIFY(app->item_panel()->select(item.toStdString()));
    DataStore& store = app->store();
    const std::size_t steps = store.undo_snapshots().size();
    const QStringList before = fields_of(store, "b", item.toStdString());

    // Finds the field by object name, so each row can choose whose context menu to use.
    auto* view = app->detail_panel()->findChild<QPlainTextEdit*>(field);
    QVERIFY(view != nullptr);
    QAction* fill = view->findChild<QAction*>(u"fill_from_pasted_text_action"_s);
    QVERIFY(fill != nullptr);
    QCOMPARE(fill->text(), u"貼り付けで空欄を埋める"_s);
    fill->trigger();

    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.value(0).text));
    QCOMPARE(fields_of(store, "b", item.toStdString()), fields);
    QCOMPARE(store.get_items("b").size(), std::size_t{2});
    // The fill counts as exactly one undo step, with the item's title from before quoted in its
    // label.
    QCOMPARE(store.undo_snapshots().size(), steps + 1);
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(u"貼り付けで「"_s + before[0] + u"」の空欄を埋める"_s));
    // The pane shows the filled fields, and the file holds them.
    QCOMPARE(app->detail_panel()->text_view()->toPlainText(), fields[1]);
    QCOMPARE(app->detail_panel()->neg_view()->toPlainText(), fields[2]);
    QCOMPARE(app->detail_panel()->note_view()->toPlainText(), fields[3]);
    // The file reloaded from disk holds the filled fields.
    QCOMPARE(fields_of(DataStore(dir_.filePath(u"prompts.json"_s)), "b", item.toStdString()), fields);

    // Undo restores the fields in the store and in the note field shown in the pane.
    app->undo_last();
    QCOMPARE(fields_of(store, "b", item.toStdString()), before);
    QCOMPARE(app->detail_panel()->note_view()->toPlainText(), before[3]);
}

void TestAppPaste::fill_says_why_it_changed_nothing_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<std::optional<QString>>("clipboard");
    QTest::addColumn<QString>("message");
    QTest::newRow("not generation data")
        << u"b1"_s << std::optional<QString>(u"just a few words"_s)
        << u"クリップボードのテキストは生成情報ではありません。何も変えませんでした。"_s;
    // b2 gets a note first, so the negative-less data fits nothing.
    QTest::newRow("no empty field it fits")
        << u"b2"_s << std::optional<QString>(kSite)
        << u"貼り付けた生成情報で埋められる空の欄がありません。何も変えませんでした。"_s;
    QTest::newRow("empty clipboard") << u"b1"_s << std::optional<QString>()
                                     << u"クリップボードにテキストがありません。"_s;
}

void TestAppPaste::fill_says_why_it_changed_nothing()
{
    QFETCH(QString, item);
    QFETCH(std::optional<QString>, clipboard);
    QFETCH(QString, message);
    set_clipboard(clipboard);
    std::unique_ptr<App> app = open_active();
    QVERIFY(app);
    DataStore& store = app->store();
    // Gives b2 a note before showing B. The site copy's prompt and note then both meet written
    // fields, and it has no negative to fill.
    store.edit_item("b", "b2", {{"note", sorvane::json::Value("my own note")}});
    app->category_panel()->select("b");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("b"));
    QVERIFY(app->item_panel()->select(item.toStdString()));
    const QStringList before = items_text(store, "b");
    // Counted after the note edit, so only the fill is measured.
    const std::size_t steps = store.undo_snapshots().size();

    // Every row uses the prompt field's menu. The rows differ only in the item and the clipboard.
    app->detail_panel()->text_view()->findChild<QAction*>(u"fill_from_pasted_text_action"_s)->trigger();

    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Information);
    QCOMPARE(messages_[0].text, message);
    // Nothing changed and no undo step was added, whatever the reason given.
    QCOMPARE(items_text(store, "b"), before);
    QCOMPARE(store.undo_snapshots().size(), steps);
}

QTEST_MAIN(TestAppPaste)
#include "test_app_paste.moc"
