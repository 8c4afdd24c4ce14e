// Library benchmarks. Every figure is a ratio against a baseline measured in
// the same run on the same bytes, so results compare across noisy machines.
#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "library_generator.h"
#include "shell/config.h"
#include "shell/heap_tuning.h"

#include "bench_row.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

void bench_tree_refresh(std::vector<BenchRow>& rows);
void bench_search_keystroke(std::vector<BenchRow>& rows);
void bench_set_category_all(std::vector<BenchRow>& rows);
void bench_startup_paint(std::vector<BenchRow>& rows);
void bench_memory_after_load(std::vector<BenchRow>& rows);
void bench_startup_tags(std::vector<BenchRow>& rows);
void bench_search_first_letter(std::vector<BenchRow>& rows);
void bench_bulk_tray(std::vector<BenchRow>& rows);
void bench_highlight_keystroke(std::vector<BenchRow>& rows);
void bench_import_wildcards(std::vector<BenchRow>& rows);
void bench_export_tree(std::vector<BenchRow>& rows);
void bench_tag_complete(std::vector<BenchRow>& rows);
void bench_tag_load(std::vector<BenchRow>& rows);
void bench_image_metadata(std::vector<BenchRow>& rows);
void bench_external_reload(std::vector<BenchRow>& rows);
void bench_expand(std::vector<BenchRow>& rows);
void bench_merge(std::vector<BenchRow>& rows);
void bench_thumbnails(std::vector<BenchRow>& rows);
void bench_thumbnail_memory(std::vector<BenchRow>& rows);

namespace {

using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's highest resident memory so far (VmHWM), in MiB.
double peak_resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

std::vector<BenchRow> rows;

void report(const std::string& name, int items, double ms, double baseline_ms)
{
    rows.push_back({name, items, ms, baseline_ms});
}

// Item references spread over the library, one per edit.
std::vector<std::pair<std::string, std::string>> item_refs(const sorvane::DataStore& store, int count)
{
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& [category, list] : store.items()) {
        for (const sorvane::json::Value& record : list.as_array()) {
            all.emplace_back(category, sorvane::ItemView(record).id());
        }
    }
    std::vector<std::pair<std::string, std::string>> refs;
    const std::size_t step = std::max<std::size_t>(1, all.size() / static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < all.size() && refs.size() < static_cast<std::size_t>(count); i += step) {
        refs.push_back(all[i]);
    }
    return refs;
}

// Resident and peak memory after 50 recorded edits against resident memory
// right after loading, measured in a child process so earlier sizes do not count.
void memory_after_edits(const QString& path, int items)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        sorvane::DataStore store(path);
        const double loaded = resident_mib();
        for (const auto& [category, item] : item_refs(store, 50)) {
            store.edit_item(category, item, {{"note", sorvane::json::Value("an edited note")}});
        }
        const double result[3] = {resident_mib(), peak_resident_mib(), loaded};
        [[maybe_unused]] const ssize_t written = write(fds[1], result, sizeof result);
        _exit(store.undo_snapshots().size() == 50 ? 0 : 1);
    }
    double result[3] = {0, 0, 0};
    const ssize_t got = read(fds[0], result, sizeof result);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    if (got == static_cast<ssize_t>(sizeof result) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report("memory_50_edits", items, result[0], result[2]);
        report("peak_memory_50_edits", items, result[1], result[2]);
    }
}

// One undo snapshot of the store, timed over a thousand calls: a single
// snapshot is far below a microsecond.
double push_undo_ms(sorvane::DataStore& store, int runs)
{
    const QString label = QStringLiteral("bench");
    return median_ms(runs, [&] {
               for (int i = 0; i < 1000; ++i) {
                   store.push_undo(label);
               }
           }) /
           1000.0;
}

