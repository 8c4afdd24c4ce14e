/*
 * Connects the prompt fields to their two sources of offers and keeps both current. The tag lists
 * are read once on a worker thread through the cache file, then handed to the object's own thread
 * by a queued call to receive_lists, which also wakes the spelling listeners. The library
 * vocabulary is counted from a copy of the store's item map, either in 8 ms slices driven by
 * zero-delay timers or all at once when a lookup needs it. After that, each lookup first compares
 * the store's current map with that copy, so only replaced lists and records are recounted.
 * Preferences are read from and written back to the application settings, with other keys kept.
 */
#include "completion/completion_service.h"

#include "library/data_store.h"
#include "interchange/tree_export.h"
#include "library/record_view.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/error_log.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace sorvane::completion {

namespace {

// The keys under which the preferences are stored; load_settings and save_settings both use these
// names, so a preference saved under one is read back from the same key.
constexpr std::string_view ENABLED_KEY = "completion_enabled";
constexpr std::string_view MIN_LENGTH_KEY = "completion_min_length";
constexpr std::string_view UNDERSCORE_KEY = "completion_underscore_to_space";
constexpr std::string_view ESCAPE_KEY = "completion_escape_brackets";
constexpr std::string_view WEIGHT_STEP_KEY = "emphasis_step";
constexpr std::string_view NETWORK_STEP_KEY = "emphasis_network_step";
// error.log names this many skipped rows and counts the rest.
constexpr qsizetype LOGGED_PROBLEMS = 50;

// Set by set_active; the destructor clears it while it still points at the service being
// destroyed, so active() does not go on returning a destroyed service.
Service* active_service = nullptr;

// A function-local static, so the hook exists before its first use. start_loading_lists copies it
// into the worker's lambda, so a hook set after loading started does not reach that run.
std::function<void()>& loader_hook()
{
    static std::function<void()> hook;
    return hook;
}

// Only a JSON boolean counts: a missing key, a number or a string such as "true" gives the
// fallback.
bool flag(const json::Object& stored, std::string_view key, bool fallback)
{
    const json::Value* value = stored.find(key);
    return value != nullptr && value->is_bool() ? value->as_bool() : fallback;
}

// A stored step when it is a number within the range the dialog offers.
double step(const json::Object& stored, std::string_view key, double fallback)
{
    const json::Value* value = stored.find(key);
    if (value == nullptr || !value->is_number()) {
        return fallback;
    }
    // Out-of-range numbers are pulled to the nearest bound rather than rejected: 5.0 becomes
    // MAX_STEP (1.0) and 0.001 becomes MIN_STEP (0.01).
    return std::clamp(value->as_double(), MIN_STEP, MAX_STEP);
}

QString problems_report(const QStringList& problems)
{
    // Example: 120 problems give a header naming 120, then the first 50 rows one per line, then "…
    // and 70 more".
    QString report = QStringLiteral("Tag lists: %1 rows skipped\n").arg(problems.size());
    for (qsizetype i = 0; i < problems.size() && i < LOGGED_PROBLEMS; ++i) {
        report += problems[i] + u'\n';
    }
    if (problems.size() > LOGGED_PROBLEMS) {
        report += QStringLiteral("… and %1 more\n").arg(problems.size() - LOGGED_PROBLEMS);
    }
    return report;
}

// Each item record of a list, by the object it holds (copies that nobody
// changed share it), with how many times it appears.
struct Occurrences {
    // Either of the records that hold the object; both read the same text and neg. before and
    // after count how often the object appears in the old and the new list.
    const json::Value* record = nullptr;
    std::ptrdiff_t before = 0;
    std::ptrdiff_t after = 0;
};

}  // namespace

