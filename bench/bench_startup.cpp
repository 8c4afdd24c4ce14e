// startup_paint: the real program started on a 100k-item library, from
// process start to its first painted main window, against a simdjson DOM
// parse of the same bytes. The program runs on the offscreen platform from a
// temporary application folder of its own.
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

// One start of the program; milliseconds until it reported its first frame,
// or a negative number when it did not.
double one_start(const QDir& app_dir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SORVANE_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), app_dir.filePath(QStringLiteral("tmp")));
    env.remove(QStringLiteral("PROMPTS_JSON_PATH"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(app_dir.filePath(QStringLiteral("sorvane")), {});
    double ms = -1;
    while (process.waitForReadyRead(60000)) {
        if (process.readAll().contains("first_paint")) {
            ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return ms;
}

}  // namespace

void bench_startup_paint(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    const QDir app_dir(dir.path());
    const std::string bytes = sorvane::bench::generate_library(kItems);
    if (!QFile::copy(QStringLiteral(SORVANE_BINARY), app_dir.filePath(QStringLiteral("sorvane"))) ||
        !app_dir.mkpath(QStringLiteral("tmp")) ||
        !write_bench_file(app_dir.filePath(QStringLiteral("settings.json")), R"({"language": "en"})") ||
        !write_bench_file(app_dir.filePath(QStringLiteral("prompts.json")), bytes)) {
        std::fprintf(stderr, "startup_paint: could not prepare the application folder\n");
        return;
    }
    QFile::setPermissions(app_dir.filePath(QStringLiteral("sorvane")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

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
