// Generated images in the assembled window: images dropped on the item list
// or chosen through File → New from image… become items with the prompts
// they carry, as one undo step; the detail pane shows an image's generation
// data, copies its prompt and puts it into the item; an image dropped on an
// item offers its prompts for the empty fields.
#include "library/data_store.h"
#include "library/record_view.h"
#include "metadata/generation_data.h"
#include "panes/detail_panel.h"
#include "panes/generation_data_view.h"
#include "panes/item_list.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/config.h"
#include "widgets/dialogs.h"

#include "app_fixture.h"
#include "image_builders.h"
#include "test_files.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using app_fixture::drop_files;
using app_fixture::open_app;
using sorvane::App;
using sorvane::DataStore;
using sorvane::ItemView;
using test_files::read_file;
using test_files::write_file;
namespace dialogs = sorvane::dialogs;
namespace metadata = sorvane::metadata;

namespace {

// Drives a fully opened App from the test side. Each slot writes PNGs into files_ or into
// dir_/images, opens the window, acts through drops, menu actions, buttons and dialog hooks, then
// checks the store, the widgets, the recorded messages and a fresh DataStore read from
// dir_/prompts.json. init runs before each slot: it points the app at a new library in dir_ and
// empties files_ and the images folder, so no slot sees another's files. messages_ collects the
// dialogs shown, and answer_ is what recorded questions get as their reply. kCorpus is the folder
// given by the SORVANE_CORPUS_DIR macro.
const QString kCorpus = QStringLiteral(SORVANE_CORPUS_DIR);

// Categories A and B; B holds one item without prompts (b1) and one with
// both (b2), each with the image reference given.
QByteArray library(const QByteArray& b1_image = {}, const QByteArray& b2_image = {})
{
    // The image references are spliced into the JSON text without escaping, so they must hold no
    // quote or backslash. The defaults leave both items with an empty image.
    return R"({"categories":[{"id":"a","name":"A","children":[]},{"id":"b","name":"B","children":[]}],)"
           R"("items":{"a":[],"b":[)"
           R"({"id":"b1","title":"empty","text":"","neg":"","note":"","image":")" + b1_image + R"("},)"
           R"({"id":"b2","title":"full","text":"own prompt","neg":"own negative","note":"","image":")" + b2_image +
           R"("}]}})";
}

// An A1111 parameters text: a prompt over two lines, a negative prompt and the settings line.
const QString kA1111 = u"masterpiece, 1girl,\n笑顔\nNegative prompt: lowres, bad hands\n"
                       u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 512x512, Model: \"any, thing\""_s;

// A PNG as image tools write it: the texts in chunks before the pixels, line breaks kept.
QByteArray png_with(const image_builders::Texts& texts)
{
    // The size and colour are arbitrary. What the tests read back are the text entries, which
    // setText attaches one per key before saving.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    for (const auto& [key, text] : texts) {
        image.setText(key, text);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // An empty QByteArray means the buffer could not open or the save failed. Callers write or
    // compare these bytes as they are.
    return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "png") ? bytes : QByteArray();
}

// A point of the window over the middle of a widget.
QPoint centre_of(App& app, QWidget* widget)
{
    // Maps the widget's centre into App coordinates, which drop_files takes as the drop point. For
    // example, a 200×100 viewport at (10,40) in the window has rect().center() (99,49), giving
    // (109,89).
    return widget->mapTo(&app, widget->rect().center());
}

// Every field of the category's items as "title | text | neg | note", with
// the image reference cut to "images/" or "" so random names compare.
QStringList items_text(const DataStore& store, const std::string& category)
{
    // One line per item, in store order, so an index here matches the same index in
    // store.get_items.
    QStringList lines;
    for (const sorvane::json::Value& record : store.get_items(category)) {
        const ItemView item(record);
        // Copied images get generated names under images/, so only that prefix is kept. Any other
        // reference stays verbatim: "images/x7f.png" becomes "images/" and "" stays "".
        const QString image = item.image().startsWith(u"images/"_s) ? u"images/"_s : item.image();
        // An empty field still leaves its separators, which is why an item with only an image
        // reads "plain |  |  |  | images/".
        lines << QStringList{item.title(), item.text(), item.neg(), item.note(), image}.join(u" | "_s);
    }
    return lines;
}