Settings load_settings()
{
    const json::Object stored = app_settings::load();
    Settings settings;
    settings.enabled = flag(stored, ENABLED_KEY, settings.enabled);
    settings.underscore_to_space = flag(stored, UNDERSCORE_KEY, settings.underscore_to_space);
    settings.escape_brackets = flag(stored, ESCAPE_KEY, settings.escape_brackets);
    // Clamped to 1 … MAX_MIN_LENGTH, so a stored 0 is read as 1 and 25 as 10; a value that is not
    // a number keeps the default.
    if (const json::Value* length = stored.find(MIN_LENGTH_KEY); length != nullptr && length->is_number()) {
        settings.min_length = static_cast<int>(std::clamp<std::int64_t>(length->as_int(), 1, MAX_MIN_LENGTH));
    }
    settings.weight_step = step(stored, WEIGHT_STEP_KEY, settings.weight_step);
    settings.network_step = step(stored, NETWORK_STEP_KEY, settings.network_step);
    return settings;
}

bool save_settings(const Settings& settings)
{
    // Starts from what is stored, so keys other than these six preferences survive the write.
    json::Object stored = app_settings::load();
    stored.set(ENABLED_KEY, json::Value::boolean(settings.enabled));
    stored.set(MIN_LENGTH_KEY, json::Value::integer(settings.min_length));
    stored.set(UNDERSCORE_KEY, json::Value::boolean(settings.underscore_to_space));
    stored.set(ESCAPE_KEY, json::Value::boolean(settings.escape_brackets));
    stored.set(WEIGHT_STEP_KEY, json::Value::number(settings.weight_step));
    stored.set(NETWORK_STEP_KEY, json::Value::number(settings.network_step));
    return app_settings::save(stored);
}

Service::Service(const DataStore& store, QObject* parent)
    : QObject(parent)
    , store_(store)
    , settings_(load_settings())
    , ignored_(load_ignore_list())
{
}

Service::~Service()
{
    if (active_service == this) {
        active_service = nullptr;
    }
    // Waits for the loader thread, whose lambda captures `this`. The queued call to receive_lists
    // has `this` as its context object, so Qt discards it if it is still pending when the object
    // is destroyed.
    if (loader_ != nullptr) {
        loader_->wait();
    }
}

Service* Service::active()
{
    return active_service;
}

void Service::set_active(Service* service)
{
    active_service = service;
}

void Service::set_loader_hook_for_testing(std::function<void()> hook)
{
    loader_hook() = std::move(hook);
}

void Service::start_loading_lists(const QString& dir)
{
    // A second call, during or after loading, is ignored: each service reads the lists once.
    if (loader_ != nullptr) {
        return;
    }
    // The destructor waits for the thread, so `this` outlives the call below.
    loader_.reset(QThread::create([this, dir, hook = loader_hook()] {
        if (hook) {
            hook();
        }
        // Through the cache file, which the first start writes on this thread.
        std::shared_ptr<const TagIndex> lists = load_tag_lists(dir, config::tag_cache_path());
        // The spelling's index is built here too, off the window's thread.
        auto spelling = lists->tags().empty() ? nullptr : std::make_shared<const SpellIndex>(*lists);
        // Queued to the service's thread, so lists_ and spelling_ are written only there and the
        // listeners run on that thread, not on the worker.
        QMetaObject::invokeMethod(
            this, [this, lists = std::move(lists), spelling = std::move(spelling)] { receive_lists(lists, spelling); },
            Qt::QueuedConnection);
    }));
    loader_->start(QThread::LowPriority);
}

void Service::receive_lists(std::shared_ptr<const TagIndex> lists, std::shared_ptr<const SpellIndex> spelling)
{
    lists_ = std::move(lists);
    spelling_ = std::move(spelling);
    // Only when rows were skipped; all of them then go to error.log as one entry built by
    // problems_report.
    if (!lists_->problems().isEmpty()) {
        error_log::append(problems_report(lists_->problems()), false);
    }
    // Listeners learn that the spelling index is now available; spelling_ stays null when the
    // lists held no tags.
    spelling_changed();
}

