#include "shell/process_tuning.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace sorvane {

void use_huge_page_malloc(char** argv)
{
    static constexpr const char* kTunable = "glibc.malloc.hugetlb";
    const char* current = std::getenv("GLIBC_TUNABLES");
    if (current != nullptr && std::strstr(current, kTunable) != nullptr) {
        return;
    }
    std::string value = std::string(kTunable) + "=1";
    if (current != nullptr && *current != '\0') {
        value = std::string(current) + ":" + value;
    }
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) {
        return;
    }
    ::execv("/proc/self/exe", argv);
    // Not possible here: go on with the ordinary allocator.
}

}  // namespace sorvane
