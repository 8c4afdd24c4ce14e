#pragma once

#include <QString>

#include <string>

// Deterministic libraries for benchmarks: a category tree up to three levels
// deep and items with realistic prompt texts (some of them Japanese).
namespace sorvane::bench {

// The prompts.json text of a library with `items` items.
std::string generate_library(int items, unsigned seed = 12345);

}  // namespace sorvane::bench
