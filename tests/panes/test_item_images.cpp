// Images of items: a file that does not decode is refused before anything is
// copied, whether it is dropped, chosen or made into new items; the file
// dialog refuses what a drop refuses; a very large picture shows, scaled; and
// a category that shows no item empties the detail pane, preview included.
#include "app_fixture.h"
#include "image_builders.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/category_tree.h"
#include "panes/detail_panel.h"
#include "panes/image_decoding.h"
#include "panes/image_items.h"
#include "panes/item_list.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/config.h"
#include "test_files.h"
#include "widgets/dialogs.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
using sorvane::DetailPanel;
using test_files::write_file;
namespace dialogs = sorvane::dialogs;

namespace {

const QString kCorpus = QStringLiteral(SORVANE_CORPUS_DIR);

// How a file reaches an item.
enum class Route { Drop, Choose, NewItems };

const QString kExtensions = u".bmp, .gif, .jpeg, .jpg, .png, .tiff, .webp"_s;

// A PNG written by Qt: noisy, so its image data fills most of the file.
QByteArray whole_png()
{
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x + y * 53) % 256));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A real image from the shared data cut in half (a download that stopped);
// a PNG of this test's own where the shared data is missing.
QByteArray png_cut_in_half()
{
    const QByteArray real = test_files::read_file(kCorpus + u"/images/comfyui/lora_lora_multiple.png"_s);
    const QByteArray whole = real.isEmpty() ? whole_png() : real;
    return whole.left(whole.size() / 2);
}

// A library with category C holding item A, in a folder of its own, and the detail pane on it.
struct Fixture {
    QTemporaryDir dir;
    QTemporaryDir sources;
    const bool app_dir_set = [this] {
        sorvane::config::set_app_dir_for_testing(dir.path());
        return QDir(dir.path()).mkpath(u"images"_s);
    }();
    DataStore ds{dir.filePath(u"prompts.json"_s)};
    std::string cat = ds.add_parent_category("C");
    std::string a = ds.add_item(cat, "A", "alpha");
    QList<dialogs::testing::Message> messages;
    QString chosen;
    std::unique_ptr<DetailPanel> panel;

    Fixture()
    {
        dialogs::testing::set_message_hook([this](const dialogs::testing::Message& m) {
            messages << m;
            return true;
        });
        dialogs::testing::set_file_hook([this](const dialogs::testing::FileRequest&) { return chosen; });
        panel = std::make_unique<DetailPanel>(
            nullptr, ds, [this] { return std::optional<std::string>(cat); });
        panel->set_item(cat, a);
    }
    ~Fixture()
    {
        dialogs::testing::set_message_hook({});
        dialogs::testing::set_file_hook({});
    }
    Q_DISABLE_COPY_MOVE(Fixture)

    QStringList copies() const { return QDir(dir.filePath(u"images"_s)).entryList(QDir::Files); }
    QString image_of(const std::string& item) const { return sorvane::ItemView(ds.get_item(cat, item)).image(); }
};

}  // namespace

class TestItemImages final : public QObject {
    Q_OBJECT

private slots:
    void files_that_cannot_be_attached_are_refused_data();
    void files_that_cannot_be_attached_are_refused();
    void a_very_large_picture_shows_scaled();
    void new_items_say_why_an_image_has_no_data();
    void a_category_showing_no_item_empties_the_detail_pane_data();
    void a_category_showing_no_item_empties_the_detail_pane();
};

