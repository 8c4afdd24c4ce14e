#include "shell/process_tuning.h"
#include "shell/startup.h"

int main(int argc, char** argv)
{
    sorvane::use_huge_page_malloc(argv);
    return sorvane::run_main(argc, argv);
}
