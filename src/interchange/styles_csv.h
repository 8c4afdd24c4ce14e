#pragma once

#include "interchange/import_plan.h"
#include "interchange/read_context.h"

#include <QString>

#include <string>
#include <vector>

// Style sheets as CSV: A1111/Forge `styles.csv` (header
// `name,prompt,negative_prompt`, or the older `name,text`) and InvokeAI's
// (`name`, `prompt` or `positive_prompt`, `negative_prompt`). Each row is an
// item: title = name, prompt, negative. UTF-8 with or without a byte-order
// mark; RFC 4180 quoting, line breaks inside quoted fields included.
namespace sorvane::interchange {

// One CSV file as a category named after the file. Rows whose name starts
// with '#' are skipped as comments, rows with an empty name, prompt and
// negative as blank, a row equal to an earlier one (name, prompt and
// negative) as a duplicate. A quoted field left
// open, text after a closing quote, a header without the name and prompt
// columns, or bytes that are not UTF-8 are reported with their line.
ImportPlan read_styles_csv(const QString& path);

// True when the first row that is not blank names the name and prompt
// columns, as a style sheet's header does (a tag list's first row does not).
bool has_styles_csv_header(const QString& text);

// The rows of a CSV text appended to `node` as items; false, with a problem, when it is malformed.
bool read_styles_csv_text(const QString& text, const QString& path, ImportNode& node, ReadContext& context);

// The A1111 layout: UTF-8 with a byte-order mark, header
// `name,prompt,negative_prompt`, CR LF after every row, a field quoted when
// it holds a comma, a quote or a line break (quotes doubled inside).
std::string styles_csv_text(const std::vector<ImportItem>& styles);

// styles_csv_text written atomically; throws SaveError.
void write_styles_csv(const std::vector<ImportItem>& styles, const QString& path);

}  // namespace sorvane::interchange
