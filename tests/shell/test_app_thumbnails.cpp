// Thumbnails of the items' sample images in the item list of the assembled
// window: taller rows with the picture for items with an image, plain rows
// for the others, the "no image" mark for a broken file, a thumbnail that
// follows a picture replaced on disk, the large preview on hover, the grid
// view (selection and pick order kept across a switch, its keys, menu, drag
// and drop and rectangle selection, the choice kept in settings.json), and a
// window that keeps answering while a thousand thumbnails are made.

#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "panes/thumbnail_cache.h"
#include "panes/thumbnail_delegate.h"
#include "panes/thumbnail_loader.h"
#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "widgets/marquee.h"
#include "widgets/tooltip.h"

#include "app_fixture.h"
#include "panes/category_tree.h"
#include "test_files.h"

#include <QBuffer>
#include <QAction>
#include <QDateTime>
#include <QListView>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using sorvane::App;
using sorvane::ThumbnailDelegate;
using sorvane::ThumbnailLoader;

namespace {

// One category "p" with the given items, each an (id, image reference) pair.
QByteArray library(const QList<QPair<QString, QString>>& items)
{
    QByteArray records;
    for (const auto& [id, image] : items) {
        records += QByteArray(records.isEmpty() ? "" : ",") + R"({"id":")" + id.toUtf8() + R"(","title":"t )" + id.toUtf8() +
                   R"(","text":"","neg":"","note":"","image":")" + image.toUtf8() + R"("})";
    }
    return R"({"categories":[{"id":"p","name":"P","children":[]}],"items":{"p":[)" + records + "]}}";
}

QByteArray png_bytes(QSize size, Qt::GlobalColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// How many pixels of the row, as painted now, have exactly this colour.
int pixels_of_colour(QAbstractItemView* tree, int row, const QColor& colour)
{
    const QRect box = tree->visualRect(tree->model()->index(row, 0));
    const QImage shot = tree->viewport()->grab(box).toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            count += shot.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

class TestAppThumbnails final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rows_with_and_without_images();
    void replaced_picture_is_followed();
    void resting_pointer_shows_a_large_preview();
    void switching_views_keeps_selection_and_pick_order();
    void grid_choice_is_kept_in_settings();
    void grid_takes_keys_menu_drops_and_rectangles();
    void window_answers_while_a_thousand_thumbnails_are_made();

private:
    std::unique_ptr<App> open_on_p(const QByteArray& library_text);
    QString picture(const QString& name) const { return files_.filePath(name); }

    QTemporaryDir dir_;
    QTemporaryDir files_;
    QList<sorvane::dialogs::testing::Message> messages_;
    bool answer_ = true;
    QByteArray kept_xdg_;
};

void TestAppThumbnails::init()
{
    app_fixture::record_messages(messages_, answer_);
    kept_xdg_ = qgetenv("XDG_CACHE_HOME");
    QVERIFY(QDir(files_.path()).removeRecursively() && QDir().mkpath(files_.path()));
    qputenv("XDG_CACHE_HOME", files_.filePath(u"cache"_s).toUtf8());
}

void TestAppThumbnails::cleanup()
{
    sorvane::dialogs::testing::set_message_hook({});
    qputenv("XDG_CACHE_HOME", kept_xdg_);
}

std::unique_ptr<App> TestAppThumbnails::open_on_p(const QByteArray& library_text)
{
    if (!app_fixture::use_library(dir_, library_text)) {
        return nullptr;
    }
    std::unique_ptr<App> app = open_app();
    if (app) {
        app->category_panel()->select("p");
    }
    return app;
}

void TestAppThumbnails::rows_with_and_without_images()
{
    test_files::make_file(picture(u"red.png"_s), png_bytes({640, 480}, Qt::red));
    test_files::make_file(picture(u"broken.png"_s), "\x89PNG\r\n\x1a\n not a picture");
    const std::unique_ptr<App> app = open_on_p(library({{u"with"_s, picture(u"red.png"_s)},
                                                        {u"without"_s, QString()},
                                                        {u"broken"_s, picture(u"broken.png"_s)},
                                                        {u"missing"_s, picture(u"gone.png"_s)}}));
    QVERIFY(app);
    QTreeView* tree = app->item_panel()->tree();
    QCOMPARE(tree->model()->rowCount(), 4);
    const auto height = [&](int row) { return tree->visualRect(tree->model()->index(row, 0)).height(); };
    QCOMPARE(height(0), ThumbnailDelegate::THUMBNAIL_ROW_HEIGHT);
    QCOMPARE(height(1), sorvane::config::ROW_HEIGHT);
    QCOMPARE(height(2), ThumbnailDelegate::THUMBNAIL_ROW_HEIGHT);
    QCOMPARE(height(3), ThumbnailDelegate::THUMBNAIL_ROW_HEIGHT);

    // The picture shows in its row once made; no other row shows it.
    QTRY_VERIFY(pixels_of_colour(tree, 0, Qt::red) > 20 * 20);
    for (const int row : {1, 2, 3}) {
        QCOMPARE(pixels_of_colour(tree, row, Qt::red), 0);
    }
    // The broken file is read once and marked; the list goes on working.
    ThumbnailLoader* loader = app->item_panel()->thumbnails();
    QTRY_COMPARE(loader->get(picture(u"broken.png"_s), sorvane::thumbnail_cache::Flavor::Normal).state,
                 ThumbnailLoader::State::Failed);
    QVERIFY(QFileInfo::exists(sorvane::thumbnail_cache::fail_path(picture(u"broken.png"_s))));
    // The broken and the missing picture both get the same mark, drawn in the list's colours.
    const QRect broken = tree->visualRect(tree->model()->index(2, 0));
    const QRect missing = tree->visualRect(tree->model()->index(3, 0));
    const QSize mark(ThumbnailDelegate::ROW_THUMBNAIL, ThumbnailDelegate::ROW_THUMBNAIL);
    QTRY_COMPARE(tree->viewport()->grab(QRect(broken.topLeft(), mark)).toImage(),
                 tree->viewport()->grab(QRect(missing.topLeft(), mark)).toImage());
    QVERIFY(app->item_panel()->select("without"));
    QVERIFY(app->item_panel()->get_selected()->item_id == "without");
}

void TestAppThumbnails::replaced_picture_is_followed()
{
    const QString path = picture(u"p.png"_s);
    test_files::make_file(path, png_bytes({300, 200}, Qt::red));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'600'000'000), QFileDevice::FileModificationTime));
    }
    const std::unique_ptr<App> app = open_on_p(library({{u"a"_s, path}}));
    QVERIFY(app);
    QTreeView* tree = app->item_panel()->tree();
    QTRY_VERIFY(pixels_of_colour(tree, 0, Qt::red) > 20 * 20);

    test_files::make_file(path, png_bytes({300, 200}, Qt::green));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'000), QFileDevice::FileModificationTime));
    }
    // The next paint of the row (here: the pointer passing over the list) finds the picture changed.
    tree->viewport()->update();
    QTRY_VERIFY(pixels_of_colour(tree, 0, Qt::green) > 20 * 20);
    QCOMPARE(pixels_of_colour(tree, 0, Qt::red), 0);
}

