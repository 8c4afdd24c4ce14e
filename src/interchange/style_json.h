#pragma once

#include "interchange/import_plan.h"
#include "interchange/read_context.h"

#include <QString>

#include <string>
#include <vector>

// Style lists as JSON, the shape Fooocus and the SDXL prompt styler use: a
// list of objects with "name", "prompt" (InvokeAI: "positive_prompt") and
// "negative_prompt". Each object is an item: title = name, prompt, negative.
// A "{prompt}" placeholder is ordinary text here.
namespace sorvane::interchange {

// True when a parsed JSON value has the style-list shape: a list that is
// empty or starts with an object, unless that object is a weighted wildcard
// entry (a "text" or "content" without a "name"). Any other list or an
// object is a wildcard collection.
bool is_style_list(const json::Value& value);

// One style JSON file as a category named after the file. An entry that is
// not an object with a text "name", or whose prompt or negative is not text,
// is reported with its line; an entry equal to an earlier one is skipped.
ImportPlan read_style_json(const QString& path);

// The styles of a parsed file appended to `node` as items; false, with a problem, when an entry is misshapen.
bool read_style_list(const JsonFile& file, const QString& path, ImportNode& node, ReadContext& context);

// The list shape, laid out like the library file (two-space indentation,
// non-ASCII as itself), UTF-8 without a byte-order mark, ending with a line break.
std::string style_json_text(const std::vector<ImportItem>& styles);

// style_json_text written atomically; throws SaveError.
void write_style_json(const std::vector<ImportItem>& styles, const QString& path);

}  // namespace sorvane::interchange