std::vector<Completion> Service::complete_wildcard(QStringView typed) const
{
    std::vector<WildcardName> names;
    // The references are read from the store anew on each call, so added or renamed categories
    // show up with no cache to refresh.
    for (interchange::WildcardReference& reference : interchange::wildcard_references(store_)) {
        names.push_back({std::move(reference.path), reference.items});
    }
    return complete_wildcards(typed, names);
}

bool Service::library_uses(std::string_view key, const std::set<std::string, std::less<>>& own_keys)
{
    // The vocabulary is made current first: caught up by comparison once built, otherwise counted
    // now, which finishes a count in slices.
    if (vocabulary_built_) {
        sync_vocabulary();
    } else {
        build_vocabulary();
    }
    // The edited item's own use is taken off. A key used only by that item gives count 1 against
    // own 1, so false; a key used by it and one other item gives 2 > 1, so true; a key not in
    // own_keys is true from one user up.
    const std::int64_t own = own_keys.find(key) != own_keys.end() ? 1 : 0;
    return vocabulary_.count_of(key) > own;
}

bool Service::ignore_word(const QString& word)
{
    // add returns false for a word already in the list; then nothing is saved and no listener
    // runs.
    if (!ignored_.add(word)) {
        return false;
    }
    save_ignore_list(ignored_);
    spelling_changed();
    return true;
}

void Service::on_spelling_changed(QObject* context, std::function<void()> listener)
{
    spelling_listeners_.emplace_back(context, std::move(listener));
}

void Service::spelling_changed()
{
    // Entries whose context object was destroyed are dropped first, so the list does not keep dead
    // windows.
    std::erase_if(spelling_listeners_, [](const auto& entry) { return entry.first.isNull(); });
    // A listener may add another; the copy keeps the walk valid.
    const auto listeners = spelling_listeners_;
    for (const auto& [context, listener] : listeners) {
        // Checked again because an earlier listener may have destroyed the context of a later one.
        if (!context.isNull()) {
            listener();
        }
    }
}

void Service::build_vocabulary()
{
    if (vocabulary_built_) {
        return;
    }
    // A count in slices already under way is resumed from count_list_ and count_record_, not
    // restarted. With -1, count_records has no budget and runs to the end.
    if (!counting_) {
        begin_count();
    }
    count_records(-1);
}

void Service::start_counting_vocabulary()
{
    // Does nothing once built or while counting, so a second call cannot restart a count midway.
    if (vocabulary_built_ || counting_) {
        return;
    }
    begin_count();
    count_step();
}

// The count reads a copy of the item map: its lists stay shared with the
// store until the store changes one, so what was counted is exactly
// counted_, and the catch-up before each lookup applies later changes.
void Service::begin_count()
{
    // The vocabulary starts empty, because the count adds every record of counted_ once and
    // anything left over would be counted twice.
    vocabulary_ = LibraryVocabulary();
    counted_ = store_.items();
    counting_ = true;
    count_list_ = 0;
    count_record_ = 0;
}

bool Service::count_records(qint64 budget_ns)
{
    // The clock is read only every 256 records to keep timing cheap, so a slice can run past its
    // budget by up to 255 records.
    constexpr std::size_t CLOCK_EVERY = 256;
    QElapsedTimer clock;
    clock.start();
    std::string text_scratch;
    std::string neg_scratch;
    std::size_t counted = 0;
    // count_record_ is reset only when a list is finished, so a call that returned mid-list
    // resumes at the record after the last one counted.
    for (; count_list_ < counted_.size(); ++count_list_, count_record_ = 0) {
        const json::Array& list = counted_.value_at(count_list_).as_array();
        while (count_record_ < list.size()) {
            const ItemView item(list[count_record_++]);
            vocabulary_.item_added(item.view_of("text", text_scratch), item.view_of("neg", neg_scratch));
            if (budget_ns >= 0 && ++counted % CLOCK_EVERY == 0 && clock.nsecsElapsed() > budget_ns) {
                return false;
            }
        }
    }
    // The flags change only after the last record, and from then on lookups use sync_vocabulary
    // instead.
    counting_ = false;
    vocabulary_built_ = true;
    return true;
}

