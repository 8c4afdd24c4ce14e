#pragma once

#include "library/atomic_file.h"
#include "library/json_value.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// Reading and writing JSON text. The writer reproduces the layout of the
// library file exactly: two-space indentation, one member or element per
// line, non-ASCII written as itself, members in stored order.
namespace sorvane::json {

// Deepest nesting of arrays and objects the reader accepts. A category tree
// takes two levels per category, so this allows about 1,500 levels of categories.
inline constexpr std::size_t MAX_DEPTH = 3000;

// Why a text could not be read: the kind of error ("JSONDecodeError",
// "UnicodeDecodeError", ...) and a message for the user.
class ParseError : public std::runtime_error {
public:
    ParseError(std::string kind, const std::string& message);
    const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

// Parses UTF-8 JSON text; a leading byte-order mark is skipped. Throws ParseError.
Value parse(std::string_view text);

// Reads and parses a whole file the same way, without an extra copy of its
// bytes. A file that cannot be read throws ParseError of kind "OSError".
Value parse_file(const QString& path);
// The same, also giving the stamp of the bytes read (hash included), taken
// from the open file, so it describes exactly what was parsed. The stamp is
// filled before parsing, so a file that reads but does not parse has one too.
Value parse_file(const QString& path, FileStamp& stamp);

// Receives a piece of the text; lets a large value be written to a file in
// pieces instead of as one big string.
using Flush = std::function<void(std::string_view)>;

// Writes a value the way the library and settings files are laid out.
// Appends to `out`; `indent` is the nesting level of the value itself. With
// `flush`, the text is handed over in pieces of about 1 MiB as it is made,
// and `out` ends holding only the last, unflushed piece.
void write(const Value& value, std::string& out, int indent = 0, const Flush* flush = nullptr);
std::string to_text(const Value& value);

// A number the way the file layout writes it (integers in decimal, other
// numbers as the shortest text that reads back to the same value).
std::string number_text(const Value& value);

// Appends a JSON string literal for UTF-8 text.
void write_string(std::string_view text, std::string& out);

}  // namespace sorvane::json
