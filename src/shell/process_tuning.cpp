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
    // Run the same file again under its own name, so the process keeps its name.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return;
    }
    self[length] = '\0';
    ::execv(self, argv);
    // Not possible here: go on with the ordinary allocator.
}

}  // namespace sorvane
