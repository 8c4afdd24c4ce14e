#include "shell/heap_tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvane {

void prefer_huge_page_heap()
{
    // The heap grows by this much at once, and its top is not given back
    // below twice that, so the region asked for huge pages stays the heap.
    constexpr std::size_t kReserve = std::size_t{256} << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    constexpr std::size_t kBlock = 64 * 1024;  // below the size glibc maps apart
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (::mallopt(M_TOP_PAD, static_cast<int>(kReserve)) == 0 ||
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve)) == 0) {
        return;
    }
    // Blocks until the heap has grown once (what is left of it at start is small).
    void* blocks[64] = {};
    std::size_t count = 0;
    while (count < std::size(blocks) && reinterpret_cast<std::uintptr_t>(::sbrk(0)) == before) {
        blocks[count++] = std::malloc(kBlock);
    }
    const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    for (std::size_t i = 0; i < count; ++i) {
        std::free(blocks[i]);
    }
    const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (after > start + kHugePage) {
        ::madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
    }
}

void release_free_heap()
{
    ::malloc_trim(0);
}

}  // namespace sorvane