// push_undo_ms of a freshly loaded 1k-item library: the baseline of every size.
double push_undo_1k_ms(const QString& dir, int runs)
{
    const QString path = dir + QStringLiteral("/prompts_push_undo_1k.json");
    if (!write_bench_file(path, sorvane::bench::generate_library(1000))) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 0;
    }
    sorvane::DataStore store(path);
    return push_undo_ms(store, runs);
}

void bench_size(int items, const QString& dir)
{
    const std::string bytes = sorvane::bench::generate_library(items);
    const QString path = dir + QStringLiteral("/prompts_%1.json").arg(items);
    if (!write_bench_file(path, bytes)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    const int runs = items >= 100000 ? 5 : 15;

    // load: DataStore construction vs simdjson DOM parse of the same bytes.
    const simdjson::padded_string padded(bytes);
    simdjson::dom::parser parser;
    const double parse_ms = median_ms(runs, [&] {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            std::abort();
        }
    });
    // Only the construction is timed; the store is destroyed afterwards.
    std::vector<double> load_times;
    for (int i = 0; i < runs; ++i) {
        std::unique_ptr<sorvane::DataStore> loaded;
        load_times.push_back(time_ms([&] { loaded = std::make_unique<sorvane::DataStore>(path); }));
    }
    std::sort(load_times.begin(), load_times.end());
    const double load_ms = load_times[load_times.size() / 2];
    report("load", items, load_ms, parse_ms);

    // save: DataStore::save vs write + fsync + rename of the same bytes.
    sorvane::DataStore store(path);
    const QString raw_path = dir + QStringLiteral("/raw_%1.json").arg(items);
    const double raw_ms = median_ms(runs, [&] { sorvane::write_file_atomically(raw_path, bytes); });
    const double save_ms = median_ms(runs, [&] { store.save(); });
    report("save", items, save_ms, raw_ms);
    // save_check: the save with its look at the file (has anyone else
    // written it?) against the same save without the look, side by side.
    std::vector<double> checked;
    std::vector<double> unchecked;
    for (int i = 0; i < runs; ++i) {
        unchecked.push_back(time_ms([&] { store._save_unchecked(); }));
        checked.push_back(time_ms([&] { store.save(); }));
    }
    report("save_check", items, median_of(checked), median_of(unchecked));
    std::printf("  %7d items: file %.1f MiB\n", items, static_cast<double>(bytes.size()) / (1024.0 * 1024.0));

    // push_undo: one snapshot, against one snapshot of a 1k-item library
    // measured here too, so the ratio does not depend on the sizes run before.
    report("push_undo", items, push_undo_ms(store, runs), push_undo_1k_ms(dir, runs));

    // edit_item: snapshot, change and save of one field, vs writing the same bytes.
    const std::vector<std::pair<std::string, std::string>> refs = item_refs(store, runs);
    std::size_t next = 0;
    const double edit_ms = median_ms(runs, [&] {
        const auto& [category, item] = refs[next++ % refs.size()];
        store.edit_item(category, item, {{"text", sorvane::json::Value("edited prompt, " + std::to_string(next))}});
    });
    report("edit_item", items, edit_ms, raw_ms);
    memory_after_edits(path, items);
}

// Removes a "--sizes=N,N,..." argument and gives its sizes; 1k, 10k and 100k without one.
std::vector<int> take_sizes(QStringList& arguments)
{
    const QString option = QStringLiteral("--sizes=");
    std::vector<int> sizes;
    for (const QString& argument : std::as_const(arguments)) {
        if (!argument.startsWith(option)) {
            continue;
        }
        for (const QString& size : argument.mid(option.size()).split(u',', Qt::SkipEmptyParts)) {
            if (const int items = size.toInt(); items > 0) {
                sizes.push_back(items);
            }
        }
    }
    arguments.removeIf([&](const QString& argument) { return argument.startsWith(option); });
    return sizes.empty() ? std::vector<int>{1000, 10000, 100000} : sizes;
}

}  // namespace