QString first_corpus_image()
{
    // Takes the first *.png by name, so the same corpus file is chosen on each run.
    const QDir folder(kCorpus + u"/images/comfyui"_s);
    const QStringList names = folder.entryList({u"*.png"_s}, QDir::Files, QDir::Name);
    // An empty kCorpus or a folder with no PNG gives an empty path, which makes the drop test skip
    // instead of fail.
    return kCorpus.isEmpty() || names.isEmpty() ? QString() : folder.filePath(names.first());
}

}  // namespace

// Each private slot is a Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestAppImages final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void images_dropped_on_the_item_list_become_items();
    void images_dropped_elsewhere_attach_to_the_item();
    void menu_command_asks_for_images_data();
    void menu_command_asks_for_images();
    void generation_data_button_follows_the_image();
    void generation_data_button_follows_the_image_data();
    void generation_data_view_copies_and_fills();
    void image_dropped_on_an_item_offers_its_prompts_data();
    void image_dropped_on_an_item_offers_its_prompts();
    void undone_image_copies_are_removed_at_close_data();
    void undone_image_copies_are_removed_at_close();

private:
    QString make_png(const QString& name, const image_builders::Texts& texts);
    std::unique_ptr<App> open_on_b();

    // dir_ holds the app's library, prompts.json and images folder, while files_ holds the
    // originals that are dropped or chosen. This keeps copies and sources in separate folders when
    // they are counted or compared.
    QTemporaryDir dir_;
    QTemporaryDir files_;
    // Both are handed to app_fixture::record_messages in init.
    // image_dropped_on_an_item_offers_its_prompts changes answer_ per row before its drop.
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;
};

void TestAppImages::init()
{
    // Reset before record_messages, so a slot that changed the reply leaves no trace in the next
    // one.
    answer_ = true;
    app_fixture::record_messages(messages_, answer_);
    QVERIFY(app_fixture::use_library(dir_, library()));
    // Removing the images folder makes counts of copies start from only what the slot writes. For
    // example, the four files expected in undone_image_copies_are_removed_at_close are three
    // copies plus older.png.
    QDir(dir_.filePath(u"images"_s)).removeRecursively();
    // The QTemporaryDir members live as long as the test object, so files_ is emptied and
    // recreated in place rather than replaced.
    QVERIFY(QDir(files_.path()).removeRecursively() && QDir().mkpath(files_.path()));
}

void TestAppImages::cleanup()
{
    // Clearing the hooks after each slot ensures that a lambda capturing a slot's locals, such as
    // requests or chosen, is not called after those locals are gone.
    dialogs::testing::set_message_hook({});
    dialogs::testing::set_file_hook({});
}

QString TestAppImages::make_png(const QString& name, const image_builders::Texts& texts)
{
    // Returns an empty path when the write fails, so callers can QVERIFY on isEmpty.
    const QString path = files_.filePath(name);
    return write_file(path, png_with(texts)) ? path : QString();
}

std::unique_ptr<App> TestAppImages::open_on_b()
{
    // Selecting B puts b1 and b2 into the item list. A null app is returned untouched for the
    // caller's QVERIFY.
    std::unique_ptr<App> app = open_app();
    if (app) {
        app->category_panel()->select("b");
    }
    return app;
}

