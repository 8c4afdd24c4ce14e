#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

// What an import would add, read from files without changing anything: a tree
// of categories with their items, the problems found (each naming a file and a
// line) and the lines left out on purpose. A DataStore operation turns the
// tree into categories and items in one undo step.
namespace sorvane::interchange {

// One item to add: its title, prompt and negative prompt, and a note (the
// weight a wildcard collection gave the entry, as "weight: 50").
struct ImportItem {
    QString title;
    QString text;
    QString neg;
    QString note = {};

    friend bool operator==(const ImportItem&, const ImportItem&) = default;
};

// An item left out as a repeat of an earlier one of the same file, kept aside
// so that an import can take the repeats after all: tools that read wildcard
// files weight a line by repeating it. It stood before the item at `position`
// of its category's items (after the last when `position` is their count).
struct RepeatedItem {
    std::size_t position = 0;
    ImportItem item;
};

// One category to add, with its items in file order and its subcategories.
struct ImportNode {
    QString name;
    std::vector<ImportItem> items;
    std::vector<ImportNode> children;
    // The repeats left out of `items`, in file order.
    std::vector<RepeatedItem> repeats = {};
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
    int app_data = 0;    // the program's own library, settings, backups, images and cache met in a folder

    int total() const { return blank + comment + duplicate + hidden + other_file + app_data; }
    SkipCounts& operator+=(const SkipCounts& other);
};

struct ImportPlan {
    // Named after the file (without its extension) or the folder.
    ImportNode root;
    std::vector<ImportProblem> problems;
    SkipCounts skipped;
    // Items from collection entries that carried a weight ("50::elephant",
    // {weight: 3, text: cat}), repeats not counted.
    int weighted = 0;
    // Categories left out because nothing was in them (an empty file, a
    // folder of skipped files), by their path of names below the imported one.
    QStringList empty;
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
// The repeats kept aside below and including `node`.
std::size_t count_repeats(const ImportNode& node);

// True when the node holds an item or a subcategory.
bool has_content(const ImportNode& node);

// Takes the subcategories that hold nothing, at any depth, out of `node` and
// appends their paths ("a/b", below `node`) to `empty`; a category whose
// subcategories all go becomes empty itself and goes too (`node` stays).
void prune_empty(ImportNode& node, QStringList& empty);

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

// Appends the items of `from` (and its repeats) to those of `into` and merges its subcategories in by name.
void merge_node(ImportNode& into, ImportNode from);

}  // namespace sorvane::interchange
