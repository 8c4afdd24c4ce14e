// Changes made to the library file by others: another program, another
// device through a sync client, the command line. The store keeps the file's
// stamp and the library as it last read or wrote them; when the file differs,
// it reads it and either takes it as it is (nothing changed here since) or
// merges it with the library by record ids, the remembered state being the
// base. A file that cannot be read is never overwritten unseen: a save waits
// for it a little, then keeps a copy beside the backups before writing.
#include "library/data_store.h"

#include "library/json_io.h"
#include "library/record_view.h"
#include "shell/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <functional>
#include <string_view>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// How often a save looks again at a file it cannot read.
constexpr int kUnreadableRetryMs = 100;

// Interface state after a reload: our values stay (the selection, the open
// categories, the trays as typed here); members only the file has are added.
json::Value ours_then_theirs(const json::Value& ours, const json::Value& theirs)
{
    json::Object state = ours.as_object();
    for (const auto& [key, value] : theirs.as_object()) {
        if (!state.contains(key)) {
            state.set(key, value);
        }
    }
    return json::Value(std::move(state));
}

// Makes the lists and records the file holds unchanged the library's own
// values again (shared, not copies), so that everything after a reload or
// merge (the merge, the change notice, the panes, the undo step) compares
// them by identity and walks only what really changed. One walk here.
void share_unchanged(json::Value& theirs, const json::Value& base_categories, const json::Value& base_items)
{
    json::Object& root = theirs.mut_object();
    if (json::Value* categories = root.find_mut("categories"); categories != nullptr && *categories == base_categories) {
        *categories = base_categories;
    }
    json::Value* items = root.find_mut("items");
    if (items == nullptr || !items->is_object() || !base_items.is_object()) {
        return;
    }
    const json::Object& base = base_items.as_object();
    json::Object& lists = items->mut_object();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const json::Value* base_list = base.find(lists.key_at(i));
        json::Value& list = lists.value_at(i);
        if (base_list == nullptr || !list.is_array() || !base_list->is_array()) {
            continue;
        }
        if (list == *base_list) {
            list = *base_list;
            continue;
        }
        // Records in their old places are matched by position; the rest by id.
        const json::Array& old_records = base_list->as_array();
        std::unordered_map<std::string_view, const json::Value*> by_id;
        json::Array& records = list.mut_array();
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (r < old_records.size() && records[r] == old_records[r]) {
                records[r] = old_records[r];
                continue;
            }
            if (by_id.empty()) {
                for (const json::Value& old : old_records) {
                    if (const json::Value* id = old.is_object() ? old.as_object().find("id") : nullptr;
                        id != nullptr && id->is_string()) {
                        by_id.emplace(id->as_string(), &old);
                    }
                }
            }
            const json::Value* id = records[r].is_object() ? records[r].as_object().find("id") : nullptr;
            if (id == nullptr || !id->is_string()) {
                continue;
            }
            const auto found = by_id.find(id->as_string());
            if (found != by_id.end() && *found->second == records[r]) {
                records[r] = *found->second;
            }
        }
    }
}

}  // namespace

void DataStore::remember_disk_state(const FileStamp& stamp)
{
    disk_stamp_ = stamp;
    disk_categories_ = categories_;
    disk_items_ = items_;
    disk_ui_ = ui_state_;
}

void DataStore::report_external(const ExternalChange& change)
{
    if (change.kind != ExternalChange::Kind::none && change.kind != ExternalChange::Kind::unreadable &&
        external_listener_) {
        external_listener_(change);
    }
}

ExternalChange DataStore::check_disk()
{
    if (absorbing_ || change_depth_ > 0) {
        // Inside an operation the coming save looks anyway.
        return {};
    }
    write_pending_edits();
    ExternalChange change = absorb_disk_changes(false);
    if (change.kind == ExternalChange::Kind::merged) {
        // The merged library exists only here yet: write it, so the other
        // side sees it too. The save reports the change.
        try {
            save();
        } catch (...) {
            report_external(change);
            throw;
        }
        // save() saw the file as just read and reported nothing of its own.
        report_external(change);
        return change;
    }
    report_external(change);
    return change;
}