void TestAppImages::images_dropped_on_the_item_list_become_items()
{
    // Needs one real ComfyUI-written image from the corpus; without it the slot skips.
    const QString comfy = first_corpus_image();
    if (comfy.isEmpty()) {
        QSKIP("the shared ComfyUI images are not here");
    }
    // The expected ComfyUI item is built from this reader's own result. The drop is therefore
    // checked against read_generation_data's fields rather than against fixed corpus values.
    const metadata::ReadResult comfy_data = metadata::read_generation_data(comfy);
    QCOMPARE(comfy_data.status, metadata::ReadStatus::Ok);
    QVERIFY(!comfy_data.data.prompt.isEmpty());
    // The space and inner dot in the name check that the title is the complete base name:
    // "portrait v2.final.png" becomes "portrait v2.final".
    const QString a1111 = make_png(u"portrait v2.final.png"_s, {{u"parameters"_s, kA1111}});
    // Only a Title text, which carries no generation data, so this file yields the one item with
    // just an image.
    const QString plain = make_png(u"plain.png"_s, {{u"Title"_s, u"nothing to read"_s}});
    QVERIFY(!a1111.isEmpty() && !plain.isEmpty());
    // New items follow this order, and the copy loop below pairs dropped[i] with item 2 + i.
    const QStringList dropped{a1111, comfy, plain};

    std::unique_ptr<App> app = open_on_b();
    QVERIFY(app);
    DataStore& store = app->store();
    const QStringList before = items_text(store, "b");
    // Baseline count of undo snapshots, so the import can be shown to add exactly one.
    const std::size_t steps = store.undo_snapshots().size();

    drop_files(*app, dropped, centre_of(*app, app->item_panel()->tree()->viewport()));
    // QTRY_COMPARE runs the event loop until the two existing items and the three new ones are
    // present.
    QTRY_COMPARE(store.get_items("b").size(), std::size_t{5});

    const QStringList items = items_text(store, "b");
    // The existing items stay unchanged and stay first; the imports are appended after them.
    QCOMPARE(items.mid(0, 2), before);
    // The prompt keeps its line break. The note starts with the source name, and the settings
    // follow on the next line.
    QVERIFY2(items[2].startsWith(u"portrait v2.final | masterpiece, 1girl,\n笑顔 | lowres, bad hands | A1111\n"_s),
             qPrintable(items[2]));
    for (const QString& setting : {u"Steps: 20"_s, u"Seed: 42"_s, u"Size: 512x512"_s}) {
        QVERIFY2(items[2].contains(setting), qPrintable(items[2]));
    }
    const metadata::GenerationData& comfy_read = comfy_data.data;
    // The note is the bare source name when the reader found no settings; otherwise the settings
    // follow after a line break.
    const QString comfy_note = comfy_read.settings.isEmpty() ? u"ComfyUI"_s : u"ComfyUI\n"_s + comfy_read.settings;
    QCOMPARE(items[3], QStringList({QFileInfo(comfy).completeBaseName(), comfy_read.prompt, comfy_read.negative,
                                    comfy_note, u"images/"_s})
                           .join(u" | "_s));
    // An image without data still becomes an item, titled by its base name, with empty fields and
    // an image reference.
    QCOMPARE(items[4], u"plain |  |  |  | images/"_s);

    // Each image was copied into the images folder under a name of its own.
    for (int i = 0; i < 3; ++i) {
        const ItemView item(store.get_items("b")[std::size_t(2 + i)]);
        // Image references are relative to the library folder dir_.
        const QString copy = dir_.filePath(item.image());
        QVERIFY2(QFileInfo(copy).isFile(), qPrintable(copy));
        // Each copy matches its original byte for byte, in drop order.
        QCOMPARE(read_file(copy), read_file(dropped[i]));
    }

    // One step, one summary naming the image without data.
    QCOMPARE(store.undo_snapshots().size(), steps + 1);
    // A single undo label covers all three images, with the count of 3 in it.
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(u"画像から 3 件を登録"_s));
    // A single Information summary for the drop. It counts 2 images with data and 1 without, and
    // names plain.png.
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Information);
    QCOMPARE(messages_[0].text, u"画像から 3 件のアイテムを登録しました。\n\n生成情報あり: 2 件\n\n"
                                u"生成情報なし（画像だけを登録）: 1 件\n  plain.png"_s);
    // The last new item, the fifth in B, ends up selected.
    QCOMPARE(app->item_panel()->get_selected(), std::optional<sorvane::ItemRef>({"b", ItemView(store.get_items("b")[4]).id()}));

    // The file holds what the window shows.
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), items);

    // Undoing the one step takes all three items out both in memory and in the saved file.
    app->undo_last();
    QCOMPARE(items_text(store, "b"), before);
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), before);
}

void TestAppImages::images_dropped_elsewhere_attach_to_the_item()
{
    // The second file has no texts. Only the first dropped file is expected to become b2's image.
    const QString a1111 = make_png(u"one.png"_s, {{u"parameters"_s, kA1111}});
    const QString other = make_png(u"two.png"_s, {});
    std::unique_ptr<App> app = open_on_b();
    QVERIFY(app);
    QVERIFY(app->item_panel()->select("b2"));
    DataStore& store = app->store();

    // Over the category tree an image is not imported: it goes to the item shown, as before.
    drop_files(*app, {a1111, other}, centre_of(*app, app->category_panel()->tree()->viewport()));
    // QTRY_VERIFY waits for the attach to reach the store.
    QTRY_VERIFY(!ItemView(store.get_item("b", "b2")).image().isEmpty());
    // Compared by bytes with one.png, the first of the two files dropped.
    QCOMPARE(read_file(dir_.filePath(ItemView(store.get_item("b", "b2")).image())), read_file(a1111));
    // A drop over the category tree adds no items to B or to A.
    QCOMPARE(store.get_items("b").size(), std::size_t{2});
    QCOMPARE(store.get_items("a").size(), std::size_t{0});
    // No summary or question, because attaching is not an import.
    QVERIFY(messages_.isEmpty());
}

