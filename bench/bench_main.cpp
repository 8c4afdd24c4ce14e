// Library benchmarks. Every figure is a ratio against a baseline measured in
// the same run on the same bytes, so results compare across noisy machines.
#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library_generator.h"
#include "shell/config.h"
#include "shell/process_tuning.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(time_ms(work));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Row {
    std::string name;
    int items;
    double ratio;
    double ms;
    double baseline_ms;
};

std::vector<Row> rows;

void report(const std::string& name, int items, double ms, double baseline_ms)
{
    rows.push_back({name, items, ms / baseline_ms, ms, baseline_ms});
}

void write_file(const QString& path, const std::string& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void bench_size(int items, const QString& dir)
{
    const std::string bytes = sorvane::bench::generate_library(items);
    const QString path = dir + QStringLiteral("/prompts_%1.json").arg(items);
    write_file(path, bytes);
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
    std::printf("  %7d items: file %.1f MiB, resident after load %.1f MiB\n", items,
                static_cast<double>(bytes.size()) / (1024.0 * 1024.0), resident_mib());
}

}  // namespace

int main(int argc, char** argv)
{
    // Measure with the allocator settings the application itself runs with.
    sorvane::use_huge_page_malloc(argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    sorvane::config::set_app_dir_for_testing(dir.path());
    std::printf("Sorvane benchmarks (median of several runs; ratio = time / baseline in the same run)\n");
    for (const int items : {1000, 10000, 100000}) {
        bench_size(items, dir.path());
    }
    std::printf("\n%-18s %8s %8s %10s %12s\n", "figure", "items", "ratio", "ms", "baseline_ms");
    for (const Row& row : rows) {
        std::printf("%-18s %8d %8.2f %10.3f %12.3f\n", row.name.c_str(), row.items, row.ratio, row.ms,
                    row.baseline_ms);
    }
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("bench: %s items=%d ratio=%.3f ms=%.3f baseline_ms=%.3f\n", row.name.c_str(), row.items,
                    row.ratio, row.ms, row.baseline_ms);
    }
    return 0;
}