void TestItemImages::files_that_cannot_be_attached_are_refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("title");  // of the box; "" when the file is attached without one
    QTest::addColumn<QStringList>("parts");  // parts of the box's text; "<path>" is the file's path

    const QByteArray signature("\x89PNG\r\n\x1A\n\0\0", 10);
    const QString failed = u"画像の登録に失敗しました"_s;
    const QString summary = u"画像から新規登録"_s;
    const QString unreadable = u"画像として読み込めません"_s;
    struct Broken {
        const char* row;
        QString name;
        QByteArray bytes;
    };
    for (const Broken& broken : {Broken{"PNG signature alone", u"signature.png"_s, signature},
                                 Broken{"PNG cut in half", u"half.png"_s, png_cut_in_half()}}) {
        // Named, with the reason, and nothing copied.
        const QStringList named{unreadable + u"（"_s, u"）: <path>"_s};
        QTest::addRow("%s, dropped", broken.row) << broken.name << broken.bytes << Route::Drop << failed << named;
        QTest::addRow("%s, chosen", broken.row) << broken.name << broken.bytes << Route::Choose << failed << named;
        QTest::addRow("%s, as a new item", broken.row)
            << broken.name << broken.bytes << Route::NewItems << summary
            << QStringList{u"読めなかったファイル 1 件:\n  "_s + broken.name + u": "_s + unreadable};
    }
    // The file dialog's "All files" lets anything be picked; the checks of a drop apply.
    const QStringList choose_an_image{u"画像ファイルを選択してください。\n対応形式: "_s + kExtensions};
    QTest::newRow("Markdown chosen") << u"notes.md"_s << QByteArray("# notes\n") << Route::Choose
                                     << u"非対応のファイル形式"_s << choose_an_image;
    QTest::newRow("YAML chosen") << u"wildcards.yaml"_s << QByteArray("a: [b]\n") << Route::Choose
                                 << u"非対応のファイル形式"_s << choose_an_image;
    QTest::newRow("PNG without extension chosen")
        << u"picture"_s << whole_png() << Route::Choose << u"非対応のファイル形式"_s << choose_an_image;
    QTest::newRow("whole PNG dropped") << u"whole.png"_s << whole_png() << Route::Drop << QString() << QStringList();
    QTest::newRow("whole PNG chosen") << u"whole.png"_s << whole_png() << Route::Choose << QString() << QStringList();
    QTest::newRow("whole PNG as a new item") << u"whole.png"_s << whole_png() << Route::NewItems << summary
                                             << QStringList{u"画像から 1 件のアイテムを登録しました。"_s};
}

void TestItemImages::files_that_cannot_be_attached_are_refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(Route, route);
    QFETCH(QString, title);
    QFETCH(QStringList, parts);
    Fixture f;
    const QString path = f.sources.filePath(name);
    QVERIFY(write_file(path, bytes));
    parts.replaceInStrings(u"<path>"_s, path);
    const std::size_t steps = f.ds.undo_snapshots().size();
    const std::size_t items = f.ds.get_items(f.cat).size();

    if (route == Route::Drop) {
        f.panel->_on_image_drop({path});
    } else if (route == Route::Choose) {
        f.chosen = path;
        f.panel->choose_image();
    } else {
        sorvane::image_items::add_from_images(nullptr, f.ds, f.cat, {path});
    }

    const bool attached = title.isEmpty() || parts.value(0).startsWith(u"画像から 1 件"_s);
    QCOMPARE(f.messages.size(), title.isEmpty() ? 0 : 1);
    for (const QString& part : parts) {
        QCOMPARE(f.messages[0].title, title);
        QVERIFY2(f.messages[0].text.contains(part), qPrintable(f.messages[0].text));
    }
    QCOMPARE(f.copies().size(), attached ? 1 : 0);
    QCOMPARE(f.ds.undo_snapshots().size(), steps + (attached ? 1 : 0));
    if (route == Route::NewItems) {
        QCOMPARE(f.ds.get_items(f.cat).size(), items + (attached ? 1 : 0));
        return;
    }
    QCOMPARE(f.image_of(f.a).isEmpty(), !attached);
    QCOMPARE(f.panel->image_label()->text(), attached ? QString() : u"(画像なし)"_s);
}

