/*
 * Turns the bytes of CSV tag lists into TagRecords and "file:line: reason" problems.
 * read_tag_list_file checks the file before anything is read, and read_tag_list splits the bytes
 * into lines. For each line, read_line checks length and UTF-8, split_row cuts it into fields
 * (quoted_field handles quoted ones), and fill_record turns the fields into a record. Field views
 * point into the file's bytes, which are stored in the list afterwards, or into texts made by
 * keep_text.
 */
#include "completion/tag_list_reader.h"

#include "completion/tag_fold.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <optional>

namespace sorvane::completion {

void TagList::append(TagList&& other)
{
    if (records.empty()) {
        records.swap(other.records);  // the first list: no copy of its rows
    }
    // After the swap, other.records holds this list's former empty vector, so for the first list
    // this inserts nothing.
    records.insert(records.end(), other.records.begin(), other.records.end());
    problems += other.problems;
    for (QByteArray& bytes : other.bytes_) {
        bytes_.push_back(std::move(bytes));
    }
    for (std::deque<std::string>& texts : other.unquoted_) {
        unquoted_.push_back(std::move(texts));
    }
    // The moved-from list keeps no rows, since the bytes they point into now belong to this list.
    other.records.clear();
    other.bytes_.clear();
    other.unquoted_.clear();
}

std::string_view TagList::keep_text(std::string text)
{
    // A deque is made on first use only; emplace_back on a deque never moves earlier strings, so
    // views handed out before stay valid.
    if (unquoted_.empty()) {
        unquoted_.emplace_back();
    }
    return unquoted_.back().emplace_back(std::move(text));
}

namespace {

// Fields past the fourth are counted but not stored.
constexpr int MAX_FIELDS = 4;

// The fields of one row, and why it cannot be read when it cannot.
struct Row {
    std::string_view fields[MAX_FIELDS];
    int count = 0;
    const char* error = nullptr;
};

// Reads a quoted field starting after its opening quote; `at` ends past the
// closing quote. Doubled quotes inside become one (kept in `list`).
std::optional<std::string_view> quoted_field(std::string_view line, std::size_t& at, TagList& list)
{
    // Example: for `"a""b",1` with `at` at 1, the quote at 2 is doubled, so `at` goes to 4; the
    // quote at 5 closes the field, so `at` becomes 6 and the raw text is `a""b`. That text is
    // copied as `a"b` and kept in the list. A field without doubled quotes is returned as a view
    // of `line`, with no copy.
    const std::size_t start = at;
    bool doubled = false;
    while (true) {
        const std::size_t quote = line.find('"', at);
        if (quote == std::string_view::npos) {
            return std::nullopt;
        }
        if (quote + 1 < line.size() && line[quote + 1] == '"') {
            doubled = true;
            at = quote + 2;
            continue;
        }
        at = quote + 1;
        const std::string_view raw = line.substr(start, quote - start);
        if (!doubled) {
            return raw;
        }
        std::string text;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            text.push_back(raw[i]);
            // Skips the second quote of each doubled pair.
            i += raw[i] == '"' ? 1 : 0;
        }
        return list.keep_text(std::move(text));
    }
}

Row split_row(std::string_view line, TagList& list)
{
    Row row;
    std::size_t at = 0;
    while (true) {
        std::string_view field;
        if (at < line.size() && line[at] == '"') {
            ++at;
            const auto quoted = quoted_field(line, at, list);
            // After the closing quote only a comma or the end of the line may follow, so `"a"b` is
            // reported as a broken quote.
            if (!quoted || (at < line.size() && line[at] != ',')) {
                row.error = "broken quote";
                return row;
            }
            field = *quoted;
        } else {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            field = line.substr(at, comma - at);
            at = comma;
        }
        // The count keeps rising past MAX_FIELDS, so fill_record sees how many fields the row
        // really had.
        if (row.count < MAX_FIELDS) {
            row.fields[row.count] = field;
        }
        ++row.count;
        if (at >= line.size()) {
            return row;
        }
        // A trailing comma leaves `at` at the line's end, so the next pass adds one empty field:
        // `a,` gives two fields.
        ++at;  // past the comma
    }
}

// A whole number of digits only; nullopt for anything else or past 10^18.
std::optional<std::int64_t> whole_number(std::string_view text)
{
    // Capping the text at 18 digits keeps every value below 10^18, so `value * 10` never overflows
    // int64.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Fills the record from the row's fields; the reason when they do not fit.
const char* fill_record(const Row& row, TagRecord& record)
{
    if (row.count < 3) {
        return "no count column";
    }
    record.name = row.fields[0];
    if (record.name.empty()) {
        return "no tag name";
    }
    const std::string_view category = row.fields[1];
    const auto category_number = whole_number(category);
    // An empty category means 0; any other must be a whole number from 0 to 1000.
    if (!category.empty() && (!category_number || *category_number < 0 || *category_number > 1000)) {
        return "garbled category";
    }
    record.category = category.empty() ? 0 : static_cast<int>(*category_number);
    const std::string_view count = row.fields[2];
    // Text starting with a digit or '-' must be a whole count, so "-5" and "12a" are garbled.
    // Anything else, such as words, becomes the note, and the count stays 0.
    const bool numeric = !count.empty() && ((count[0] >= '0' && count[0] <= '9') || count[0] == '-');
    if (numeric) {
        const auto value = whole_number(count);
        if (!value || *value < 0) {
            return "garbled count";
        }
        record.count = *value;
    } else {
        record.note = count;
    }
    record.aliases = row.count > 3 ? row.fields[3] : std::string_view();
    return nullptr;
}

QString problem(const QString& file_name, int line, const char* reason)
{
    return QStringLiteral("%1:%2: %3").arg(file_name).arg(line).arg(QString::fromLatin1(reason));
}

// Reads one line (without its line break) into the list or its problems.
void read_line(std::string_view line, int number, const QString& file_name, TagList& list)
{
    // Drops the CR of CRLF line ends before the blank-line and length checks.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    if (line.size() > MAX_ROW_BYTES) {
        list.problems << problem(file_name, number, "row too long");
        return;
    }
    // Only rows with non-ASCII bytes pay for UTF-8 validation.
    const bool ascii = is_ascii(line);
    if (!ascii && !is_valid_utf8(line)) {
        list.problems << problem(file_name, number, "invalid UTF-8");
        return;
    }
    const Row row = split_row(line, list);
    TagRecord record;
    record.ascii = ascii;
    const char* error = row.error != nullptr ? row.error : fill_record(row, record);
    if (error != nullptr) {
        list.problems << problem(file_name, number, error);
        return;
    }
    list.records.push_back(record);
}

}  // namespace

