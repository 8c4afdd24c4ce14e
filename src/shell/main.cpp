#include "cli/cli.h"
#include "shell/heap_tuning.h"
#include "shell/startup.h"

int main(int argc, char** argv)
{
    sorvane::prefer_huge_page_heap();
    // Any argument runs the command line, which needs no display: a command,
    // --help or --version, and a word it does not know gets the usage.
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (!sorvane::cli::is_window_start(args)) {
        return sorvane::cli::run_main(argc, argv);
    }
    return sorvane::run_main(argc, argv);
}
