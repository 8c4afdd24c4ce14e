// The copies sync clients leave beside the library file when both machines
// changed it, their dates, and the backup to merge them against.
#include "library/json_io.h"
#include "library/library_merge.h"
#include "library/record_view.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// "prompts.json" -> ("prompts", ".json"); a name without a dot has no extension.
std::pair<QString, QString> split_name(const QString& name)
{
    // Uses the last dot, so "a.b.json" splits as ("a.b", ".json"). A dot at index 0, as in
    // ".json", leaves the whole name as the stem with no extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

// The category and item ids of a library, as far as its shape allows.
void collect_ids(const json::Array& categories, std::unordered_set<std::string>& ids)
{
    for (const json::Value& node : categories) {
        const CategoryView view(node);
        if (!view.id().empty() && ids.insert(view.id()).second) {
            collect_ids(view.children(), ids);
        }
    }
}

// Ids from the category tree and from every item list under "items" go into one set, so a category
// id in one library can match an item id in another.
std::unordered_set<std::string> record_ids(const json::Value& root)
{
    std::unordered_set<std::string> ids;
    const json::Value* categories = root.as_object().find("categories");
    if (categories != nullptr) {
        collect_ids(categories->as_array(), ids);
    }
    const json::Value* items = root.as_object().find("items");
    if (items != nullptr) {
        for (const auto& [key, list] : items->as_object()) {
            for (const json::Value& record : list.as_array()) {
                if (!ItemView(record).id().empty()) {
                    ids.insert(ItemView(record).id());
                }
            }
        }
    }
    return ids;
}

// True when at least one id is in both sets. An empty set never shares, so a version with no ids
// matches no backup.
bool shares_an_id(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b)
{
    return std::any_of(a.begin(), a.end(), [&](const std::string& id) { return b.count(id) != 0; });
}

// When a backup was written: the stamp in its name ("prompts_20260101_120000.json",
// with or without a suffix after the seconds), else its modification time.
QDateTime backup_time(const QFileInfo& file)
{
    // The pattern is anchored at the start of the name, and anything after the seconds is ignored.
    // A name that matches but does not parse as a real date and time falls through to the file's
    // modification time.
    static const QRegularExpression stamp(u"^prompts_(\\d{8}_\\d{6})"_s);
    const QRegularExpressionMatch match = stamp.match(file.fileName());
    if (match.hasMatch()) {
        const QDateTime time = QDateTime::fromString(match.captured(1), u"yyyyMMdd_HHmmss"_s);
        if (time.isValid()) {
            return time;
        }
    }
    return file.lastModified();
}

}  // namespace

// A copy must start with the library's stem and end with its extension, where only the extension
// is compared case-insensitively. It must be longer than both together and have "conflict", in any
// case, in the part between them. For library "prompts.json", "prompts (conflict 2).JSON" leaves
// the middle " (conflict 2)" and matches; "prompts.json" itself and "prompts.bak.json" do not.
bool is_conflict_copy_name(const QString& file_name, const QString& library_name)
{
    const auto [stem, extension] = split_name(library_name);
    if (stem.isEmpty() || file_name == library_name || !file_name.startsWith(stem) ||
        !file_name.endsWith(extension, Qt::CaseInsensitive) ||
        file_name.size() <= stem.size() + extension.size()) {
        return false;
    }
    const QString middle = file_name.mid(stem.size(), file_name.size() - stem.size() - extension.size());
    return middle.contains(u"conflict"_s, Qt::CaseInsensitive);
}

std::vector<QString> find_conflict_copies(const QString& library_path)
{
    // Sync clients write beside the file they sync: when the library is a
    // link into a synced folder, that is beside the link's target.
    const QFileInfo library(library_path);
    // The link's own folder is searched first, then the folder of its resolved target when that
    // differs. In the target's folder, names are matched against the target's file name, which may
    // differ from the link's.
    std::vector<QFileInfo> places{library};
    const QString target = library.canonicalFilePath();
    if (!target.isEmpty() && QFileInfo(target).absolutePath() != library.absolutePath()) {
        places.emplace_back(target);
    }
    std::vector<QString> copies;
    for (const QFileInfo& place : places) {
        const QDir folder = place.absoluteDir();
        const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (is_conflict_copy_name(entry.fileName(), place.fileName())) {
                copies.push_back(entry.absoluteFilePath());
            }
        }
    }
    // Oldest first by conflict_copy_date, which reparses the name at each comparison. The stable
    // sort keeps equal dates in folder order, and in name order within a folder.
    std::stable_sort(copies.begin(), copies.end(), [](const QString& a, const QString& b) {
        return conflict_copy_date(a) < conflict_copy_date(b);
    });
    return copies;
}

