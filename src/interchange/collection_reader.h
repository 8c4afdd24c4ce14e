#pragma once

#include "interchange/import_plan.h"
#include "interchange/read_context.h"

#include <QString>

// Wildcard collections in YAML or JSON: nested keys become nested categories
// and lists become items (title and prompt = the entry). An entry is a value,
// not a line of text: it is stripped of white space at both ends and skipped
// when empty or repeated in its list, but a leading '#' is kept (YAML has its
// own comments). A prompt written over several lines stays one item; its
// title is its first line that is neither empty nor a '#' note.
// Anything else (a list inside a list, a key that is not text, a bare value
// at the top) is an unknown shape, reported with its line.
namespace sorvane::interchange {

// A `.yaml`, `.yml` or `.json` collection as a category named after the file:
// top-level keys become its subcategories; a top-level list becomes its items.
ImportPlan read_collection(const QString& path);

// The collection's content added to `node`: top-level keys as subcategories
// (merged by name with those already there), a top-level list as items.
// `depth` is the level of `node` below the imported category. Returns false,
// with a problem, when the file is bad; `node` is then unchanged.
bool read_collection_into(const QString& path, int depth, ImportNode& node, ReadContext& context);

// The same for JSON that is already parsed (a `.json` file detected as a collection).
bool read_json_collection_into(const JsonFile& file, const QString& path, int depth, ImportNode& node,
                               ReadContext& context);

// The title of a collection entry: its first line that is neither empty nor a '#' note, else its first non-empty line.
QString entry_title(const QString& entry);

}  // namespace sorvane::interchange