void TestAppThumbnails::resting_pointer_shows_a_large_preview()
{
    test_files::make_file(picture(u"big.png"_s), png_bytes({640, 480}, Qt::red));
    const std::unique_ptr<App> app = open_on_p(library({{u"with"_s, picture(u"big.png"_s)}, {u"without"_s, QString()}}));
    QVERIFY(app);
    QTreeView* tree = app->item_panel()->tree();
    const auto centre = [&](int row) { return tree->visualRect(tree->model()->index(row, 0)).center(); };
    using sorvane::tooltip::TIP;

    // The pointer passing over the row has the large preview made while the tooltip waits.
    QTest::mouseMove(tree->viewport(), centre(0));
    QTRY_VERIFY(TIP.label() != nullptr);
    QCOMPARE(TIP.label()->text(), u"t with"_s);
    QTRY_COMPARE(app->item_panel()->thumbnails()->get_kept(picture(u"big.png"_s), sorvane::thumbnail_cache::Flavor::Large).state,
                 ThumbnailLoader::State::Ready);

    // A row without a picture has its text alone; back on the picture's row, the preview is the large one.
    QTest::mouseMove(tree->viewport(), centre(1));
    QTRY_COMPARE(TIP.label() ? TIP.label()->text() : QString(), u"t without"_s);
    QVERIFY(TIP.picture() == nullptr);
    QTest::mouseMove(tree->viewport(), centre(0));
    QTRY_VERIFY(TIP.picture() != nullptr);
    QCOMPARE(TIP.picture()->pixmap().size(), QSize(256, 192));
    QCOMPARE(TIP.picture()->pixmap().toImage().pixelColor(100, 100), QColor(Qt::red));
    TIP.hide();
}

