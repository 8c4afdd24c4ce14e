#pragma once

#include "interchange/import_plan.h"
#include "library/json_value.h"

#include <QSet>
#include <QString>

#include <functional>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the readers share while one import is read: the plan they fill, the
// running item count against MAX_ITEMS, and JSON files with their text kept
// for naming the line of a misshapen value.
namespace sorvane::interchange {

class ReadContext;

// Reads one text file into a plan whose root is named after the file: the
// file's text, once it could be read, goes to `read_text`.
using TextReader = bool (*)(const QString& text, const QString& path, ImportNode& node, ReadContext& context);
ImportPlan read_text_file_plan(const QString& path, TextReader read_text);

// Lets another thread stop a read in the middle of a file. While a
// StopCheck lives on a thread, the readers running on that thread ask it
// every few thousand lines or entries (ReadContext::stop_requested), so that
// even a large file stops within a fraction of a second. Nested checks: the
// innermost one is asked.
class StopCheck {
public:
    explicit StopCheck(std::function<bool()> stop);
    ~StopCheck();
    StopCheck(const StopCheck&) = delete;
    StopCheck& operator=(const StopCheck&) = delete;

private:
    std::function<bool()> stop_;
    const std::function<bool()>* outer_;
};

// How many lines or entries a reader walks between two questions to the StopCheck.
inline constexpr int STOP_CHECK_EVERY = 2048;

class ReadContext {
public:
    explicit ReadContext(ImportPlan& plan) : plan_(plan) {}

    // True when this thread's StopCheck asks to stop; the plan is then marked
    // cancelled, and the reader returns at once without reporting a problem.
    bool stop_requested();
    // The same, asked only every STOP_CHECK_EVERY calls (`counter` is the caller's own).
    bool stop_requested_every(int& counter) { return ++counter % STOP_CHECK_EVERY == 0 && stop_requested(); }

    ImportPlan& plan() { return plan_; }
    SkipCounts& skipped() { return plan_.skipped; }
    void problem(const QString& file, int line, const QString& message);

    // Counts `n` more items of `file`; past MAX_ITEMS it reports the file and
    // stops the import (returns false; stopped() stays true).
    bool take_items(std::size_t n, const QString& file);
    bool stopped() const { return stopped_; }

private:
    ImportPlan& plan_;
    std::size_t items_ = 0;
    bool stopped_ = false;
};

// The items of one file as they are read: a repeat of an earlier item (same
// title, prompt and negative) is counted as a duplicate and kept aside.
class FileItems {
public:
    void add(ImportItem item);
    // An item whose title and prompt are both `line` and whose negative is
    // empty, as a wildcard line makes; repeats are found by the line alone.
    // One FileItems takes either lines or items, not both.
    void add_line(const QString& line);
    // Room for about `count` items, so that a large file is not rehashed while it is read.
    void reserve(qsizetype count);
    SkipCounts& skipped() { return skipped_; }
    // Counts the items against MAX_ITEMS and appends them (and the repeats) to
    // `node`, and the skip counts to the plan's; false, adding nothing, past the bound.
    bool commit(const QString& file, ImportNode& node, ReadContext& context);

private:
    void add_repeat(ImportItem item);

    std::vector<ImportItem> items_;
    std::vector<RepeatedItem> repeats_;
    QSet<QString> seen_;
    SkipCounts skipped_;
};

// A parsed JSON file and the UTF-8 text it came from.
struct JsonFile {
    std::string text;
    json::Value value;
};

// Reads and parses a JSON file; bad bytes, bad syntax and unreadable files become problems.
std::optional<JsonFile> load_json_file(const QString& path, ReadContext& context);

// The 1-based line where the value reached by `steps` starts: each step is the
// position of an element in an array or of a member in an object. The text
// must be valid JSON; 0 when a step leads nowhere.
int json_line_of(std::string_view text, const std::vector<std::size_t>& steps);

}  // namespace sorvane::interchange