ExternalChange DataStore::absorb_disk_changes(bool saving)
{
    ExternalChange change;
    if (absorbing_) {
        return change;
    }
    const QString target = file_target();
    FileStamp now = FileStamp::of(target);
    if (now.same_file_state(disk_stamp_)) {
        return change;
    }
    if (!now.exists) {
        // Deleted, or between a sync client's delete and re-create: nothing
        // to take in. A save writes the library again.
        if (!saving) {
            change.kind = ExternalChange::Kind::unreadable;
            change.reason = t(u"ファイルがありません"_s);
        }
        return change;
    }

    // Read it; while saving, give a writer still at work a moment.
    json::Value theirs;
    FileStamp read_stamp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(saving ? unreadable_wait_ms_ : 0);
    while (true) {
        try {
            theirs = json::parse_file(path_, read_stamp);
            if (!theirs.is_object()) {
                throw json::ParseError("ValueError",
                                       std::string("top level is ") + json::kind_name(theirs) + ", expected object");
            }
            break;
        } catch (const json::ParseError& error) {
            change.reason = QString::fromStdString(error.kind()) + u": "_s + QString::fromUtf8(error.what());
        }
        if (!saving) {
            change.kind = ExternalChange::Kind::unreadable;
            return change;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Still unreadable: keep its bytes before the save replaces them.
            if (!QFileInfo(target).isFile()) {
                // A folder (the write itself will fail and say so) or a link
                // loop: no bytes to keep.
                return {};
            }
            change.kind = ExternalChange::Kind::kept_unreadable;
            const QDir dir(_backup_dir());
            const QString kept = free_numbered_path(dir, u"unreadable_"_s + clock_().toString(u"yyyyMMdd_HHmmss"_s));
            if (!QDir().mkpath(dir.path()) || !QFile::copy(target, kept)) {
                // Bytes nobody has read are never overwritten without a copy.
                throw SaveError(
                    t(u"読めないライブラリのファイルを backups フォルダに残せなかったため、保存しませんでした: {path}"_s,
                      {{u"path"_s, target}})
                        .toStdString());
            }
            change.kept_copy = kept;
            return change;
        }
        QThread::msleep(kUnreadableRetryMs);
    }

    if (read_stamp.size == disk_stamp_.size && read_stamp.hash == disk_stamp_.hash && disk_stamp_.hash != 0) {
        // Written again with the same bytes (touched, or copied back by a
        // sync client): nothing to take in.
        disk_stamp_ = read_stamp;
        return change;
    }

    share_unchanged(theirs, disk_categories_, disk_items_);

    absorbing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{absorbing_};

    const ChangeScope scope(*this);
    const bool window_unchanged = categories_ == disk_categories_ && items_ == disk_items_;
    const json::Value ours = current_root();
    json::Object base_object;
    base_object.set("categories", disk_categories_);
    base_object.set("items", disk_items_);
    base_object.set("ui_state", disk_ui_);
    const json::Value base(std::move(base_object));

    json::Value result;
    if (window_unchanged) {
        change.kind = ExternalChange::Kind::reloaded;
        json::Object taken = theirs.as_object();
        const json::Value* their_ui = theirs.as_object().find("ui_state");
        taken.set("ui_state", ours_then_theirs(ui_state_, their_ui != nullptr ? *their_ui : json::Value()));
        result = json::Value(std::move(taken));
    } else {
        change.kind = ExternalChange::Kind::merged;
        MergeResult merged = merge_libraries(&base, ours, theirs);
        change.summary = std::move(merged.summary);
        result = std::move(merged.root);
    }

    const bool reloaded = change.kind == ExternalChange::Kind::reloaded;
    const json::Value before_categories = categories_;
    const json::Value before_items = items_;
    adopt(result, reloaded ? t(u"外部の変更を読み込み"_s) : t(u"外部の変更と統合"_s));
    if (reloaded) {
        // What came in, for the notice; the lists shared above make this a
        // walk over what changed only.
        change.summary = summarise_reload(before_categories, before_items);
    }
    // The file as read becomes the base of the next merge. After a reload
    // the library holds it already; after a merge it is taken as read.
    const json::Object& file = theirs.as_object();
    disk_stamp_ = read_stamp;
    if (reloaded) {
        disk_categories_ = categories_;
        disk_items_ = items_;
    } else {
        const json::Value* categories = file.find("categories");
        const json::Value* items = file.find("items");
        disk_categories_ = categories != nullptr && categories->is_array() ? *categories : json::make_array();
        disk_items_ = items != nullptr && items->is_object() ? *items : json::make_object();
    }
    const json::Value* their_ui = file.find("ui_state");
    disk_ui_ = their_ui != nullptr ? *their_ui : json::Value();
    return change;
}

