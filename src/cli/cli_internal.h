#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

// What the dispatcher hands each command: its words after the command name
// with the options taken out.
namespace sorvane::cli {

struct Arguments {
    QStringList positional;
    QHash<QString, QString> values;  // "--into" -> "A/B"
    QSet<QString> flags;             // "--skip-bad"
};

int import_command(const Arguments& args, QTextStream& out, QTextStream& err);
int export_command(const Arguments& args, QTextStream& out, QTextStream& err);
int list_command(const Arguments& args, QTextStream& out, QTextStream& err);
int search_command(const Arguments& args, QTextStream& out, QTextStream& err);
int image_info_command(const Arguments& args, QTextStream& out, QTextStream& err);
int merge_command(const Arguments& args, QTextStream& out, QTextStream& err);

}  // namespace sorvane::cli