void TestAppImages::menu_command_asks_for_images_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("two images chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestAppImages::menu_command_asks_for_images()
{
    QFETCH(bool, choose);
    const QString a1111 = make_png(u"chosen.png"_s, {{u"parameters"_s, kA1111}});
    // A non-image chosen along with the image; it is to be skipped and named in the summary.
    const QString notes = files_.filePath(u"notes.txt"_s);
    QVERIFY(write_file(notes, "words"));
    std::unique_ptr<App> app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    DataStore& store = app->store();

    QList<dialogs::testing::FileRequest> requests;
    // The file hook records each request. It answers with newline-joined paths, or with an empty
    // string, which the app treats as a cancelled dialog.
    dialogs::testing::set_file_hook([&](const dialogs::testing::FileRequest& request) {
        requests << request;
        return choose ? a1111 + u'\n' + notes : QString();
    });
    // The action is found by its object name in the menu bar, not by its visible text.
    QAction* entry = app->menuBar()->findChild<QAction*>(u"new_from_image_action"_s);
    QVERIFY(entry != nullptr);
    QCOMPARE(entry->text(), u"画像から新規登録…"_s);
    entry->trigger();

    QCOMPARE(requests.size(), 1);
    // The request allows several files and is not a save dialog.
    QVERIFY(requests[0].several && !requests[0].save);
    // The first filter offered includes *.png.
    QVERIFY(requests[0].filters.value(0).contains(u"*.png"_s));
    if (!choose) {
        // A cancelled dialog adds nothing, leaves no undo step and shows no message.
        QVERIFY(store.get_items("a").empty());
        QVERIFY(!store.can_undo());
        QVERIFY(messages_.isEmpty());
        return;
    }
    QCOMPARE(store.get_items("a").size(), std::size_t{1});
    // Title "chosen" is the base name of chosen.png; the fields come from kA1111.
    QVERIFY(items_text(store, "a").value(0).startsWith(u"chosen | masterpiece, 1girl,\n笑顔 | lowres, bad hands | A1111\n"_s));
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(u"画像から 1 件を登録"_s));
    QCOMPARE(messages_.size(), 1);
    // The summary counts one image with data and names notes.txt as skipped because it is not an
    // image.
    QCOMPARE(messages_[0].text, u"画像から 1 件のアイテムを登録しました。\n\n生成情報あり: 1 件\n\n"
                                u"画像ではないため読み飛ばしたファイル: 1 件\n  notes.txt"_s);
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "a"), items_text(store, "a"));
}

void TestAppImages::generation_data_button_follows_the_image_data()
{
    // Four rows: no reference, an image without data, an image with data, and a reference to a
    // file that was never written.
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no image") << QString() << false;
    QTest::newRow("image without data") << u"plain"_s << false;
    QTest::newRow("image with data") << u"a1111"_s << true;
    QTest::newRow("missing image file") << u"missing"_s << false;
}

void TestAppImages::generation_data_button_follows_the_image()
{
    QFETCH(QString, image);
    QFETCH(bool, enabled);
    // Both images are written into the library folder first, so the reference set just below can
    // point at them.
    QVERIFY(QDir().mkpath(dir_.filePath(u"images"_s)));
    QVERIFY(write_file(dir_.filePath(u"images/a1111.png"_s), png_with({{u"parameters"_s, kA1111}})));
    QVERIFY(write_file(dir_.filePath(u"images/plain.png"_s), png_with({})));
    // The reference is "images/<name>.png". The "missing" row names a file that does not exist.
    const QByteArray reference = image.isEmpty() ? QByteArray() : "images/" + image.toUtf8() + ".png";
    // Replaces the library that init set, giving only b1 this reference; b2 keeps an empty image.
    QVERIFY(app_fixture::use_library(dir_, library(reference)));
    std::unique_ptr<App> app = open_on_b();
    QVERIFY(app);
    sorvane::DetailPanel* detail = app->detail_panel();
    // The button starts disabled while no item is selected.
    QVERIFY(!detail->generation_data_button()->isEnabled());
    QVERIFY(app->item_panel()->select("b1"));
    // The button is enabled, and data is shown, only in the row whose image exists and carries
    // data.
    QCOMPARE(detail->generation_data_button()->isEnabled(), enabled);
    QCOMPARE(detail->shown_generation_data().has_value(), enabled);
    // Another item without an image turns it off again.
    QVERIFY(app->item_panel()->select("b2"));
    // b2 has no image in any row, so selecting it disables the button again.
    QVERIFY(!detail->generation_data_button()->isEnabled());
}