int main(int argc, char** argv)
{
    // Measure with the allocator settings the application itself runs with.
    sorvane::prefer_huge_page_heap();
    // The pane figures build real widgets; without a display they draw offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    sorvane::config::set_app_dir_for_testing(dir.path());
    std::printf("Sorvane benchmarks (median of several runs; ratio = time / baseline in the same run)\n");
    // Names given on the command line choose the figures to run; none runs them
    // all. "--sizes=100000,1000" runs the library sizes given, in that order.
    QStringList only = QApplication::arguments().mid(1);
    const std::vector<int> sizes = take_sizes(only);
    const auto wanted = [&](std::initializer_list<const char*> names) {
        return only.isEmpty() || std::any_of(names.begin(), names.end(), [&](const char* name) {
                   return only.contains(QString::fromLatin1(name));
               });
    };
    const std::vector<std::pair<const char*, void (*)(std::vector<BenchRow>&)>> figures{
        {"tree_refresh", bench_tree_refresh},
        {"search_keystroke", bench_search_keystroke},
        {"set_category_all", bench_set_category_all},
        {"startup_paint", bench_startup_paint},
        {"memory_after_load", bench_memory_after_load},
        {"startup_tags", bench_startup_tags},
        {"search_first_letter", bench_search_first_letter},
        {"bulk_tray", bench_bulk_tray},
        {"highlight_keystroke", bench_highlight_keystroke},
        {"import_wildcards", bench_import_wildcards},
        {"export_tree", bench_export_tree},
        {"tag_complete", bench_tag_complete},
        {"tag_load", bench_tag_load},
        {"image_metadata", bench_image_metadata},
        {"external_reload", bench_external_reload},
        {"merge", bench_merge},
        {"thumbnails", bench_thumbnails},
        {"thumbnail_memory", bench_thumbnail_memory},
    };
    const std::initializer_list<const char*> library_figures{
        "load", "save", "save_check", "push_undo", "edit_item", "memory_50_edits", "peak_memory_50_edits"};
    const std::initializer_list<const char*> expand_figures{"expand_random", "expand_all"};
    // A misspelt name would otherwise run nothing and print an empty table.
    for (const QString& name : std::as_const(only)) {
        const auto named = [&](const char* known) { return name == QLatin1String(known); };
        if (std::none_of(library_figures.begin(), library_figures.end(), named)
            && std::none_of(expand_figures.begin(), expand_figures.end(), named)
            && std::none_of(figures.begin(), figures.end(), [&](const auto& figure) { return named(figure.first); })) {
            std::fprintf(stderr, "sorvane_bench: no figure is named \"%s\"\n", qPrintable(name));
            return 2;
        }
    }
    if (wanted(library_figures)) {
        for (const int items : sizes) {
            bench_size(items, dir.path());
        }
    }
    for (const auto& [name, run] : figures) {
        if (wanted({name})) {
            run(rows);
        }
    }
    // Both expansion figures share one library.
    if (wanted(expand_figures)) {
        bench_expand(rows);
    }
    std::printf("\n%-18s %8s %8s %10s %12s\n", "figure", "items", "ratio", "ms", "baseline_ms");
    for (const BenchRow& row : rows) {
        std::printf("%-18s %8d %8.2f %10.4f %12.4f\n", row.name.c_str(), row.items, row.ms / row.baseline_ms,
                    row.ms, row.baseline_ms);
    }
    std::printf("\n");
    for (const BenchRow& row : rows) {
        if (!row.detail.empty()) {
            std::printf("bench: %s items=%d ratio=%.3f %s\n", row.name.c_str(), row.items, row.ms / row.baseline_ms,
                        row.detail.c_str());
            continue;
        }
        std::printf("bench: %s items=%d ratio=%.3f ms=%.6f baseline_ms=%.6f\n", row.name.c_str(), row.items,
                    row.ms / row.baseline_ms, row.ms, row.baseline_ms);
    }
    return 0;
}