namespace {

// Six items i0..i5; the even ones have a picture.
QList<QPair<QString, QString>> six_items(const QString& picture)
{
    QList<QPair<QString, QString>> items;
    for (int i = 0; i < 6; ++i) {
        items.append({u"i%1"_s.arg(i), i % 2 == 0 ? picture : QString()});
    }
    return items;
}

QStringList picked(const App& app)
{
    QStringList ids;
    for (const sorvane::ItemRef& ref : app.item_panel()->get_selected_all()) {
        ids << QString::fromStdString(ref.item_id);
    }
    return ids;
}

QPoint cell_centre(QAbstractItemView* view, int row)
{
    return view->visualRect(view->model()->index(row, 0)).center();
}

QAction* grid_action(const App& app)
{
    return app.findChild<QAction*>(u"grid_view_action"_s);
}

}  // namespace

void TestAppThumbnails::switching_views_keeps_selection_and_pick_order()
{
    test_files::make_file(picture(u"red.png"_s), png_bytes({64, 64}, Qt::red));
    const std::unique_ptr<App> app = open_on_p(library(six_items(picture(u"red.png"_s))));
    QVERIFY(app);
    sorvane::ItemListPanel* panel = app->item_panel();
    QVERIFY(!panel->grid_view());
    QTest::mouseClick(panel->tree()->viewport(), Qt::LeftButton, {}, cell_centre(panel->tree(), 3));
    QTest::mouseClick(panel->tree()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell_centre(panel->tree(), 0));
    QCOMPARE(picked(*app), (QStringList{u"i3"_s, u"i0"_s}));

    grid_action(*app)->trigger();
    QVERIFY(panel->grid_view());
    QTRY_VERIFY(panel->grid()->isVisible());
    QVERIFY(!panel->tree()->isVisible());
    QCOMPARE(picked(*app), (QStringList{u"i3"_s, u"i0"_s}));
    QVERIFY(panel->grid()->selectionModel()->isSelected(panel->model()->index(3)));
    QVERIFY(panel->model()->index(3).data().toString().startsWith(u"1. "_s));

    // Picking goes on in the grid, and the list shows the same afterwards.
    QTest::mouseClick(panel->grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell_centre(panel->grid(), 4));
    QCOMPARE(picked(*app), (QStringList{u"i3"_s, u"i0"_s, u"i4"_s}));
    grid_action(*app)->trigger();
    QVERIFY(!panel->grid_view());
    QTRY_VERIFY(panel->tree()->isVisible());
    QCOMPARE(picked(*app), (QStringList{u"i3"_s, u"i0"_s, u"i4"_s}));
    QVERIFY(panel->model()->index(4).data().toString().startsWith(u"3. "_s));
}

void TestAppThumbnails::grid_choice_is_kept_in_settings()
{
    QVERIFY(app_fixture::use_library(dir_, library(six_items({}))));
    QVERIFY(sorvane::app_settings::set_value("someone_elses_key", sorvane::json::Value("kept")));
    {
        const std::unique_ptr<App> app = open_app();
        QVERIFY(app);
        QVERIFY(!grid_action(*app)->isChecked());
        grid_action(*app)->trigger();
        QVERIFY(app->item_panel()->grid_view());
    }
    QCOMPARE(sorvane::app_settings::get("item_view").as_string(), "grid");
    QCOMPARE(sorvane::app_settings::get("someone_elses_key").as_string(), "kept");
    const std::unique_ptr<App> again = open_app();
    QVERIFY(again);
    QVERIFY(again->item_panel()->grid_view());
    QVERIFY(grid_action(*again)->isChecked());
    QVERIFY(again->item_panel()->grid()->isVisible());
}