void TestAppImages::generation_data_view_copies_and_fills()
{
    QVERIFY(QDir().mkpath(dir_.filePath(u"images"_s)));
    QVERIFY(write_file(dir_.filePath(u"images/a1111.png"_s), png_with({{u"parameters"_s, kA1111}})));
    // b2 already has its own prompt and negative; the fill step below overwrites them.
    QVERIFY(app_fixture::use_library(dir_, library({}, "images/a1111.png")));
    std::unique_ptr<App> app = open_on_b();
    QVERIFY(app);
    QVERIFY(app->item_panel()->select("b2"));
    sorvane::DetailPanel* detail = app->detail_panel();
    QVERIFY(detail->generation_data_button()->isEnabled());
    QTest::mouseClick(detail->generation_data_button(), Qt::LeftButton);
    sorvane::GenerationDataView* view = detail->generation_data_view();
    QVERIFY(view != nullptr);
    // QTRY_VERIFY gives the view time to appear after the click.
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(view->prompt_view()->toPlainText(), u"masterpiece, 1girl,\n笑顔"_s);
    QCOMPARE(view->negative_view()->toPlainText(), u"lowres, bad hands"_s);
    QVERIFY(view->settings_view()->toPlainText().startsWith(u"Steps: 20, "_s));
    QVERIFY(view->prompt_view()->isReadOnly() && view->negative_view()->isReadOnly() && view->settings_view()->isReadOnly());

    // Seeding the clipboard with other text shows that the copy actually replaced it.
    QApplication::clipboard()->setText(u"before"_s);
    QTest::mouseClick(view->copy_button(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), u"masterpiece, 1girl,\n笑顔"_s);
    // Copying changes no data, so no undo step is recorded.
    QVERIFY(!app->store().can_undo());

    // Unlike the drop offer, this fill replaces fields that already hold text.
    QTest::mouseClick(view->fill_button(), Qt::LeftButton);
    DataStore& store = app->store();
    QCOMPARE(ItemView(store.get_item("b", "b2")).text(), u"masterpiece, 1girl,\n笑顔"_s);
    QCOMPARE(ItemView(store.get_item("b", "b2")).neg(), u"lowres, bad hands"_s);
    QCOMPARE(detail->text_view()->toPlainText(), u"masterpiece, 1girl,\n笑顔"_s);
    QCOMPARE(detail->neg_view()->toPlainText(), u"lowres, bad hands"_s);
    // The fill is a single undo step, and the saved file matches it.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), items_text(store, "b"));

    // Undo restores b2's own text and negative.
    app->undo_last();
    QCOMPARE(ItemView(store.get_item("b", "b2")).text(), u"own prompt"_s);
    QCOMPARE(ItemView(store.get_item("b", "b2")).neg(), u"own negative"_s);
}

void TestAppImages::image_dropped_on_an_item_offers_its_prompts_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("with_data");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("neg");

    // Four cases. An item with empty fields is asked and filled only on yes. Filled fields or an
    // image without data are not asked at all.
    QTest::newRow("empty fields, yes") << u"b1"_s << true << true << true << u"masterpiece, 1girl,\n笑顔"_s
                                       << u"lowres, bad hands"_s;
    QTest::newRow("empty fields, no") << u"b1"_s << true << false << true << QString() << QString();
    QTest::newRow("filled fields") << u"b2"_s << true << true << false << u"own prompt"_s << u"own negative"_s;
    QTest::newRow("image without data") << u"b1"_s << false << true << false << QString() << QString();
}

