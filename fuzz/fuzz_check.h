#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target checks: when it does not hold, the target stops
// with a message, and libFuzzer keeps the input as a crash artifact.
namespace sorvane::fuzz {

// Aborts with `what` on standard error when `ok` is false.
inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz property violated: %s\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace sorvane::fuzz
