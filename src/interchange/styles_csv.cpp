/*
 * Reads and writes styles as CSV with a header row. CsvParser turns text into records, each tagged
 * with its starting line. has_styles_csv_header looks only at the first non-blank record to tell a
 * style table from other text. read_styles_csv_text parses everything, finds the name, prompt and
 * negative columns in the first non-blank record, and passes the later rows through FileItems,
 * counting blanks, comments and repeats. styles_csv_text writes the reverse, with a byte-order
 * mark and CR LF line ends.
 */
#include "interchange/styles_csv.h"

#include "interchange/import_text.h"
#include "library/atomic_file.h"
#include "shell/i18n.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

struct CsvRecord {
    // 1-based; a quoted field that spans lines makes the next record start that many lines further
    // on.
    int line = 0;  // where the record starts
    QStringList fields;
};

// Splits CSV text into records by RFC 4180. A quote inside an unquoted field
// is kept as text, as spreadsheet tools write it; line breaks inside quoted
// fields become LF.
class CsvParser {
public:
    CsvParser(const QString& text, const QString& path, ReadContext& context)
        : text_(text), path_(path), context_(context)
    {
    }

    // All records; nullopt at a malformed one, or when a stop is asked for.
    std::optional<std::vector<CsvRecord>> parse()
    {
        std::vector<CsvRecord> records;
        int asked = 0;
        // The stop is asked every STOP_CHECK_EVERY records rather than every line.
        while (pos_ < text_.size()) {
            if (context_.stop_requested_every(asked)) {
                return std::nullopt;
            }
            CsvRecord record{line_, {}};
            if (!parse_record(record)) {
                return std::nullopt;
            }
            records.push_back(std::move(record));
        }
        return records;
    }

    // The next record; nullopt at the end of the text or when the record is malformed.
    std::optional<CsvRecord> next()
    {
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        CsvRecord record{line_, {}};
        if (!parse_record(record)) {
            return std::nullopt;
        }
        return record;
    }

private:
    // Requires pos_ < size; every caller checks that first.
    bool at_line_end() const { return text_.at(pos_) == u'\n' || text_.at(pos_) == u'\r'; }

    void skip_line_end()
    {
        // CR LF is taken as one line end, and a lone CR or LF as one too; each advances the line
        // by one.
        if (text_.at(pos_) == u'\r' && pos_ + 1 < text_.size() && text_.at(pos_ + 1) == u'\n') {
            ++pos_;
        }
        ++pos_;
        ++line_;
    }

    // Example: a,"b ""c""",d followed by CR LF gives the fields a, b "c" and d and stops past the
    // line end. "a," at the end of the text gives a and an empty field; an empty line gives one
    // empty field.
    bool parse_record(CsvRecord& record)
    {
        for (;;) {
            QString field;
            const bool ok = pos_ < text_.size() && text_.at(pos_) == u'"' ? parse_quoted(field) : parse_plain(field);
            // The length is checked field by field, at line_, which for a quoted field spanning
            // lines is the line where it ends.
            if (!ok || too_long(field, path_, line_, context_.plan().problems)) {
                return false;
            }
            record.fields.append(std::move(field));
            if (pos_ >= text_.size()) {
                return true;
            }
            if (at_line_end()) {
                skip_line_end();
                return true;
            }
            ++pos_;  // the comma
        }
    }

    // Quotes are not special here: a"b stays a"b.
    bool parse_plain(QString& field)
    {
        const qsizetype begin = pos_;
        while (pos_ < text_.size() && text_.at(pos_) != u',' && !at_line_end()) {
            ++pos_;
        }
        field = text_.mid(begin, pos_ - begin);
        return true;
    }

    bool parse_quoted(QString& field)
    {
        // Kept so that an unclosed quote is reported at the line where the field opened, not at
        // the end of the text.
        const int start_line = line_;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) {
                context_.problem(path_, start_line, t(u"引用符が閉じられていません"_s));
                return false;
            }
            const QChar c = text_.at(pos_);
            if (c == u'"' && pos_ + 1 < text_.size() && text_.at(pos_ + 1) == u'"') {
                field.append(u'"');
                pos_ += 2;
            } else if (c == u'"') {
                ++pos_;
                return after_quote();
            } else if (at_line_end()) {
                skip_line_end();
                // CR LF and a lone CR inside quotes both become a single LF, and the line count
                // still advances.
                field.append(u'\n');
            } else {
                field.append(c);
                ++pos_;
            }
        }
    }

    bool after_quote()
    {
        // After a closing quote only a comma, a line end or the end of the text may follow; "a"b
        // is refused with a problem.
        if (pos_ >= text_.size() || text_.at(pos_) == u',' || at_line_end()) {
            return true;
        }
        context_.problem(path_, line_, t(u"閉じた引用符の後に文字があります"_s));
        return false;
    }

    const QString& text_;
    const QString& path_;
    ReadContext& context_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// Column positions named by the header row.