void TestAppThumbnails::grid_takes_keys_menu_drops_and_rectangles()
{
    test_files::make_file(picture(u"red.png"_s), png_bytes({64, 64}, Qt::red));
    const std::unique_ptr<App> app = open_on_p(library(six_items(picture(u"red.png"_s))));
    QVERIFY(app);
    app->resize(1400, 900);
    app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    sorvane::ItemListPanel* panel = app->item_panel();
    grid_action(*app)->trigger();
    QListView* grid = panel->grid();
    QTRY_VERIFY(grid->isVisible());
    const auto keys = [&] {
        QStringList ids;
        for (int r = 0; r < panel->model()->size(); ++r) {
            ids << QString::fromStdString(panel->model()->key(r));
        }
        return ids;
    };
    // Cells side by side: the grid lays out more than one in a line once the window is wide.
    const auto cells_in_first_line = [&] {
        const int top = grid->visualRect(grid->model()->index(0, 0)).top();
        int n = 1;
        while (n < 6 && grid->visualRect(grid->model()->index(n, 0)).top() == top) {
            ++n;
        }
        return n;
    };
    QTRY_VERIFY(cells_in_first_line() >= 2);
    const int columns = cells_in_first_line();
    QVERIFY2(columns < 6, qPrintable(u"grid width %1"_s.arg(grid->viewport()->width())));
    // The picture shows in the grid's cells too.
    QTRY_VERIFY(pixels_of_colour(grid, 0, Qt::red) > 40 * 40);

    // The rectangle: from the first cell down to the one below it meets
    // those two and not the cells beside them.
    QWidget* viewport = grid->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell_centre(grid, 5));
    const QPoint from = cell_centre(grid, 0);
    const QPoint to = cell_centre(grid, columns);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier, from);
    QTest::mouseMove(viewport, from + QPoint(3, 8));
    QTest::mouseMove(viewport, to);
    QTest::qWait(2 * sorvane::MarqueeSelection::THROTTLE_MS);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, to);
    QCOMPARE(picked(*app), (QStringList{u"i5"_s, u"i0"_s, u"i%1"_s.arg(columns)}));

    // Keys: arrows move between cells; the item keys work on the grid.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell_centre(grid, 0));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(picked(*app), QStringList{u"i1"_s});
    QTest::keyClick(grid, Qt::Key_D, Qt::ControlModifier);
    QTRY_COMPARE(panel->model()->size(), 7);

    // The item menu opens on a cell and picks it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cell_centre(grid, 0));
    QTest::mouseClick(viewport, Qt::RightButton, {}, cell_centre(grid, 3));
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    menu->close();
    QCOMPARE(picked(*app).size(), 1);
    QCOMPARE(QString::fromStdString(panel->model()->key(3)), picked(*app).front());

    // Dragging the first cell onto the right half of the third puts it after that one.
    const QStringList before = keys();
    const QRect third = grid->visualRect(grid->model()->index(2, 0));
    const QPoint start = cell_centre(grid, 0);
    const QPoint drop(third.right() - 4, third.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(2, 1));
    QTest::mouseMove(viewport, drop);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, drop);
    QStringList expected = before;
    expected.move(0, 2);
    QTRY_COMPARE(keys(), expected);
}

void TestAppThumbnails::window_answers_while_a_thousand_thumbnails_are_made()
{
    constexpr int kPictures = 1000;
    const QByteArray bytes = png_bytes({640, 480}, Qt::blue);
    QList<QPair<QString, QString>> items;
    for (int i = 0; i < kPictures; ++i) {
        const QString path = picture(u"p%1.png"_s.arg(i));
        test_files::make_file(path, bytes);
        items.append({u"i%1"_s.arg(i), path});
    }
    const std::unique_ptr<App> app = open_on_p(library(items));
    QVERIFY(app);
    QTreeView* tree = app->item_panel()->tree();
    ThumbnailLoader* loader = app->item_panel()->thumbnails();

    // The probe: a timer every 5 ms, noting the longest wait between two of its ticks.
    QElapsedTimer since_tick;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        longest = std::max(longest, since_tick.restart());
    });
    since_tick.start();
    probe.start();

    // Scrolled page by page to the end; each page's thumbnails are made before the next.
    QScrollBar* bar = tree->verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        // Done when nothing waits and the last row in view shows its picture.
        const int last = tree->indexAt(QPoint(1, tree->viewport()->height() - 2)).row();
        QTRY_VERIFY_WITH_TIMEOUT(loader->queued() == 0 && loader->running() == 0 &&
                                     pixels_of_colour(tree, last < 0 ? kPictures - 1 : last, Qt::blue) > 0,
                                 60000);
        since_tick.restart();  // the check above is the test's own work, not the window's
        if (value >= bar->maximum()) {
            break;
        }
    }
    probe.stop();
    const QDir normal(sorvane::thumbnail_cache::root() + u"/normal"_s);
    QCOMPARE(normal.entryList(QDir::Files).size(), kPictures);
#ifdef SORVANE_TEST_SANITIZED
    constexpr qint64 kLongestWait = 250;
#else
    constexpr qint64 kLongestWait = 50;
#endif
    QVERIFY2(longest <= kLongestWait, qPrintable(u"the event loop waited %1 ms"_s.arg(longest)));
    // Memory holds a bounded number of thumbnails, not one per row.
    QVERIFY(loader->in_memory() < kPictures);
}

QTEST_MAIN(TestAppThumbnails)
#include "test_app_thumbnails.moc"
