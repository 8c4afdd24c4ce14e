#pragma once

#include "interchange/import_plan.h"

#include <QString>

#include <optional>

// The one entry point for reading anything the import accepts: it decides the
// format by the path (a folder, the file's extension) and, for JSON, by the
// content, and returns the plan. Nothing is changed by reading, and no
// library state is touched, so a caller may read on a worker thread and
// apply the plan on its own.
namespace sorvane::interchange {

enum class ImportFormat {
    WildcardFolder,  // a folder
    WildcardFile,    // .txt
    StylesCsv,       // .csv
    Json,            // .json: a style list or a wildcard collection, told apart by content
    Collection,      // .yaml, .yml
};

// The format a path would be read as, from the path alone (for deciding
// whether a dropped path is an import); nullopt for anything else, images included.
std::optional<ImportFormat> import_format_of(const QString& path);

// Reads the folder or file into a plan whose root category is named after
// it. A path that does not exist or is of no import format gives a plan with
// one problem. Subcategories that hold nothing are left out (the plan's
// `empty` names them); the root may still be empty. `progress` is told the
// bytes read so far; when it returns false the plan is marked cancelled.
ImportPlan read_import(const QString& path, const ImportProgress& progress = {});

// The lines of the files an import of `path` would read, counted up to
// `limit` and no further, so asking whether an import is large costs little
// however large it is. Line ends are LF, CR LF and CR; a last line without
// one counts too. Unreadable files count nothing.
qint64 count_lines_up_to(const QString& path, qint64 limit);

}  // namespace sorvane::interchange
