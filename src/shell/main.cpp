#include "cli/cli.h"
#include "shell/heap_tuning.h"
#include "shell/startup.h"

int main(int argc, char** argv)
{
    sorvane::prefer_huge_page_heap();
    // A command or --help/--version runs the command line, which needs no display.
    if (argc > 1 && sorvane::cli::is_command(QString::fromLocal8Bit(argv[1]))) {
        return sorvane::cli::run_main(argc, argv);
    }
    return sorvane::run_main(argc, argv);
}
