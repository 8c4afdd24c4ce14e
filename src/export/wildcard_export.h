#pragma once

#include "library/json_value.h"

#include <QString>
#include <QStringList>

#include <string_view>

// Wildcard files: plain UTF-8 text with one prompt per line, the form that
// image-generation tools read from their wildcard folders. This module turns
// item prompts or a tray's text into clean, distinct lines and writes them;
// the callers own the dialogs and messages.
namespace sorvane::wildcard_export {

// The prompt as one line: white-space runs (line breaks included) become one
// space, and spaces, commas and ideographic commas are removed at both ends.
QString _clean_line(const QString& text);

// Cleaned, distinct, non-empty values of `field` ("text" or "neg") of the item
// records, in record order, each read as ItemView shows it (a number or
// true/false as its JSON text); records that are not objects, lack the field
// or hold null there contribute nothing.
QStringList build_lines(const json::Array& records, std::string_view field);

// Cleaned, distinct, non-empty lines of a tray's whole text, in order of first
// appearance, without the tray's "BREAK" separator lines.
QStringList build_lines_from_text(const QString& text);

// Writes the lines, each followed by a line break, as UTF-8 without a byte-order
// mark, creating missing folders; returns the number of lines. The target is
// replaced atomically, so a failed write leaves it as it was; throws SaveError.
int write_lines(const QStringList& lines, const QString& path);

// build_lines of the records followed by write_lines; returns the number of lines written.
int export_to_file(const json::Array& records, const QString& path, std::string_view field);

}  // namespace sorvane::wildcard_export