// The date is read from the name when one of the two patterns matches, and a dated copy without a
// time is placed at midnight. If neither pattern matches, or the digits are no valid date and
// time, the file's modification time is used.
QDateTime conflict_copy_date(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Syncthing: .sync-conflict-20260101-120000-ABCDEFG
    static const QRegularExpression syncthing(u"sync-conflict-(\\d{8})-(\\d{6})"_s);
    // Dropbox: (NAME's conflicted copy 2026-01-01); Nextcloud and ownCloud add the time: 2026-01-01 120000
    static const QRegularExpression conflicted(u"conflicted copy (\\d{4}-\\d{2}-\\d{2})(?: (\\d{6}))?"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    QDateTime date;
    if (const QRegularExpressionMatch match = syncthing.match(name); match.hasMatch()) {
        date = QDateTime::fromString(match.captured(1) + match.captured(2), u"yyyyMMddHHmmss"_s);
    } else if (const QRegularExpressionMatch found = conflicted.match(name); found.hasMatch()) {
        const QString time = found.captured(2).isEmpty() ? u"000000"_s : found.captured(2);
        date = QDateTime::fromString(found.captured(1) + time, u"yyyy-MM-ddHHmmss"_s);
    }
    return date.isValid() ? date : QFileInfo(path).lastModified();
}

// Runs the same search as find_merge_base and drops the backup's path.
std::optional<json::Value> choose_merge_base(const QString& backup_dir, const json::Value& ours,
                                             const QDateTime& ours_time, const json::Value& theirs,
                                             const QDateTime& theirs_time)
{
    std::optional<MergeBase> base = find_merge_base(backup_dir, ours, ours_time, theirs, theirs_time);
    return base ? std::optional<json::Value>(std::move(base->root)) : std::nullopt;
}

std::optional<MergeBase> find_merge_base(const QString& backup_dir, const json::Value& ours,
                                         const QDateTime& ours_time, const json::Value& theirs,
                                         const QDateTime& theirs_time)
{
    QFileInfoList backups =
        QDir(backup_dir).entryInfoList({u"prompts_*.json"_s}, QDir::Files | QDir::Hidden, QDir::NoSort);
    // Newest first, with equal times ordered by file name descending, so the loop below returns
    // the newest backup that qualifies.
    std::stable_sort(backups.begin(), backups.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime time_a = backup_time(a);
        const QDateTime time_b = backup_time(b);
        return time_a != time_b ? time_a > time_b : a.fileName() > b.fileName();
    });
    // The base cannot be newer than either version.
    QDateTime latest = ours_time.isValid() ? ours_time : theirs_time;
    // The cut-off is the earlier of the two times. With only one valid time it is that one; with
    // neither, latest stays invalid and no backup is skipped for its age.
    if (theirs_time.isValid() && theirs_time < latest) {
        latest = theirs_time;
    }
    const std::unordered_set<std::string> ours_ids = record_ids(ours);
    const std::unordered_set<std::string> theirs_ids = record_ids(theirs);
    for (const QFileInfo& backup : backups) {
        if (latest.isValid() && backup_time(backup) > latest) {
            continue;
        }
        // A backup that fails to parse, or whose top level is not an object, is passed over rather
        // than ending the search.
        json::Value root;
        try {
            root = json::parse_file(backup.absoluteFilePath());
        } catch (const std::exception&) {
            continue;
        }
        if (!root.is_object()) {
            continue;
        }
        const std::unordered_set<std::string> ids = record_ids(root);
        // A backup counts as the base only when it shares at least one id with each side. The
        // newest backup is skipped if it is unrelated to either version.
        if (shares_an_id(ours_ids, ids) && shares_an_id(theirs_ids, ids)) {
            return MergeBase{backup.absoluteFilePath(), std::move(root)};
        }
    }
    return std::nullopt;
}

// Tries "stem.json", then "stem_2.json", "stem_3.json" and so on. The symlink test also counts a
// dangling link as taken, which QFileInfo::exists alone reports as free.
QString free_numbered_path(const QDir& dir, const QString& stem)
{
    QString candidate = dir.filePath(stem + u".json"_s);
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = dir.filePath(stem + u'_' + QString::number(n) + u".json"_s);
    }
    return candidate;
}

}  // namespace sorvane
