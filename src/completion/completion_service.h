#pragma once

#include "completion/completion.h"
#include "completion/tag_spelling.h"
#include "completion/wildcard_names.h"
#include "library/json_value.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QThread;

namespace sorvane {
class DataStore;
}

// The window's source of offers while typing prompts: the tag lists of the
// application folder, read on a worker thread at start-up, and the library
// vocabulary, brought up to date before each lookup from what changed in the
// store since the last one. Lives on the GUI thread.
namespace sorvane::completion {

// The completion preferences kept in settings.json.
struct Settings {
    bool enabled = true;
    int min_length = 1;
    bool underscore_to_space = true;
    bool escape_brackets = true;
    // What one Ctrl+Up / Ctrl+Down changes a weight by, in a (text:w) group
    // and in an extra network's <…:w> (the same Settings → Prompt editing… dialog).
    double weight_step = 0.1;
    double network_step = 0.05;

    AcceptOptions accept_options() const { return {underscore_to_space, escape_brackets}; }
    friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr int MAX_MIN_LENGTH = 10;
// The range of the weight steps.
inline constexpr double MIN_STEP = 0.01;
inline constexpr double MAX_STEP = 1.0;

// The stored preferences, defaults for what is missing or of the wrong kind.
Settings load_settings();
// Writes the preferences into settings.json, other keys kept; false on failure.
bool save_settings(const Settings& settings);

class Service final : public QObject {
public:
    explicit Service(const DataStore& store, QObject* parent = nullptr);
    ~Service() override;
    Q_DISABLE_COPY_MOVE(Service)

    // Starts reading every *.csv of `dir` on a worker thread, through the
    // index's cache file (config::tag_cache_path()); the rows it skipped go
    // to error.log in one entry when the lists arrive.
    void start_loading_lists(const QString& dir);
    // Builds the library vocabulary unless it is built already; a count
    // under way is finished at once.
    void build_vocabulary();
    // Counts the library vocabulary in slices of a few milliseconds, one per
    // turn of the event loop, so a large library never holds the window up.
    // A lookup before the count is done finishes it (build_vocabulary).
    void start_counting_vocabulary();

    // The offers for the piece being typed, best first.
    std::vector<Completion> complete(QStringView piece);

    // The categories as `__path__` offers for the name typed after `__`.
    std::vector<Completion> complete_wildcard(QStringView typed) const;

    // Spelling: the index over the loaded lists (null until they arrive).
    const SpellIndex* spelling() const noexcept { return spelling_.get(); }
    // True when a library item uses the piece of this match key; `own_keys`
    // are the keys of the item being edited, which does not count for itself.
    bool library_uses(std::string_view key, const std::set<std::string, std::less<>>& own_keys);
    // The words the spelling leaves alone (kept in settings.json).
    const IgnoreList& ignored() const noexcept { return ignored_; }
    // Adds the word to the ignore list and stores it; false when it was there.
    bool ignore_word(const QString& word);
    // Runs `listener` (while `context` lives) when the lists arrive and when
    // the ignore list changes: what the spelling marks may then differ.
    void on_spelling_changed(QObject* context, std::function<void()> listener);

    bool lists_loaded() const noexcept { return lists_ != nullptr; }
    const TagIndex* lists() const noexcept { return lists_.get(); }
    bool vocabulary_built() const noexcept { return vocabulary_built_; }
    // True while a count in slices is under way.
    bool vocabulary_counting() const noexcept { return counting_; }

    const Settings& settings() const noexcept { return settings_; }
    void set_settings(const Settings& settings) { settings_ = settings; }

    // The service of the open window; nullptr when there is none.
    static Service* active();
    static void set_active(Service* service);

    // Tests run this on the worker thread before it reads the lists.
    static void set_loader_hook_for_testing(std::function<void()> hook);

private:
    void receive_lists(std::shared_ptr<const TagIndex> lists, std::shared_ptr<const SpellIndex> spelling);
    void spelling_changed();
    void sync_vocabulary();
    void diff_list(const json::Array& before, const json::Array& after);
    void begin_count();
    // Counts records of counted_ until the budget is spent (a negative one:
    // until all are); true once every record is counted.
    bool count_records(qint64 budget_ns);
    void count_step();

    const DataStore& store_;
    Settings settings_;
    LibraryVocabulary vocabulary_;
    bool vocabulary_built_ = false;
    // The item lists as last counted: shared with the store until it changes
    // one, so an unchanged list is recognised without reading it.
    json::Object counted_;
    // Where a count in slices stands in counted_: its list and record.
    bool counting_ = false;
    std::size_t count_list_ = 0;
    std::size_t count_record_ = 0;
    std::shared_ptr<const TagIndex> lists_;
    std::shared_ptr<const SpellIndex> spelling_;
    IgnoreList ignored_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> spelling_listeners_;
    std::unique_ptr<QThread> loader_;
};

}  // namespace sorvane::completion
