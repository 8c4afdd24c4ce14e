// thumbnails, thumbnails_cached and thumbnail_memory: the item list over a
// category of 10,000 items, each with its own 640x480 PNG, in a thumbnail
// cache of the run's own.
//   thumbnails: from choosing the category until the first screen of rows is
//     painted with every thumbnail, nothing cached, against decoding those
//     same pictures scaled on as many threads as the list's loader uses.
//   thumbnails_cached: the same with a fresh list over the filled cache,
//     against reading the cached PNGs on as many threads.
//   thumbnail_memory: resident memory after scrolling through all 10,000 rows,
//     page by page, each page's thumbnails made, against 1.2 times the memory
//     before any thumbnail was shown plus 64 MiB (ratio <= 1 meets it).
#include "bench_row.h"
#include "library/data_store.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "panes/thumbnail_cache.h"
#include "panes/thumbnail_loader.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kItems = 10000;
constexpr int kVariants = 16;  // distinct pictures; every item still has its own file

// PNG bytes of a 640x480 picture: a gradient with a band that differs per variant.
QByteArray picture_bytes(int variant)
{
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb((x + variant * 13) % 256, (y * 2) % 256, (x + y + variant * 29) % 256);
        }
    }
    QPainter(&image).fillRect(variant * 30, 0, 40, 480, QColor::fromHsv(variant * 22, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Setup {
    QTemporaryDir dir;
    QByteArray kept_xdg = qgetenv("XDG_CACHE_HOME");
    std::unique_ptr<sorvane::DataStore> store;
    std::unique_ptr<sorvane::ItemListPanel> panel;
    bool ok = false;

    Setup()
    {
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
        QDir().mkpath(dir.filePath(QStringLiteral("pictures")));
        std::string items;
        for (int v = 0; v < kVariants; ++v) {
            const QByteArray bytes = picture_bytes(v);
            for (int i = v; i < kItems; i += kVariants) {
                const QString path = dir.filePath(QStringLiteral("pictures/p%1.png").arg(i, 5, 10, QLatin1Char('0')));
                if (!write_bench_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
                    return;
                }
            }
        }
        for (int i = 0; i < kItems; ++i) {
            const QString path = dir.filePath(QStringLiteral("pictures/p%1.png").arg(i, 5, 10, QLatin1Char('0')));
            items += (i > 0 ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) + R"(","title":"picture )" +
                     std::to_string(i) + R"(","text":"","neg":"","note":"","image":")" + path.toStdString() + "\"}";
        }
        const std::string library =
            R"({"categories":[{"id":"pics","name":"Pictures","children":[]}],"items":{"pics":[)" + items + "]}}";
        const QString library_path = dir.filePath(QStringLiteral("prompts.json"));
        if (!write_bench_file(library_path, library)) {
            return;
        }
        store = std::make_unique<sorvane::DataStore>(library_path);
        ok = true;
    }
    ~Setup() { qputenv("XDG_CACHE_HOME", kept_xdg); }
    Q_DISABLE_COPY_MOVE(Setup)

    // A new list (with an empty memory of thumbnails), shown over no category.
    sorvane::ItemListPanel& new_panel()
    {
        panel.reset();
        panel = std::make_unique<sorvane::ItemListPanel>(nullptr, *store);
        panel->resize(340, 900);
        panel->show();
        QApplication::processEvents();
        return *panel;
    }
};

// The rows the list's viewport shows now.
std::vector<int> rows_in_view(const sorvane::ItemListPanel& panel)
{
    std::vector<int> rows;
    QTreeView* tree = panel.tree();
    for (QModelIndex index = tree->indexAt(QPoint(1, 1)); index.isValid(); index = tree->indexBelow(index)) {
        if (tree->visualRect(index).top() >= tree->viewport()->height()) {
            break;
        }
        rows.push_back(index.row());
    }
    return rows;
}

QString path_of_row(const sorvane::ItemListPanel& panel, int row)
{
    return panel.model()->index(row).data(sorvane::ItemListModel::ImageRole).toString();
}

// Handles events until every row in view has its thumbnail and the view was painted with them.
bool wait_for_screen(sorvane::ItemListPanel& panel)
{
    sorvane::ThumbnailLoader& loader = *panel.thumbnails();
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        bool all = true;
        for (const int row : rows_in_view(panel)) {
            all = all && loader.get(path_of_row(panel, row), sorvane::thumbnail_cache::Flavor::Normal).state ==
                             sorvane::ThumbnailLoader::State::Ready;
        }
        if (all) {
            panel.tree()->viewport()->repaint();
            return true;
        }
        if (loader.running() == 0 && loader.queued() == 0) {
            QThread::msleep(1);
        }
    }
    return false;
}

// Runs `work` on each path on a pool of `threads` threads and waits for all.
template <typename Work>
double on_threads_ms(const QStringList& paths, int threads, Work work)
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    const auto start = std::chrono::steady_clock::now();
    for (const QString& path : paths) {
        pool.start([path, work] { work(path); });
    }
    pool.waitForDone();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double first_screen_ms(Setup& setup, QStringList& shown)
{
    sorvane::ItemListPanel& panel = setup.new_panel();
    const auto start = std::chrono::steady_clock::now();
    panel.set_category(std::string("pics"));
    if (!wait_for_screen(panel)) {
        return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    shown.clear();
    for (const int row : rows_in_view(panel)) {
        shown << path_of_row(panel, row);
    }
    return ms;
}

}  // namespace

void bench_thumbnails(std::vector<BenchRow>& rows)
{
    Setup setup;
    if (!setup.ok) {
        return;
    }
    QStringList shown;
    const double cold_ms = first_screen_ms(setup, shown);
    const int threads = setup.panel->thumbnails()->threads();
    if (cold_ms < 0 || shown.isEmpty()) {
        std::fprintf(stderr, "thumbnails: the first screen never showed its thumbnails\n");
        return;
    }
    const double decode_ms = on_threads_ms(shown, threads, [](const QString& path) {
        (void)sorvane::thumbnail_cache::decode_scaled(path, sorvane::thumbnail_cache::Flavor::Normal);
    });
    rows.push_back({"thumbnails", kItems, cold_ms, decode_ms});

    // A screen of cached thumbnails takes about ten milliseconds: one run of
    // either side is at the mercy of the scheduler, so runs alternate and the
    // medians are compared. Each run is a new list with nothing in memory.
    constexpr int kCachedRuns = 9;
    std::vector<double> cached_runs;
    std::vector<double> read_runs;
    for (int run = 0; run < kCachedRuns; ++run) {
        const double cached_ms = first_screen_ms(setup, shown);
        if (cached_ms < 0) {
            std::fprintf(stderr, "thumbnails_cached: a screen never showed its thumbnails\n");
            return;
        }
        cached_runs.push_back(cached_ms);
        read_runs.push_back(on_threads_ms(shown, threads, [](const QString& path) {
            (void)QImage(sorvane::thumbnail_cache::entry_path(path, sorvane::thumbnail_cache::Flavor::Normal));
        }));
    }
    rows.push_back({"thumbnails_cached", kItems, median_of(cached_runs), median_of(read_runs)});
}

void bench_thumbnail_memory(std::vector<BenchRow>& rows)
{
    Setup setup;
    if (!setup.ok) {
        return;
    }
    sorvane::ItemListPanel& panel = setup.new_panel();
    panel.set_category(std::string("pics"));
    QApplication::processEvents();
    const double before = resident_mib();  // the rows are there; no thumbnail is made yet
    QScrollBar* bar = panel.tree()->verticalScrollBar();
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        if (!wait_for_screen(panel)) {
            std::fprintf(stderr, "thumbnail_memory: a page never showed its thumbnails\n");
            return;
        }
        if (value >= bar->maximum()) {
            break;
        }
    }
    const double after = resident_mib();
    const double limit = before * 1.2 + 64;
    char detail[160];
    std::snprintf(detail, sizeof detail, "before_mib=%.1f after_mib=%.1f limit_mib=%.1f in_memory=%d", before, after,
                  limit, panel.thumbnails()->in_memory());
    rows.push_back({"thumbnail_memory", kItems, after, limit, detail});
}