TagList read_tag_list(QByteArray bytes, const QString& file_name)
{
    TagList list;
    std::string_view rest(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    // Guesses one row per 24 bytes, capped at MAX_LIST_ROWS; a 2.4 MB file reserves 100,000
    // records.
    list.records.reserve(std::min(static_cast<std::size_t>(bytes.size() / 24), MAX_LIST_ROWS));
    int number = 0;
    while (!rest.empty()) {
        // Blank lines are counted too, so problems name the line numbers of the file.
        ++number;
        if (list.records.size() >= MAX_LIST_ROWS) {
            list.problems << problem(file_name, number, "too many rows, the rest is not read");
            break;
        }
        const void* found = std::memchr(rest.data(), '\n', rest.size());
        const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - rest.data())
                                                 : rest.size();
        read_line(rest.substr(0, end), number, file_name, list);
        // The min covers a last line with no line break after it.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Kept only after parsing: the records already point into these bytes.
    list.keep_bytes(std::move(bytes));
    return list;
}

TagList read_tag_list_file(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TagList list;
        list.problems << QStringLiteral("%1: %2").arg(name, file.errorString());
        return list;
    }
    if (file.size() > MAX_LIST_BYTES) {
        TagList list;
        list.problems << QStringLiteral("%1: file too large").arg(name);
        return list;
    }
    return read_tag_list(file.readAll(), name);
}

}  // namespace sorvane::completion
