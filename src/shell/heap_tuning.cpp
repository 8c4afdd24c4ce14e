#include "shell/heap_tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sorvane {

void prefer_huge_page_heap()
{
    // The heap grows by this much at once, and its top is not given back
    // below it, so the region asked for huge pages stays the heap.
    constexpr std::size_t kReserve = std::size_t{256} << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (::mallopt(M_TOP_PAD, static_cast<int>(kReserve)) == 0 ||
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kReserve)) == 0) {
        return;
    }
    void* first = std::malloc(1);
    const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    std::free(first);
    // Later growth in ordinary steps again.
    ::mallopt(M_TOP_PAD, 128 * 1024);
    const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (after > start + kHugePage) {
        ::madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
    }
}

}  // namespace sorvane