struct Columns {
    qsizetype name = -1;
    qsizetype prompt = -1;
    qsizetype neg = -1;
};

// Header names are trimmed and lowercased, and the first matching column wins each role: for
// "Name,NAME" the name is column 0. "text" and "positive_prompt" both count as the prompt.
Columns columns_of(const QStringList& header)
{
    Columns columns;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString name = strip_white(header[i]).toLower();
        if (name == u"name" && columns.name < 0) {
            columns.name = i;
        } else if ((name == u"prompt" || name == u"positive_prompt" || name == u"text") && columns.prompt < 0) {
            columns.prompt = i;
        } else if (name == u"negative_prompt" && columns.neg < 0) {
            columns.neg = i;
        }
    }
    return columns;
}

QString field_at(const QStringList& fields, qsizetype i)
{
    // Short rows and an absent column (-1) both give an empty field.
    return i >= 0 && i < fields.size() ? fields[i] : QString();
}

bool all_empty(const QStringList& fields)
{
    for (const QString& field : fields) {
        if (!strip_white(field).isEmpty()) {
            return false;
        }
    }
    return true;
}

void append_field(const QString& field, std::string& out)
{
    const QByteArray utf8 = field.toUtf8();
    // A field is quoted only when it holds a comma, quote or line break, with each quote doubled:
    // say "hi" becomes "say ""hi""". Going byte by byte is sound because no byte of a multi-byte
    // UTF-8 sequence equals '"'.
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\n') || field.contains(u'\r');
    if (!quote) {
        out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        return;
    }
    out += '"';
    for (const char c : utf8) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

}  // namespace

bool has_styles_csv_header(const QString& text)
{
    // Problems of the first record belong to a reading of the whole file, not to this look.
    ImportPlan scratch;
    // A scratch plan takes any problems of this look and is dropped with them; next() never asks
    // the StopCheck.
    ReadContext context(scratch);
    const QString no_path;
    CsvParser parser(text, no_path, context);
    std::optional<CsvRecord> record = parser.next();
    // Records whose fields are all white space are skipped before the header is looked for.
    while (record && all_empty(record->fields)) {
        record = parser.next();
    }
    // Empty text, or a first record that fails to parse, means no header.
    if (!record) {
        return false;
    }
    const Columns columns = columns_of(record->fields);
    return columns.name >= 0 && columns.prompt >= 0;
}

bool read_styles_csv_text(const QString& text, const QString& path, ImportNode& node, ReadContext& context)
{
    const std::optional<std::vector<CsvRecord>> records = CsvParser(text, path, context).parse();
    if (!records) {
        return false;
    }
    std::size_t first = 0;
    while (first < records->size() && all_empty((*records)[first].fields)) {
        ++first;
    }
    // A file of blank records only is a success that adds no items and reports no problem.
    if (first == records->size()) {
        return true;  // an empty file: nothing to add
    }
    const Columns columns = columns_of((*records)[first].fields);
    if (columns.name < 0 || columns.prompt < 0) {
        // The problem names the line where the header record starts.
        context.problem(path, (*records)[first].line, t(u"見出し行に name と prompt の列がありません"_s));
        return false;
    }
    FileItems items;
    int asked = 0;
    // Only the rows after the header become items.
    for (std::size_t i = first + 1; i < records->size(); ++i) {
        if (context.stop_requested_every(asked)) {
            return false;
        }
        const QStringList& fields = (*records)[i].fields;
        ImportItem item{field_at(fields, columns.name), field_at(fields, columns.prompt), field_at(fields, columns.neg)};
        // Only the three columns that make the item count: a row with text in other columns alone is blank.
        if (all_empty({item.title, item.text, item.neg})) {
            ++items.skipped().blank;
        } else if (strip_white(item.title).startsWith(u'#')) {
            ++items.skipped().comment;
        } else {
            items.add(std::move(item));
        }
    }
    return items.commit(path, node, context);
}

ImportPlan read_styles_csv(const QString& path)
{
    return read_text_file_plan(path, &read_styles_csv_text);
}

std::string styles_csv_text(const std::vector<ImportItem>& styles)
{
    // The header names exactly the three columns columns_of looks for, so the output reads back;
    // decode_utf8 drops the leading byte-order mark on reading.
    std::string out = "\xEF\xBB\xBF" "name,prompt,negative_prompt\r\n";
    for (const ImportItem& style : styles) {
        append_field(style.title, out);
        out += ',';
        append_field(style.text, out);
        out += ',';
        append_field(style.neg, out);
        // Every row ends with CR LF, the last one included; line breaks inside fields stay within
        // their quotes.
        out += "\r\n";
    }
    return out;
}

void write_styles_csv(const std::vector<ImportItem>& styles, const QString& path)
{
    write_file_atomically(path, styles_csv_text(styles));
}

}  // namespace sorvane::interchange
