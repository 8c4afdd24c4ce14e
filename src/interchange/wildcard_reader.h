#pragma once

#include "interchange/import_plan.h"
#include "interchange/read_context.h"

#include <QString>

// Wildcard files and folders, the form image-generation tools read: each
// `.txt` file is a category named after the file, each line an item whose
// title and prompt are the line; each sub-folder is a category.
//
// Line rules: UTF-8 (a leading byte-order mark is dropped; a file that is not
// UTF-8 is reported with the line, not read in part); lines end at LF, CR LF
// or CR; a line is stripped of Unicode white space at both ends; an empty line
// is skipped; a line whose stripped text starts with '#' is a comment and
// skipped, so an entry such as "#vfxfriday" is a comment too, as every reader
// that follows these rules treats it; the same line again in one file is skipped.
// Files and folders whose name starts with '.' are skipped.
namespace sorvane::interchange {

// One `.txt` file as a category named after the file without `.txt`.
ImportPlan read_wildcard_file(const QString& path);

// A folder as a category named after it: sub-folders, `.txt` files, the
// `.yaml`/`.yml`/`.json` collections and the style sheets in it, in name
// order; a collection's top-level keys join the folder's categories at the
// collection's place (as wildcard references name them), a top-level list is
// a category named after the file. Style sheets are recognised as they are
// alone: a `.csv` file by its header, a `.json` file by the style-list shape;
// each is a category named after the file. A file and a folder of the same
// name are one category. Other files (a `.csv` without a style header too)
// are counted as skipped. Bad files are listed as problems and left out; the
// rest is in the plan. Categories that end up holding nothing are left out
// and named in the plan's `empty`.
ImportPlan read_wildcard_folder(const QString& path, const ImportProgress& progress = {});

// The items of one wildcard file's text, by the line rules above, appended to `node`.
// Returns false, with a problem, when a line is too long.
bool read_wildcard_text(const QString& text, const QString& path, ImportNode& node, ReadContext& context);

}  // namespace sorvane::interchange