void TestAppImages::image_dropped_on_an_item_offers_its_prompts()
{
    QFETCH(QString, item);
    QFETCH(bool, with_data);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(QString, text);
    QFETCH(QString, neg);
    // Set before the drop, so the recorded question receives this row's reply.
    answer_ = answer;
    const QString image = make_png(u"dropped.png"_s, with_data ? image_builders::Texts{{u"parameters"_s, kA1111}}
                                                               : image_builders::Texts{});
    std::unique_ptr<App> app = open_on_b();
    QVERIFY(app);
    const std::string id = item.toStdString();
    QVERIFY(app->item_panel()->select(id));
    sorvane::DetailPanel* detail = app->detail_panel();
    QWidget* preview = detail->preview_box();
    // The point is in DetailPanel coordinates, because the drop is sent to the panel rather than
    // to the window.
    drop_files(*detail, {image}, preview->mapTo(detail, preview->rect().center()));

    DataStore& store = app->store();
    // The item is read back after the drop. The image is attached whatever the answer was.
    const ItemView shown(store.get_item("b", id));
    const QString attached = shown.image();
    QCOMPARE(read_file(dir_.filePath(attached)), read_file(image));
    // One Question when the item was asked, none otherwise.
    QCOMPARE(messages_.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(messages_[0].kind, dialogs::Kind::Question);
        // The question names the source of the prompts it found.
        QVERIFY2(messages_[0].text.contains(u"A1111"_s), qPrintable(messages_[0].text));
    }
    QCOMPARE(shown.text(), text);
    QCOMPARE(shown.neg(), neg);
    // The text fields on screen show what the store holds.
    QCOMPARE(detail->text_view()->toPlainText(), text);
    QCOMPARE(detail->neg_view()->toPlainText(), neg);
    // The fill is a step of its own after the attach: undoing it keeps the image.
    const bool filled = asked && answer;
    // Attaching is one step and filling is a second one, so the count is 2 only when the prompts
    // were taken.
    QCOMPARE(store.undo_snapshots().size(), std::size_t(filled ? 2 : 1));
    QCOMPARE(items_text(DataStore(dir_.filePath(u"prompts.json"_s)), "b"), items_text(store, "b"));
    if (filled) {
        app->undo_last();
        // Undoing the fill empties the text again but keeps the attached image reference.
        QCOMPARE(ItemView(store.get_item("b", id)).text(), QString());
        QCOMPARE(ItemView(store.get_item("b", id)).image(), attached);
    }
}

void TestAppImages::undone_image_copies_are_removed_at_close_data()
{
    QTest::addColumn<bool>("undo");
    QTest::addColumn<int>("kept");  // copies left in images/ after the close
    QTest::newRow("undone: the copies go") << true << 0;
    // Without undo, the three copies made by the menu import remain.
    QTest::newRow("kept: the copies stay") << false << 3;
}

void TestAppImages::undone_image_copies_are_removed_at_close()
{
    QFETCH(bool, undo);
    QFETCH(int, kept);
    QStringList chosen;
    for (int i = 0; i < 3; ++i) {
        chosen << make_png(u"shot%1.png"_s.arg(i), {{u"parameters"_s, kA1111}});
    }
    // A file that was in the folder before the session, used by no item: not this session's to remove.
    QVERIFY(QDir().mkpath(dir_.filePath(u"images"_s)));
    // Written before the app opens; the test expects it to survive the close in both rows.
    QVERIFY(write_file(dir_.filePath(u"images/older.png"_s), png_with({})));
    std::unique_ptr<App> app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    dialogs::testing::set_file_hook([&](const dialogs::testing::FileRequest&) { return chosen.join(u'\n'); });
    // The hook answers with the three paths joined by newlines, so one action imports all three.
    app->menuBar()->findChild<QAction*>(u"new_from_image_action"_s)->trigger();
    const QDir images(dir_.filePath(u"images"_s));
    // Three copies plus older.png.
    QCOMPARE(images.entryList(QDir::Files).size(), 4);
    if (undo) {
        // Undoes through the store, leaving the three copies on disk with no item referring to
        // them.
        app->store().undo();
        QVERIFY(app->store().get_items("a").empty());
    }
    // The close-time save is where the test expects copies that no item uses to be removed.
    app->save_for_close();

    QStringList left = images.entryList(QDir::Files);
    // removeOne fails the test if older.png was deleted; the files left after it are the copies.
    QVERIFY(left.removeOne(u"older.png"_s));
    QCOMPARE(left.size(), kept);
    for (const QString& name : std::as_const(left)) {
        // Each copy still on disk is referenced by exactly one item.
        QCOMPARE(app->store().count_image_refs((u"images/"_s + name).toStdString()), std::size_t{1});
    }
}

// QTEST_MAIN builds the QApplication and runs the slots, pairing each with its _data rows.
QTEST_MAIN(TestAppImages)
#include "test_app_images.moc"
