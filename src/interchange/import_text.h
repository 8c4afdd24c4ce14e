#pragma once

#include "interchange/import_plan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// Reading the text of an imported file: its bytes within the size bound, UTF-8
// with or without a byte-order mark, lines ending at LF, CR LF or CR, and
// Unicode white space at the ends of a line.
namespace sorvane::interchange {

// The whole file; on failure (unreadable, a folder, larger than MAX_FILE_BYTES)
// a problem naming the file is added and nullopt returned.
std::optional<QByteArray> read_file_bytes(const QString& path, std::vector<ImportProblem>& problems);

// The text of UTF-8 bytes without a leading byte-order mark. Bytes that are
// not UTF-8 (stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, cut-off sequences) are reported with the line they stand on.
std::optional<QString> decode_utf8(std::string_view bytes, const QString& path, std::vector<ImportProblem>& problems);

// read_file_bytes followed by decode_utf8.
std::optional<QString> read_text_file(const QString& path, std::vector<ImportProblem>& problems);

// The lines of a text, split at LF, CR LF and CR; a line break at the very end
// starts no further line. Other separators (U+2028, NEL) stay inside a line.
QStringList split_lines(const QString& text);

// The text without Unicode white space (QChar::isSpace: TAB to CR, space,
// NEL, U+00A0, U+2000-U+200A, U+3000, ...) at either end.
QString strip_white(QStringView text);
// The same as a view into `text`, without copying.
QStringView strip_white_view(QStringView text);

// The 1-based line of position `pos` in the text, line breaks counted as split_lines counts them.
int line_at(QStringView text, qsizetype pos);

// Adds a problem "the line is too long" when the text passes MAX_LINE_CHARS; returns whether it did.
bool too_long(QStringView text, const QString& path, int line, std::vector<ImportProblem>& problems);

}  // namespace sorvane::interchange
