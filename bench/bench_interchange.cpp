// import_wildcards: the real wildcard folder of the shared test data read as
// one folder import and added to an empty library (one undo step; the save
// of the library file that follows is the `save` row's),
// against listing the folder as the import lists it and reading every file it
// reads with the import's own reading function, all of them in the page cache. export_tree: a generated 100,000-item library, all
// of it below one category, exported as a wildcard folder, against writing
// the same bytes into the same files, each one fsync'ed.
#include "bench_row.h"
#include "interchange/import_seed.h"
#include "interchange/import_text.h"
#include "interchange/importer.h"
#include "interchange/tree_export.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "library/json_value.h"
#include "library_generator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifndef SORVANE_CORPUS_DIR
#define SORVANE_CORPUS_DIR ""
#endif

namespace {

using namespace Qt::Literals::StringLiterals;

// The files a folder import reads: `.txt`, `.yaml`, `.yml` and `.json` below
// the folder, leaving out names that start with '.'.
void list_imported_files(const QString& folder, QStringList& files)
{
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.fileName().startsWith(u'.')) {
            continue;
        }
        if (info.isDir()) {
            list_imported_files(info.filePath(), files);
            continue;
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == u"txt" || suffix == u"yaml" || suffix == u"yml" || suffix == u"json") {
            files << info.filePath();
        }
    }
}

// Lists the folder and reads every file whole the way the import does (one
// look at the file, then its bytes); the number of bytes read.
qint64 list_and_read_all(const QString& folder)
{
    QStringList files;
    list_imported_files(folder, files);
    qint64 bytes = 0;
    std::vector<sorvane::interchange::ImportProblem> problems;
    for (const QString& path : std::as_const(files)) {
        if (const std::optional<QByteArray> read = sorvane::interchange::read_file_bytes(path, problems)) {
            bytes += read->size();
        }
    }
    return bytes;
}

// Reads the folder and adds it to a fresh, empty library: one undo step and
// the index rebuilt, but not the library file's durable save that follows,
// which the `save` row measures on its own (here it would write the whole
// library, so its cost grows with the library rather than with the import).
// The library lives on after the import, as in the program, so its
// destruction is not timed. The number of items added.
std::size_t import_folder(const QString& folder, sorvane::DataStore& store)
{
    const sorvane::interchange::ImportPlan plan = sorvane::interchange::read_import(folder);
    store._insert_category_tree(sorvane::interchange::to_seed(plan.root));
    return sorvane::interchange::count_items(plan.root);
}

// The generated library with every top-level category moved below one new
// category, so that one export covers every item.
std::string library_under_one_category(int items)
{
    sorvane::json::Value root = sorvane::json::parse(sorvane::bench::generate_library(items));
    sorvane::json::Value* categories = root.mut_object().find_mut("categories");
    sorvane::json::Object all;
    all.set("id", sorvane::json::Value("a11a11a1"));
    all.set("name", sorvane::json::Value("library"));
    all.set("children", std::move(*categories));
    sorvane::json::Array top;
    top.emplace_back(std::move(all));
    *categories = sorvane::json::Value(std::move(top));
    return sorvane::json::to_text(root);
}

// A file of the export as the baseline writes it: its path and its bytes.
struct RawFile {
    std::string path;
    std::string bytes;
};

std::vector<RawFile> raw_files(const std::vector<sorvane::interchange::ExportFile>& files, const QString& from,
                               const QString& to)
{
    std::vector<RawFile> raw;
    for (const sorvane::interchange::ExportFile& file : files) {
        const QString relative = QDir(from).relativeFilePath(file.path);
        std::string bytes;
        for (const QString& line : file.lines) {
            bytes += line.toStdString();
            bytes += '\n';
        }
        raw.push_back({QFile::encodeName(to + u'/' + relative).toStdString(), std::move(bytes)});
    }
    return raw;
}