MergeSummary DataStore::summarise_reload(const json::Value& old_categories, const json::Value& old_items) const
{
    MergeSummary summary;
    const LibraryChange change = LibraryChange::between(old_categories, old_items, categories_, items_);
    // Categories by id, before and now.
    if (change.categories) {
        std::unordered_map<std::string, std::string> old_names;
        const std::function<void(const json::Array&)> collect = [&](const json::Array& list) {
            for (const json::Value& node : list) {
                const CategoryView category(node);
                old_names.emplace(category.id(), category.name_utf8());
                collect(category.children());
            }
        };
        collect(old_categories.as_array());
        for (const std::string& id : index_order_) {
            const auto found = old_names.find(id);
            if (found == old_names.end()) {
                ++summary.categories_added;
                summary.details.push_back(u"+ "_s + QString::fromStdString(get_category_path(id)));
            } else if (found->second != CategoryView(*get_category(id)).name_utf8()) {
                ++summary.categories_changed;
                summary.details.push_back(u"~ "_s + QString::fromStdString(get_category_path(id)));
            }
        }
        for (const auto& [id, name] : old_names) {
            if (!has_category(id)) {
                ++summary.categories_removed;
                summary.details.push_back(u"- "_s + QString::fromStdString(name));
            }
        }
    }
    // Items: an id that left one list and arrived in another moved (a change).
    std::unordered_map<std::string, std::string> arrived;  // item id -> category id
    std::unordered_map<std::string, std::string> left;
    for (const auto& [category_id, items] : change.items) {
        for (const std::string& id : items.added) {
            arrived.emplace(id, category_id);
        }
        for (const std::string& id : items.removed) {
            left.emplace(id, category_id);
        }
    }
    const auto line = [this](const char* mark, const std::string& category_id, const std::string& item_id) {
        const json::Object* record = get_item(category_id, item_id);
        return QString::fromLatin1(mark) + QString::fromStdString(get_category_path(category_id)) + u": "_s +
               (record != nullptr ? ItemView(*record).title() : QString::fromStdString(item_id));
    };
    for (const auto& [category_id, items] : change.items) {
        for (const std::string& id : items.added) {
            if (left.count(id) != 0) {
                ++summary.items_changed;
                summary.details.push_back(line("~ ", category_id, id));
            } else {
                ++summary.items_added;
                summary.details.push_back(line("+ ", category_id, id));
            }
        }
        for (const std::string& id : items.changed) {
            ++summary.items_changed;
            summary.details.push_back(line("~ ", category_id, id));
        }
    }
    for (const auto& [id, category_id] : left) {
        if (arrived.count(id) != 0) {
            continue;
        }
        ++summary.items_removed;
        QString title = QString::fromStdString(id);
        if (const json::Value* list = old_items.as_object().find(category_id); list != nullptr) {
            for (const json::Value& record : list->as_array()) {
                if (ItemView(record).has_id(id)) {
                    title = ItemView(record).title();
                    break;
                }
            }
        }
        summary.details.push_back(u"- "_s + title);
    }
    return summary;
}

json::Value DataStore::current_root() const
{
    json::Object root;
    root.set("categories", categories_);
    root.set("items", items_);
    root.set("ui_state", ui_state_);
    return json::Value(std::move(root));
}

void DataStore::adopt(const json::Value& result, const QString& label)
{
    const json::Value old_categories = categories_;
    const json::Value old_items = items_;
    normalise(result);
    drop_gone_ui_references();
    if (categories_ == old_categories && items_ == old_items) {
        return;
    }
    // One step takes the whole reload or merge back; it is recorded also
    // inside a batch, so that undoing the batch cannot drop what came in.
    undo_stack_.push_back(UndoSnapshot{old_categories, old_items, label});
    last_coalesce_key_.reset();
    while (undo_stack_.size() > static_cast<std::size_t>(UNDO_LIMIT)) {
        undo_stack_.pop_front();
    }
    replaced_since_notice_ = true;
}

MergeSummary DataStore::merge_in(const json::Value& theirs, const json::Value* base)
{
    const ChangeScope change(*this);
    MergeResult merged = merge_libraries(base, current_root(), theirs);
    adopt(merged.root, t(u"外部の変更と統合"_s));
    save();
    return std::move(merged.summary);
}

}  // namespace sorvane
