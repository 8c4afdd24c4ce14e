#pragma once

#include "library/data_store.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>

// What the dispatcher hands each command: its words after the command name
// with the options taken out.
namespace sorvane::cli {

struct Arguments {
    QStringList positional;
    QHash<QString, QString> values;  // "--into" -> "A/B"
    QSet<QString> flags;             // "--skip-bad"
};

// The library file as the program would load it; nullptr, with a message,
// when the file exists but cannot be read (it is then left as it is, so a
// running program or a later start can deal with it).
std::unique_ptr<DataStore> open_library(QTextStream& err);

int import_command(const Arguments& args, QTextStream& out, QTextStream& err);
int export_command(const Arguments& args, QTextStream& out, QTextStream& err);
int list_command(const Arguments& args, QTextStream& out, QTextStream& err);
int search_command(const Arguments& args, QTextStream& out, QTextStream& err);
int image_info_command(const Arguments& args, QTextStream& out, QTextStream& err);
int expand_command(const Arguments& args, QTextStream& out, QTextStream& err);
int merge_command(const Arguments& args, QTextStream& out, QTextStream& err);

}  // namespace sorvane::cli
