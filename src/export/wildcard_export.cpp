#include "export/wildcard_export.h"

#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library/line_breaks.h"
#include "library/record_view.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace sorvane::wildcard_export {

namespace {

// The tray's separator line, dropped from tray exports after cleaning.
constexpr QStringView kBreakLine = u"BREAK";

// Line breaks, written by the platform's text convention.
#ifdef Q_OS_WIN
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// The characters at which a tray's text is split into lines: LF, CR (CR LF
// counts once), VT, FF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR as Unicode
// names them, plus the information separators FS, GS and RS (U+001C-U+001E).
// The last three are paragraph separators in the Unicode bidi tables and line
// boundaries for Python's str.splitlines, which many wildcard tools use to read
// their files; splitting at them keeps our lines free of anything such a tool
// would break apart.
// White space inside a line: QChar::isSpace, which is exactly the Unicode
// White_Space property (TAB to CR, space, NEL, no-break space U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, ideographic space U+3000),
// and every line break above. FS/GS/RS must count too, otherwise an item's
// prompt could keep a character that the tray export splits at. Zero-width
// characters (U+200B, U+FEFF) and U+001F are not white space and stay.
bool is_white(QChar c)
{
    return c.isSpace() || is_line_break(c);
}

// Characters removed from both ends of a cleaned line (white space is a space by then).
bool is_end_trim(QChar c)
{
    return c == u' ' || c == u',' || c == u'、';
}

// Appends `line` unless it is empty or already taken.
void take_line(QStringList& lines, QSet<QString>& seen, QString line)
{
    if (line.isEmpty() || seen.contains(line)) {
        return;
    }
    seen.insert(line);
    lines.append(std::move(line));
}

[[noreturn]] void throw_folder_error(const QString& dir, const std::error_code& error)
{
    throw SaveError(QStringLiteral("%1: %2")
                        .arg(dir, QString::fromLocal8Bit(error.message()))
                        .toStdString());
}

// Creates the folder and every missing folder above it; an existing one is fine.
void make_folders(const QString& dir)
{
    const std::filesystem::path native(QFile::encodeName(dir).toStdString());
    std::error_code error;
    std::filesystem::create_directories(native, error);
    if (error) {
        throw_folder_error(dir, error);
    }
}

}  // namespace

QString _clean_line(const QString& text)
{
    // One pass: copy the text with every white-space run as a single space,
    // none at the start, at most one at the end.
    QString line;
    line.reserve(text.size());
    bool pending_space = false;
    for (const QChar c : text) {
        if (is_white(c)) {
            pending_space = !line.isEmpty();
            continue;
        }
        if (pending_space) {
            line.append(u' ');
            pending_space = false;
        }
        line.append(c);
    }
    // Spaces, commas and ideographic commas at either end go; the only white
    // space left is single spaces, so stripping this set trims white space too.
    qsizetype begin = 0;
    while (begin < line.size() && is_end_trim(line.at(begin))) {
        ++begin;
    }
    qsizetype end = line.size();
    while (end > begin && is_end_trim(line.at(end - 1))) {
        --end;
    }
    return line.mid(begin, end - begin);
}

QStringList build_lines(const json::Array& records, std::string_view field)
{
    QStringList lines;
    QSet<QString> seen;
    // The prompt reads as it shows in the panes: a number or true/false as its
    // JSON text, null or a missing member as empty (and so no line).
    for (const json::Value& record : records) {
        take_line(lines, seen, _clean_line(ItemView(record).qtext_of(field)));
    }
    return lines;
}

QStringList build_lines_from_text(const QString& text)
{
    QStringList lines;
    QSet<QString> seen;
    const auto take = [&](qsizetype begin, qsizetype end) {
        QString line = _clean_line(text.mid(begin, end - begin));
        if (line != kBreakLine) {
            take_line(lines, seen, std::move(line));
        }
    };
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_line_break(c)) {
            continue;
        }
        take(begin, i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        begin = i + 1;
    }
    take(begin, text.size());
    return lines;
}

int write_lines(const QStringList& lines, const QString& path)
{
    make_folders(QFileInfo(path).absolutePath());
    std::string bytes;
    for (const QString& line : lines) {
        const QByteArray utf8 = line.toUtf8();
        bytes.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        bytes += kLineEnd;
    }
    // A sibling file renamed over the target: a write that fails half-way
    // never leaves a truncated wildcard file behind.
    write_file_atomically(path, bytes);
    return static_cast<int>(lines.size());
}

int export_to_file(const json::Array& records, const QString& path, std::string_view field)
{
    return write_lines(build_lines(records, field), path);
}

}  // namespace sorvane::wildcard_export
