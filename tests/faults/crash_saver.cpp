// Helper of the crash test: opens the library at argv[1], which holds state
// argv[2] of the chain in crash_states.h, and saves state after state until it
// is killed. After each completed save it writes the state's number (a
// native-endian 64-bit integer) to its standard output.
#include "crash_states.h"
#include "../support/data_store_test_access.h"
#include "library/data_store.h"

#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <unistd.h>

namespace {

bool send_ack(std::int64_t k)
{
    const char* p = reinterpret_cast<const char*>(&k);
    std::size_t left = sizeof k;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: crash_saver LIBRARY STATE\n", stderr);
        return 2;
    }
    try {
        sorvane::DataStore store(QString::fromLocal8Bit(argv[1]));
        if (store.load_warning()) {
            std::fprintf(stderr, "crash_saver: load warning: %s\n", store.load_warning()->toLocal8Bit().constData());
            return 3;
        }
        std::vector<std::string> categories;
        for (const auto& [key, value] : store.items()) {
            categories.push_back(key);
        }
        if (categories.empty()) {
            std::fputs("crash_saver: the library has no item lists\n", stderr);
            return 3;
        }
        const sorvane::crash_states::ListOf list_of = [&store](std::string_view id) -> sorvane::json::Array& {
            return sorvane::DataStoreTestAccess::item_list(store, id);
        };
        for (std::int64_t k = std::strtoll(argv[2], nullptr, 10) + 1;; ++k) {
            sorvane::crash_states::apply_step(static_cast<long>(k), categories, list_of);
            store.save();
            if (!send_ack(k)) {
                return 4;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "crash_saver: %s\n", error.what());
        return 1;
    }
}
