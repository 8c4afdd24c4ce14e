// startup_paint: the real program started on a 100k-item library, from
// process start to its first painted main window, against a simdjson DOM
// parse of the same bytes. memory_after_load: the resident memory the same
// library adds to the running program. startup_tags: the same start with the
// real 140,782-tag list in tags/ against without it. The program runs on the offscreen
// platform from a temporary application folder of its own.
#include "bench_row.h"
#include "library_generator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <simdjson.h>

#include <cstdio>
#include <vector>

namespace {

// Starts the program; with `resident_query` set it also asks for its resident
// memory after that text was typed into the search box. The started process
// and a timer running since just before the start.
struct Start {
    QProcess process;
    QElapsedTimer timer;
};

void start(Start& run, const QDir& app_dir, const QString& resident_query)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    if (!resident_query.isNull()) {
        env.insert(QStringLiteral("SORVANE_REPORT_RESIDENT"), resident_query);
    }
    env.insert(QStringLiteral("TMPDIR"), app_dir.filePath(QStringLiteral("tmp")));
    env.remove(QStringLiteral("PROMPTS_JSON_PATH"));
    run.process.setProcessEnvironment(env);
    run.process.setProcessChannelMode(QProcess::SeparateChannels);
    run.process.setStandardErrorFile(QProcess::nullDevice());
    run.timer.start();
    run.process.start(app_dir.filePath(QStringLiteral("sorvane")), {});
}

// Reads the program's output until it holds `marker` (then true), or the
// program stops writing for a minute.
bool wait_for(Start& run, QByteArray& output, const char* marker)
{
    while (!output.contains(marker) && run.process.waitForReadyRead(60000)) {
        output += run.process.readAll();
    }
    return output.contains(marker);
}

void stop(Start& run)
{
    run.process.kill();
    run.process.waitForFinished(10000);
}

// One start of the program; milliseconds until it reported its first frame,
// or a negative number when it did not.
double one_start(const QDir& app_dir)
{
    Start run;
    start(run, app_dir, QString());
    QByteArray output;
    const double ms = wait_for(run, output, "first_paint") ? static_cast<double>(run.timer.nsecsElapsed()) / 1e6 : -1;
    stop(run);
    return ms;
}

// The resident memory in MiB of the program painted and searched for
// `query`, or a negative number when it did not say.
double resident_after_search(const QDir& app_dir, const QString& query)
{
    Start run;
    start(run, app_dir, query);
    QByteArray output;
    double mib = -1;
    // The program writes the whole line at once; a pipe delivers it in one piece.
    if (wait_for(run, output, "resident_kib=")) {
        mib = output.mid(output.indexOf("resident_kib=") + 13).split('\n').value(0).toDouble() / 1024.0;
    }
    stop(run);
    return mib;
}

