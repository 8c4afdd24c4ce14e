/*
 * Implements the state the import readers share. StopCheck keeps a per-thread stack of stop
 * callbacks, which ReadContext::stop_requested consults. take_items holds the MAX_ITEMS budget.
 * FileItems buffers one file's items and sets repeats aside until commit moves both into a node.
 * load_json_file reads and parses JSON while keeping the text, so json_line_of can rescan it and
 * find the line of a value addressed by a path of positions.
 */
#include "interchange/read_context.h"

#include "interchange/import_text.h"
#include "library/json_io.h"
#include "shell/i18n.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <utility>

namespace sorvane::interchange {

namespace {

// The StopCheck asked by the readers of this thread, if any.
thread_local const std::function<bool()>* current_stop = nullptr;

}  // namespace

// Saves the enclosing check and makes this one current, so checks nest as a stack per thread;
// destroying them in reverse order restores each outer one. StopCheck is neither copyable nor
// assignable, so the address of stop_ stays valid for its whole life.
StopCheck::StopCheck(std::function<bool()> stop) : stop_(std::move(stop)), outer_(current_stop)
{
    current_stop = &stop_;
}

StopCheck::~StopCheck()
{
    current_stop = outer_;
}

// Once the plan is cancelled it stays cancelled, and the callback is not called again. An empty
// std::function counts as no check.
bool ReadContext::stop_requested()
{
    if (plan_.cancelled) {
        return true;
    }
    if (current_stop != nullptr && *current_stop && (*current_stop)()) {
        plan_.cancelled = true;
    }
    return plan_.cancelled;
}

ImportPlan read_text_file_plan(const QString& path, TextReader read_text)
{
    ImportPlan plan;
    plan.root.name = QFileInfo(path).completeBaseName();
    ReadContext context(plan);
    // Checking between reading and handing over the text lets a cancel made during a large read
    // skip the parsing. The reader's return value is not used; whatever it put into the plan
    // stays.
    if (const std::optional<QString> text = read_text_file(path, plan.problems); text && !context.stop_requested()) {
        read_text(*text, path, plan.root, context);
    }
    return plan;
}

using namespace Qt::Literals::StringLiterals;

void ReadContext::problem(const QString& file, int line, const QString& message)
{
    plan_.problems.push_back({file, line, message});
}

// Comparing n with the room left, rather than items_ + n with the bound, cannot overflow, since
// items_ never exceeds MAX_ITEMS. Were the bound 100 with 90 taken, n = 10 is accepted and n = 11
// refused.
bool ReadContext::take_items(std::size_t n, const QString& file)
{
    // After one refusal every later call refuses as well, so the problem is reported only once per
    // import.
    if (stopped_) {
        return false;
    }
    if (n > MAX_ITEMS - items_) {
        problem(file, 0,
                t(u"項目が多すぎます（上限 {limit} 件）。ここで読み込みを止めました"_s,
                  {{u"limit"_s, static_cast<qulonglong>(MAX_ITEMS)}}));
        stopped_ = true;
        return false;
    }
    items_ += n;
    return true;
}

void FileItems::add(ImportItem item)
{
    // Items are compared by item_key: the first occurrence keeps its place in order, and later
    // equal ones go to the repeats.
    QString key = item_key(item);
    if (seen_.contains(key)) {
        add_repeat(std::move(item));
        return;
    }
    seen_.insert(std::move(key));
    items_.push_back(std::move(item));
}

void FileItems::add_line(const QString& line)
{
    // One insert serves both as the lookup and the record: an unchanged set size means the line
    // was already there.
    const qsizetype before = seen_.size();
    seen_.insert(line);
    if (seen_.size() == before) {
        add_repeat({line, line, {}});
        return;
    }
    items_.push_back({line, line, {}});
}

void FileItems::add_repeat(ImportItem item)
{
    ++skipped_.duplicate;
    // The position is the number of distinct items read before the repeat, counted within this
    // file; commit shifts it to the node.
    repeats_.push_back({items_.size(), std::move(item)});
}

void FileItems::reserve(qsizetype count)
{
    seen_.reserve(count);
    items_.reserve(static_cast<std::size_t>(count));
}

bool FileItems::commit(const QString& file, ImportNode& node, ReadContext& context)
{
    // Only distinct items count against MAX_ITEMS, not repeats. On refusal nothing is appended and
    // the buffers keep their contents.
    if (!context.take_items(items_.size(), file)) {
        return false;
    }
    context.skipped() += skipped_;
    for (RepeatedItem& repeat : repeats_) {
        // Example: the node already holds 5 items and a repeat was recorded at 2, so it lands at
        // position 7 in the node.
        repeat.position += node.items.size();
        node.repeats.push_back(std::move(repeat));
    }
    node.items.insert(node.items.end(), std::make_move_iterator(items_.begin()),
                      std::make_move_iterator(items_.end()));
    items_.clear();
    repeats_.clear();
    return true;
}

std::optional<JsonFile> load_json_file(const QString& path, ReadContext& context)
{
    std::vector<ImportProblem>& problems = context.plan().problems;
    const std::optional<QByteArray> bytes = read_file_bytes(path, problems);
    if (!bytes) {
        return std::nullopt;
    }
    // The view borrows the bytes of `bytes`, which live to the end of this function.
    const std::string_view view(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    // Checked here first so that bad bytes are reported with their line.
    if (!decode_utf8(view, path, problems)) {
        return std::nullopt;
    }
    try {
        return JsonFile{std::string(view), json::parse(view)};
    } catch (const json::ParseError& error) {
        context.problem(path, 0,
                        t(u"JSON として読めませんでした: {reason}"_s, {{u"reason"_s, QString::fromUtf8(error.what())}}));
    }
    return std::nullopt;
}

namespace {

// Reads through a JSON text that is known to be valid.
class JsonScanner {
public:
    // Validates nothing and walks raw UTF-8 bytes, so positions are byte offsets into the text.
    explicit JsonScanner(std::string_view text) : text_(text) {}

    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    // Skips a byte-order mark and white space before the first value.
    void start()
    {
        // decode_utf8 accepts a leading byte-order mark, so it is skipped here too before the
        // first value is looked for.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
        skip_space();
    }

    // Must start on the opening quote. A backslash skips itself and the next byte, so \" does not
    // end the string; the scanner stops just past the closing quote.
    void skip_string()
    {
        ++pos_;  // opening quote
        while (!at_end() && peek() != '"') {
            pos_ += peek() == '\\' ? 2 : 1;
        }
        ++pos_;
    }

    // Skips one value without recursion: containers by counting their brackets.
    void skip_value()
    {
        // A top-level scalar such as 123 or true is consumed up to the next delimiter in a single
        // pass. Inside a container, non-bracket bytes advance one at a time. The loop ends when
        // the depth returns to 0.
        int depth = 0;
        do {
            const char c = peek();
            if (c == '"') {
                skip_string();
            } else if (c == '[' || c == '{') {
                ++depth;
                ++pos_;
            } else if (c == ']' || c == '}') {
                --depth;
                ++pos_;
            } else if (depth == 0) {
                while (!at_end() && std::string_view(",]} \t\r\n").find(peek()) == std::string_view::npos) {
                    ++pos_;
                }
            } else {
                ++pos_;
            }
        } while (depth > 0 && !at_end());
    }

    // Moves into the container at the current position, to the start of its
    // `index`th element (or member value); false when there is none.
    bool enter(std::size_t index)
    {
        // Example, {"a": 1, "b": [2]} with index 1: the key "a" and its colon are skipped, k = 0
        // is not the index, so 1 and the comma are skipped; then "b" and its colon, and it returns
        // at '['. Members count by position, not by name.
        const char open = peek();
        if (open != '[' && open != '{') {
            return false;
        }
        ++pos_;
        for (std::size_t k = 0;; ++k) {
            skip_space();
            // An empty container, an index past the last element, or the end of the text all give
            // false.
            if (peek() == ']' || peek() == '}' || at_end()) {
                return false;
            }
            if (open == '{') {
                skip_string();
                skip_space();
                ++pos_;  // colon
                skip_space();
            }
            if (k == index) {
                return true;
            }
            skip_value();
            skip_space();
            ++pos_;  // comma
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// With no steps, the line is that of the document's first value. Only LF is counted, so lines that
// end at a lone CR are not counted separately.
int json_line_of(std::string_view text, const std::vector<std::size_t>& steps)
{
    JsonScanner scanner(text);
    scanner.start();
    for (const std::size_t step : steps) {
        if (!scanner.enter(step)) {
            return 0;
        }
    }
    const std::string_view before = text.substr(0, scanner.pos());
    return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace sorvane::interchange
