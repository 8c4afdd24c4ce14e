// Wildcard line cleaning with arbitrary text, read once as UTF-8 and once as
// raw UTF-16 (which also reaches lone surrogates). Every line that can reach a
// wildcard file must be a clean, single, non-empty line.
#include "fuzz_check.h"

#include "export/wildcard_export.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>

using sorvane::fuzz::require;
namespace wildcard = sorvane::wildcard_export;

namespace {

// The characters a reader of wildcard files may split a line at: LF, VT, FF,
// CR, the information separators FS/GS/RS, NEL, LINE and PARAGRAPH SEPARATOR.
bool breaks_line(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E:
    case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool trimmed_at_ends(QChar c)
{
    return c == u' ' || c == u',' || c == u'、';
}

// A cleaned line: no line break, no white space but single inner spaces, and
// no space, comma or ideographic comma at either end. Empty is allowed here.
void check_clean(const QString& line)
{
    QChar previous;
    for (const QChar c : line) {
        require(!breaks_line(c), "a cleaned line holds a line break");
        require(c == u' ' || !c.isSpace(), "a cleaned line holds white space other than a space");
        require(!(c == u' ' && previous == u' '), "a cleaned line holds two spaces in a row");
        previous = c;
    }
    if (!line.isEmpty()) {
        require(!trimmed_at_ends(line.front()), "a cleaned line starts with a space or comma");
        require(!trimmed_at_ends(line.back()), "a cleaned line ends with a space or comma");
    }
    require(wildcard::_clean_line(line) == line, "cleaning a cleaned line changes it");
}

void check_text(const QString& text)
{
    const QString single = wildcard::_clean_line(text);
    check_clean(single);

    const QStringList lines = wildcard::build_lines_from_text(text);
    QSet<QString> seen;
    for (const QString& line : lines) {
        require(!line.isEmpty(), "an empty line is taken");
        require(line != u"BREAK", "a BREAK line is taken");
        require(!seen.contains(line), "a line is taken twice");
        seen.insert(line);
        check_clean(line);
    }
    // The taken lines are a fixed point: joined again, they come back unchanged.
    require(wildcard::build_lines_from_text(lines.join(u'\n')) == lines, "taken lines do not read back");

    // A text without line breaks is one line: the cleaned text, unless empty or BREAK.
    bool one_line = true;
    for (const QChar c : text) {
        one_line = one_line && !breaks_line(c);
    }
    if (one_line) {
        const QStringList expected = single.isEmpty() || single == u"BREAK" ? QStringList() : QStringList{single};
        require(lines == expected, "a text without line breaks is not its cleaned line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_text(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    QString utf16(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, (size / 2) * 2);
    check_text(utf16);
    return 0;
}