// A temporary application folder with the program, English settings and the given library.
bool prepare_app_dir(const QDir& app_dir, const std::string& bytes)
{
    if (!QFile::copy(QStringLiteral(SORVANE_BINARY), app_dir.filePath(QStringLiteral("sorvane"))) ||
        !app_dir.mkpath(QStringLiteral("tmp")) ||
        !write_bench_file(app_dir.filePath(QStringLiteral("settings.json")), R"({"language": "en"})") ||
        !write_bench_file(app_dir.filePath(QStringLiteral("prompts.json")), bytes)) {
        return false;
    }
    return QFile::setPermissions(app_dir.filePath(QStringLiteral("sorvane")),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

void bench_startup_paint(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    const QDir app_dir(dir.path());
    const std::string bytes = sorvane::bench::generate_library(kItems);
    if (!prepare_app_dir(app_dir, bytes)) {
        std::fprintf(stderr, "startup_paint: could not prepare the application folder\n");
        return;
    }

    // The first start also makes the start-up backup of the library; later
    // starts find an identical backup, as a start after an unchanged session does.
    if (one_start(app_dir) < 0) {
        std::fprintf(stderr, "startup_paint: the program did not report a painted window\n");
        return;
    }
    std::vector<double> starts;
    for (int i = 0; i < kRuns; ++i) {
        const double ms = one_start(app_dir);
        if (ms < 0) {
            std::fprintf(stderr, "startup_paint: the program did not report a painted window\n");
            return;
        }
        starts.push_back(ms);
    }
    const simdjson::padded_string padded(bytes);
    simdjson::dom::parser parser;
    const double parse_ms = median_ms(kRuns, [&] {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            std::abort();
        }
    });
    rows.push_back({"startup_paint", kItems, median_of(starts), parse_ms});
}

// memory_after_load: the resident memory of the program with the 100k-item
// library, painted and searched once (so the search keeps every record's
// text), minus the same with an empty library, against the file's size.
void bench_memory_after_load(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 3;
    QTemporaryDir full_dir;
    QTemporaryDir empty_dir;
    const std::string bytes = sorvane::bench::generate_library(kItems);
    if (!prepare_app_dir(QDir(full_dir.path()), bytes) ||
        !prepare_app_dir(QDir(empty_dir.path()), R"({"categories": [], "items": {}})")) {
        std::fprintf(stderr, "memory_after_load: could not prepare the application folders\n");
        return;
    }
    const QString query = QStringLiteral("a");
    std::vector<double> full;
    std::vector<double> empty;
    for (int i = 0; i < kRuns; ++i) {
        full.push_back(resident_after_search(QDir(full_dir.path()), query));
        empty.push_back(resident_after_search(QDir(empty_dir.path()), query));
    }
    const double mib = median_of(full);
    const double baseline_mib = median_of(empty);
    if (mib < 0 || baseline_mib < 0) {
        std::fprintf(stderr, "memory_after_load: the program did not report its resident memory\n");
        return;
    }
    const double file_mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    char detail[96];
    std::snprintf(detail, sizeof detail, "mib=%.1f baseline_mib=%.1f", mib, baseline_mib);
    rows.push_back({"memory_after_load", kItems, mib - baseline_mib, file_mib, detail});
}

// startup_tags: first paint of the 100k-item library with the real tag list
// in the application folder's tags/ against the same folder without it. The
// list is read on a worker thread, so the target is within 5%. Starts with
// and without alternate, so a busy machine weighs on both alike; the first
// start with the list (which parses it and writes the index cache) is not
// counted, as every later start finds the cache.
void bench_startup_tags(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 7;
    const QString list = QStringLiteral(SORVANE_CORPUS_DIR "/tags/a1111-sd-webui-tagcomplete/danbooru.csv");
    if (!QFile::exists(list)) {
        std::fprintf(stderr, "startup_tags: no tag list at %s\n", qPrintable(list));
        return;
    }
    QTemporaryDir with_dir;
    QTemporaryDir without_dir;
    const QDir with_tags(with_dir.path());
    const QDir without_tags(without_dir.path());
    const std::string bytes = sorvane::bench::generate_library(kItems);
    if (!prepare_app_dir(with_tags, bytes) || !prepare_app_dir(without_tags, bytes) ||
        !with_tags.mkpath(QStringLiteral("tags")) ||
        !QFile::copy(list, with_tags.filePath(QStringLiteral("tags/danbooru.csv")))) {
        std::fprintf(stderr, "startup_tags: could not prepare the application folders\n");
        return;
    }
    if (one_start(with_tags) < 0 || one_start(without_tags) < 0) {
        std::fprintf(stderr, "startup_tags: the program did not report a painted window\n");
        return;
    }
    std::vector<double> with;
    std::vector<double> without;
    for (int i = 0; i < kRuns; ++i) {
        with.push_back(one_start(with_tags));
        without.push_back(one_start(without_tags));
        if (with.back() < 0 || without.back() < 0) {
            std::fprintf(stderr, "startup_tags: the program did not report a painted window\n");
            return;
        }
    }
    rows.push_back({"startup_tags", kItems, median_of(with), median_of(without)});
}