// Creates the files' folders, then writes each file and fsyncs it.
bool write_and_sync(const std::vector<RawFile>& files)
{
    std::set<QString> folders;
    for (const RawFile& file : files) {
        folders.insert(QFileInfo(QFile::decodeName(file.path.c_str())).path());
    }
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder)) {
            return false;
        }
    }
    bool ok = true;
    for (const RawFile& file : files) {
        const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ok = ::write(fd, file.bytes.data(), file.bytes.size()) == static_cast<ssize_t>(file.bytes.size()) && ok;
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    return ok;
}

// Medians of `work` and of its `baseline` over `runs` rounds that run one
// after the other, so that a slow spell of the disk or of other processes
// falls on both sides alike. `prepare` runs before each of them, not timed.
std::pair<double, double> alternating_medians(int runs, const std::function<void()>& prepare,
                                              const std::function<void()>& work, const std::function<void()>& baseline)
{
    const auto timed = [&](const std::function<void()>& side) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        side();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> work_ms;
    std::vector<double> baseline_ms;
    for (int run = 0; run < runs; ++run) {
        baseline_ms.push_back(timed(baseline));
        work_ms.push_back(timed(work));
    }
    return {median_of(std::move(work_ms)), median_of(std::move(baseline_ms))};
}

}  // namespace

void bench_import_wildcards(std::vector<BenchRow>& rows)
{
    const QString folder = QStringLiteral(SORVANE_CORPUS_DIR "/wildcards");
    if (QStringLiteral(SORVANE_CORPUS_DIR).isEmpty() || !QFileInfo(folder).isDir()) {
        std::printf("bench: import_wildcards skipped: no wildcard folder at \"%s\"\n", qPrintable(folder));
        return;
    }
    QTemporaryDir dir;
    const QString library_path = dir.path() + u"/prompts.json"_s;
    // Short runs (tens of milliseconds): many of them, so that the medians
    // hold on a machine that other work keeps busy.
    constexpr int kRuns = 21;
    // Once untimed on either side, so that both read from the page cache.
    list_and_read_all(folder);
    auto store = std::make_unique<sorvane::DataStore>(library_path);
    const std::size_t items = import_folder(folder, *store);
    const auto [import_ms, baseline_ms] = alternating_medians(
        kRuns, [&] { store = std::make_unique<sorvane::DataStore>(library_path); },
        [&] { import_folder(folder, *store); }, [&] { list_and_read_all(folder); });
    if (items == 0) {
        std::printf("bench: import_wildcards skipped: nothing imported from \"%s\"\n", qPrintable(folder));
        return;
    }
    rows.push_back({"import_wildcards", static_cast<int>(items), import_ms, baseline_ms});
}

void bench_export_tree(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    const QString library_path = dir.path() + u"/prompts.json"_s;
    if (!write_bench_file(library_path, library_under_one_category(kItems))) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(library_path));
        return;
    }
    const sorvane::DataStore store(library_path);
    const QString dest = dir.path() + u"/export"_s;
    const QString raw_dest = dir.path() + u"/raw"_s;
    const std::string top = "a11a11a1";
    const std::vector<sorvane::interchange::ExportFile> planned =
        sorvane::interchange::plan_wildcard_export(store, top, dest);
    const std::vector<RawFile> raw = raw_files(planned, dest, raw_dest);
    int lines = 0;
    bool written = true;
    const auto [export_ms, baseline_ms] = alternating_medians(
        kRuns,
        [&] {
            QDir(dest).removeRecursively();
            QDir(raw_dest).removeRecursively();
        },
        [&] {
            lines = sorvane::interchange::write_wildcard_export(
                sorvane::interchange::plan_wildcard_export(store, top, dest));
        },
        [&] { written = write_and_sync(raw) && written; });
    if (lines == 0 || !written) {
        std::printf("bench: export_tree skipped: the export or its baseline wrote nothing\n");
        return;
    }
    std::printf("  export_tree: %zu files, %d lines\n", raw.size(), lines);
    rows.push_back({"export_tree", kItems, export_ms, baseline_ms});
}
