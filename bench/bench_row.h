#pragma once

#include <string>

// One figure of the benchmark table: what was timed and its baseline, both in
// milliseconds and measured in the same run (the ratio is ms / baseline_ms).
struct BenchRow {
    std::string name;
    int items = 0;
    double ms = 0;
    double baseline_ms = 0;
};
