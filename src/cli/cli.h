#pragma once

#include "library/data_store.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <string>

// The command line: `sorvane import|export|list|search|image-info|expand|merge ...`, `--help` and
// `--version`. It needs no display: main() hands such an argument list to
// run_main before any window exists. It works on the same library file as
// the program; the commands that only read work while the program runs, an
// import or a merge waits for nobody and refuses while the program holds its lock.
namespace sorvane::cli {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,      // unknown command, missing or unknown argument
    EXIT_BAD_INPUT = 2,  // unreadable files, unknown category, a failed write
    EXIT_BUSY = 3,       // another process holds the single-instance lock
};

// True when the first argument after the program name starts the command line
// rather than the window.
bool is_command(const QString& first);

// Runs one command; `args` leaves out the program name. Results go to `out`,
// messages to `err`; returns an ExitCode.
int run_cli(const QStringList& args, QTextStream& out, QTextStream& err);

// The process around run_cli: a QCoreApplication, the saved language,
// standard output and error. Returns the exit code.
int run_main(int argc, char** argv);

// The id of the category at a path of names joined by '/' (a name holding
// '/' matches too); nullopt when there is none.
std::optional<std::string> find_category_path(const DataStore& store, const QString& path);

}  // namespace sorvane::cli