void Service::count_step()
{
    // Each slice gets 8 ms. singleShot(0) with `this` as context queues the next slice behind
    // pending events and is dropped if the service is destroyed. If build_vocabulary has finished
    // the count in the meantime, counting_ is false and the step does nothing.
    constexpr qint64 SLICE_NS = 8'000'000;
    if (counting_ && !count_records(SLICE_NS)) {
        QTimer::singleShot(0, this, &Service::count_step);
    }
}

std::vector<Completion> Service::complete(QStringView piece)
{
    if (vocabulary_built_) {
        sync_vocabulary();
    } else {
        build_vocabulary();
    }
    // lists_ is null until the loader delivers; until then only library pieces are offered.
    return completion::complete(piece, lists_.get(), &vocabulary_);
}

// Only the lists the store replaced since the last count are read, and of
// them only the records that changed: an edit copies the list and the record
// it changes, and leaves every other record shared.
void Service::sync_vocabulary()
{
    const json::Object& items = store_.items();
    // A different number of lists is already a change, even when every list that remains is
    // shared.
    bool changed = items.size() != counted_.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Fast path: when the key at the same position matches, no search is needed; otherwise
        // counted_ is searched by key. Example: a list inserted before the others shifts their
        // positions, and those lists are then found by find.
        const json::Value* before =
            i < counted_.size() && counted_.key_at(i) == items.key_at(i) ? &counted_.value_at(i)
                                                                           : counted_.find(items.key_at(i));
        if (before == nullptr) {
            // A list new since the last count is counted in full, against an empty one.
            diff_list({}, items.value_at(i).as_array());
            changed = true;
        } else if (!before->shares_with(items.value_at(i))) {
            diff_list(before->as_array(), items.value_at(i).as_array());
            changed = true;
        }
    }
    // Equal sizes with no new or replaced list mean the two key sets are equal, so the scan for
    // removed lists below can be skipped.
    if (!changed) {
        return;
    }
    for (const auto& [category, list] : counted_) {
        if (!items.contains(category)) {
            // A list the store no longer has is uncounted in full.
            diff_list(list.as_array(), {});
        }
    }
    // The copy shares the lists again, so the next sync sees only what changes after this point.
    counted_ = items;
}

void Service::diff_list(const json::Array& before, const json::Array& after)
{
    std::unordered_map<const json::Object*, Occurrences> records;
    for (const json::Value& record : before) {
        // Records are keyed by the address of their object, so a record the edit left alone has
        // the same object in both lists and nets to zero. Example: an edited record's old object
        // has before 1 and after 0, so it is removed; its new object has 0 and 1, so it is added;
        // a record copied once more has 1 and 2 and is added once.
        Occurrences& seen = records[&record.as_object()];
        seen.record = &record;
        ++seen.before;
    }
    for (const json::Value& record : after) {
        Occurrences& seen = records[&record.as_object()];
        seen.record = &record;
        ++seen.after;
    }
    std::string text_scratch;
    std::string neg_scratch;
    for (const auto& [object, seen] : records) {
        const ItemView item(*seen.record);
        const std::string_view text = item.view_of("text", text_scratch);
        const std::string_view neg = item.view_of("neg", neg_scratch);
        // At most one of these two loops runs, depending on the sign of after − before.
        for (std::ptrdiff_t n = seen.after; n < seen.before; ++n) {
            vocabulary_.item_removed(text, neg);
        }
        for (std::ptrdiff_t n = seen.before; n < seen.after; ++n) {
            vocabulary_.item_added(text, neg);
        }
    }
}

}  // namespace sorvane::completion
