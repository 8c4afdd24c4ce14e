#pragma once

#include "library/json_value.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QDir;

// Merging two versions of one library file that went their own ways: the
// window's copy and a copy written by another program, device or sync client.
// Records are matched by their ids; nothing either side wrote is dropped.
namespace sorvane {

// What came in from the other side, for the notice and the command line.
struct MergeSummary {
    int items_added = 0;        // records only the other side has, added
    int items_changed = 0;      // records edited on the other side only, taken
    int items_removed = 0;      // records the other side deleted, deleted here too
    int other_copies = 0;       // records both sides edited: the other version kept beside as a new item
    int categories_added = 0;   // categories only the other side has, added
    int categories_changed = 0; // categories renamed or moved on the other side only, taken
    int categories_removed = 0; // categories the other side deleted, deleted here too
    // One line per category or record that came in, went or was kept as
    // another copy, to show the user: "+ " added (other copies included:
    // "+ Animals/cats: Tabby (other copy)"), "~ " changed, "- " removed;
    // categories by their path, items as "path: title". Categories first,
    // then items in the order of the merged file, then removed items.
    std::vector<QString> details;
    // Categories renamed on both sides: the window's name stays; the other
    // name is named here ("window name ← other name").
    std::vector<QString> rename_conflicts;

    bool empty() const;
};

struct MergeResult {
    json::Value root;  // the merged file's top-level object: categories, items, ui_state
    MergeSummary summary;
};

// Merges `theirs` into `ours`, both top-level objects as read from
// prompts.json. With a `base` (the version both started from), a three-way
// merge: additions on either side kept; a deletion on one side applied unless
// the other side edited that record; the other side's new records placed
// after the neighbour they follow there; a field changed on both sides to
// different values keeps ours in place and theirs as a new item after it,
// its title ending in " (other copy)" (translated). Without a base, a union
// by ids: the same id with different content keeps both the same way.
// Interface state: our values win, members only theirs has are kept.
// Merging the result with the same `theirs` again changes nothing.
MergeResult merge_libraries(const json::Value* base, const json::Value& ours, const json::Value& theirs);

// "3 items added, 1 kept as another copy" in the interface language; empty
// when nothing came in.
QString merge_summary_text(const MergeSummary& summary);

// True when `file_name` is a sync client's conflict copy of the library file
// `library_name` (e.g. "prompts.json"): Syncthing's
// "prompts.sync-conflict-YYYYMMDD-HHMMSS-XXXXXXX.json", Dropbox's
// "prompts (NAME's conflicted copy YYYY-MM-DD).json", Nextcloud and
// ownCloud's "prompts (conflicted copy YYYY-MM-DD HHMMSS).json", and any
// other "prompts*conflict*.json".
bool is_conflict_copy_name(const QString& file_name, const QString& library_name);

// The conflict copies of the library file lying beside it, oldest first.
std::vector<QString> find_conflict_copies(const QString& library_path);

// The base for merging a conflict copy: the newest backup in `backup_dir`
// (prompts_*.json, as the start-up backups are named) that can be an
// ancestor of both versions: written no later than either file (`ours_time`,
// `theirs_time`) and sharing at least one record id with each. nullopt when
// none qualifies (the merge is then a union by ids). Unreadable backups are
// passed over.
std::optional<json::Value> choose_merge_base(const QString& backup_dir, const json::Value& ours,
                                             const QDateTime& ours_time, const json::Value& theirs,
                                             const QDateTime& theirs_time);

// The same choice with the backup it came from, for telling the user.
struct MergeBase {
    QString path;
    json::Value root;
};
std::optional<MergeBase> find_merge_base(const QString& backup_dir, const json::Value& ours,
                                         const QDateTime& ours_time, const json::Value& theirs,
                                         const QDateTime& theirs_time);

// The date a conflict copy's name carries, else the file's modification time.
QDateTime conflict_copy_date(const QString& path);

// A free name in `dir` for a kept copy: `stem`.json, else `stem`_2.json, ...
// (a dangling link counts as taken).
QString free_numbered_path(const QDir& dir, const QString& stem);

}  // namespace sorvane
