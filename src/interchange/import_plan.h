#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

// What an import would add, read from files without changing anything: a tree
// of categories with their items, the problems found (each naming a file and a
// line) and the lines left out on purpose. A DataStore operation turns the
// tree into categories and items in one undo step.
namespace sorvane::interchange {

// One item to add: its title, prompt and negative prompt.
struct ImportItem {
    QString title;
    QString text;
    QString neg;

    friend bool operator==(const ImportItem&, const ImportItem&) = default;
};

// One category to add, with its items in file order and its subcategories.
struct ImportNode {
    QString name;
    std::vector<ImportItem> items;
    std::vector<ImportNode> children;
};

// A file that could not be read as it stands. Its content is not part of the
// plan. `line` is 1-based, 0 when the problem concerns the whole file; the
// message is in the interface language of the moment it was read.
struct ImportProblem {
    QString file;
    int line = 0;
    QString message;
};

// Lines, rows, entries and files left out on purpose, by reason.
struct SkipCounts {
    int blank = 0;       // empty after stripping white space
    int comment = 0;     // wildcard lines starting with '#', style rows named "#..."
    int duplicate = 0;   // the same item again within one file
    int hidden = 0;      // files and folders whose name starts with '.'
    int other_file = 0;  // files in a folder that are not wildcard lists or collections

    int total() const { return blank + comment + duplicate + hidden + other_file; }
    SkipCounts& operator+=(const SkipCounts& other);
};

struct ImportPlan {
    // Named after the file (without its extension) or the folder.
    ImportNode root;
    std::vector<ImportProblem> problems;
    SkipCounts skipped;
    // The progress callback asked to stop; the plan is incomplete and must not be applied.
    bool cancelled = false;

    bool ok() const { return problems.empty() && !cancelled; }
};

// Told how many bytes of how many have been read; returns false to stop reading.
using ImportProgress = std::function<bool(qint64 done, qint64 total)>;

// Bounds that keep hostile or broken input from exhausting memory or the stack.
// A file beyond a bound is reported as a problem, never read in part.
inline constexpr qint64 MAX_FILE_BYTES = 64LL * 1024 * 1024;    // any one file
inline constexpr qint64 MAX_TOTAL_BYTES = 512LL * 1024 * 1024;  // all files of one import
inline constexpr int MAX_FILES = 100'000;                       // files and folders listed in a folder import
inline constexpr int MAX_LINE_CHARS = 256 * 1024;               // one line, CSV field or collection entry
inline constexpr int MAX_DEPTH = 64;                            // category levels below the imported one
inline constexpr std::size_t MAX_ITEMS = 1'000'000;             // items in one import

// A text that two items share exactly when their title, prompt and negative are all equal.
QString item_key(const ImportItem& item);

// Categories below and including `node`, and items in them.
std::size_t count_categories(const ImportNode& node);
std::size_t count_items(const ImportNode& node);

// Adds `child` under `parent`; a child of the same name that is already there
// takes its items and subcategories instead, so a wildcard file `x.txt` and a
// folder `x/` beside it become one category.
void merge_child(ImportNode& parent, ImportNode child);

// Adds children to a node by name in constant time: a child whose name is
// already there is merged into it (merge_node), otherwise appended.
class ChildIndex {
public:
    explicit ChildIndex(ImportNode& node);
    void add(ImportNode child);

private:
    ImportNode& node_;
    QHash<QString, std::size_t> by_name_;
};

// Appends the items of `from` to those of `into` and merges its subcategories in by name.
void merge_node(ImportNode& into, ImportNode from);

}  // namespace sorvane::interchange
