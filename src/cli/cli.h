#pragma once

#include "library/data_store.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <string>

// The command line: `sorvane import|export|list|search|image-info|expand|merge ...`, `--help` and
// `--version`. It needs no display: main() hands every argument list but the
// window's to run_main before any window exists. It works on the same library file as
// the program; the commands that only read work while the program runs, an
// import or a merge waits for nobody and refuses while the program holds its lock.
namespace sorvane::cli {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,      // unknown command, missing or unknown argument
    EXIT_BAD_INPUT = 2,  // unreadable files, unknown category, a failed write
    EXIT_BUSY = 3,       // another process holds the single-instance lock
};

// True when the arguments after the program name start the window: none (the
// window takes no arguments), or a desktop session's restart of it. Anything
// else goes to the command line, which refuses what it does not know.
bool is_window_start(const QStringList& args);

// The language of the command line's messages while settings.json names none:
// the first of LC_ALL, LC_MESSAGES and LANG that is set, when it is Japanese,
// English, Chinese or Korean ("ja_JP.UTF-8" -> "ja"); English otherwise.
QString environment_language();

// Runs one command; `args` leaves out the program name. Results go to `out`,
// messages to `err`; returns an ExitCode.
int run_cli(const QStringList& args, QTextStream& out, QTextStream& err);

// The process around run_cli: a QCoreApplication, the saved language (else
// environment_language()), standard output and error. Returns the exit code.
int run_main(int argc, char** argv);

// The id of the category at a path of names joined by '/' (a name holding
// '/' matches too); nullopt when there is none.
std::optional<std::string> find_category_path(const DataStore& store, const QString& path);

}  // namespace sorvane::cli
