#pragma once

#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

// One figure of the benchmark table: what was timed and its baseline, both in
// milliseconds and measured in the same run (the ratio is ms / baseline_ms).
// A figure that is not a time says what it measured in `detail`, which then
// replaces the ms= and baseline_ms= fields of its line.
struct BenchRow {
    BenchRow(std::string name_, int items_, double ms_, double baseline_ms_, std::string detail_ = {})
        : name(std::move(name_)), items(items_), ms(ms_), baseline_ms(baseline_ms_), detail(std::move(detail_))
    {
    }

    std::string name;
    int items = 0;
    double ms = 0;
    double baseline_ms = 0;
    std::string detail;
};

// The middle value of several measurements.
inline double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median time in milliseconds of `runs` runs of `work`.
inline double median_ms(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median_of(std::move(times));
}

// Replaces the file's content; true when every byte was written.
inline bool write_bench_file(const QString& path, std::string_view bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// This process's resident memory in MiB, as the kernel counts it now.
inline double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