void TestItemImages::a_very_large_picture_shows_scaled()
{
    Fixture f;
    const int limit = QImageReader::allocationLimit();
    // 12,000 x 12,000 grey: 137 MiB decoded, more than Qt reads by default.
    const QString path = f.sources.filePath(u"huge.png"_s);
    QVERIFY(write_file(path, image_builders::grey_png(12000, 12000)));
    QCOMPARE(QImageReader(path).size(), QSize(12000, 12000));

    // It passes the check before copying, and the preview (not laid out yet: 480 x 480) shows it.
    QCOMPARE(sorvane::image_decoding::decoding_problem(path), std::nullopt);
    f.panel->_on_image_drop({path});
    QCOMPARE(f.messages.size(), 0);
    QCOMPARE(f.copies().size(), 1);
    QCOMPARE(f.panel->image_label()->text(), QString());
    QCOMPARE(f.panel->image_label()->pixmap().size(), QSize(480, 480));
    QCOMPARE(f.panel->image_label()->pixmap().toImage().pixelColor(240, 240), QColor(0x80, 0x80, 0x80));
    // The limit is raised only while a picture is read.
    QCOMPARE(QImageReader::allocationLimit(), limit);
}

void TestItemImages::new_items_say_why_an_image_has_no_data()
{
    Fixture f;
    // A picture whose A1111 text block is damaged (its checksum does not match), and one without any.
    QByteArray chunk = image_builders::text_chunk("parameters", "red fox\nSteps: 20, Seed: 1");
    chunk[chunk.size() - 1] = char(chunk.back() ^ 0x55);
    const QString damaged = f.sources.filePath(u"damaged.png"_s);
    const QString plain = f.sources.filePath(u"plain.png"_s);
    QVERIFY(write_file(damaged, image_builders::png_with_chunks({chunk})));
    QVERIFY(write_file(plain, image_builders::png_with_chunks({})));

    sorvane::image_items::add_from_images(nullptr, f.ds, f.cat, {damaged, plain});
    QCOMPARE(f.messages.size(), 1);
    QVERIFY2(f.messages[0].text.contains(
                 u"生成情報なし（画像だけを登録）: 2 件\n"
                 u"  damaged.png: テキストブロック「parameters」が壊れています（チェックサムが合いません）\n"
                 u"  plain.png"_s),
             qPrintable(f.messages[0].text));
}

void TestItemImages::a_category_showing_no_item_empties_the_detail_pane_data()
{
    QTest::addColumn<std::string>("category");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("prompt");
    // A category with items keeps the item shown until another is picked.
    QTest::newRow("empty category") << std::string("e") << u"(画像なし)"_s << QString();
    QTest::newRow("category with items") << std::string("b") << u"(読み込み失敗)"_s << u"broken prompt"_s;
}

void TestItemImages::a_category_showing_no_item_empties_the_detail_pane()
{
    QFETCH(std::string, category);
    QFETCH(QString, preview);
    QFETCH(QString, prompt);
    QTemporaryDir dir;
    QList<dialogs::testing::Message> messages;
    const bool answer = true;
    app_fixture::record_messages(messages, answer);
    QVERIFY(app_fixture::use_library(
        dir,
        R"({"categories":[{"id":"a","name":"A","children":[]},{"id":"e","name":"E","children":[]},)"
        R"({"id":"b","name":"B","children":[]}],"items":{"a":[)"
        R"({"id":"a1","title":"broken","text":"broken prompt","neg":"","note":"","image":"images/broken.png"}],)"
        R"("e":[],"b":[{"id":"b1","title":"other","text":"other","neg":"","note":"","image":""}]}})"));
    QVERIFY(write_file(dir.filePath(u"images/broken.png"_s), "no picture in here"));
    const std::unique_ptr<sorvane::App> app = app_fixture::open_app();
    QVERIFY(app != nullptr);
    app->category_panel()->select("a");
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>("a"));
    QVERIFY(app->item_panel()->select("a1"));
    DetailPanel* detail = app->detail_panel();
    QCOMPARE(detail->image_label()->text(), u"(読み込み失敗)"_s);

    app->category_panel()->select(category);
    QTRY_COMPARE(app->item_panel()->current_category(), std::optional<std::string>(category));
    QCOMPARE(detail->image_label()->text(), preview);
    QCOMPARE(detail->text_view()->toPlainText(), prompt);
    QVERIFY(detail->image_label()->pixmap().isNull());
    dialogs::testing::set_message_hook({});
}

QTEST_MAIN(TestItemImages)
#include "test_item_images.moc"
