#include "cli/cli.h"
#include "shell/startup.h"

int main(int argc, char** argv)
{
    // A command or --help/--version runs the command line, which needs no display.
    if (argc > 1 && sorvane::cli::is_command(QString::fromLocal8Bit(argv[1]))) {
        return sorvane::cli::run_main(argc, argv);
    }
    return sorvane::run_main(argc, argv);
}
