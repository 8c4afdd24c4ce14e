#pragma once

#include "library/atomic_file.h"
#include "library/json_io.h"
#include "library/json_value.h"
#include "library/library_change.h"
#include "library/library_merge.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The user's library in memory: the category tree, the item lists and the
// interface state, loaded from and saved to prompts.json. Every pane shares
// the one DataStore; nothing else reads or writes the file.
//
// Texts are UTF-8 std::string in the model. Pointers returned by queries
// point into the current library and stay valid until the next change.
namespace sorvane {

// Refusal of a rearranging operation while the move lock is on.
class MoveLockError : public std::runtime_error {
public:
    MoveLockError();
    const QString& text() const noexcept { return text_; }

private:
    QString text_;
};

inline constexpr int UNDO_LIMIT = 50;

// The deepest nesting of categories an operation may make, a top-level
// category being level 1. The file reader accepts json::MAX_DEPTH levels of
// JSON; a category takes two (its node and its children list), so this limit
// keeps any library that can be written readable, with a thousand levels to
// spare for what nodes carry.
inline constexpr int MAX_CATEGORY_DEPTH = 1000;

// Refusal of an operation that would nest categories deeper than MAX_CATEGORY_DEPTH.
class DepthLimitError : public std::runtime_error {
public:
    // `depth`: the level the deepest category would have reached.
    explicit DepthLimitError(int depth);
    const QString& text() const noexcept { return text_; }

private:
    QString text_;
};

// --- undo history (types) ---------------------------------------------------

// Merge key of an undo step: a step whose key equals the previous step's key
// is folded into it. Only item edits produce one ("edit", category, item, fields).
struct CoalesceKey {
    std::string kind;
    std::string category_id;
    std::string item_id;
    std::vector<std::string> fields;  // sorted, each name once

    friend bool operator==(const CoalesceKey&, const CoalesceKey&) = default;
};

// One undo step: the category tree and the item map as they were before the
// step (shared with the library until either changes), and the step's label.
struct UndoSnapshot {
    json::Value categories;
    json::Value items;
    QString label;
};

// --- changes made by others (types) -----------------------------------------

// What the store did about the library file changing under it.
struct ExternalChange {
    enum class Kind {
        none,        // the file is as last read or written
        reloaded,    // nothing had changed here since: the file was read in
        merged,      // both sides had changed: merged and saved
        unreadable,  // the file changed but cannot be read (yet): nothing done
        kept_unreadable,  // a save went ahead over an unreadable file, kept first as `kept_copy`
    };
    Kind kind = Kind::none;
    MergeSummary summary;  // for reloaded and merged
    QString kept_copy;     // for kept_unreadable (empty when no copy could be made)
    QString reason;        // for unreadable and kept_unreadable: why it could not be read
};

class DataStore;
struct DataStoreTestAccess;
struct StoreRegistry;

// --- change notices (types) -------------------------------------------------

// A registration with a DataStore (a change listener or a pending-edits
// writer). It ends when the handle goes, and outlives the store harmlessly.
class [[nodiscard]] StoreSubscription final {
public:
    StoreSubscription() = default;
    StoreSubscription(StoreSubscription&& other) noexcept;
    StoreSubscription& operator=(StoreSubscription&& other) noexcept;
    StoreSubscription(const StoreSubscription&) = delete;
    StoreSubscription& operator=(const StoreSubscription&) = delete;
    ~StoreSubscription();
    // Ends the registration now.
    void reset() noexcept;

private:
    friend class DataStore;
    StoreSubscription(std::weak_ptr<StoreRegistry> registry, int id) : registry_(std::move(registry)), id_(id) {}

    std::weak_ptr<StoreRegistry> registry_;
    int id_ = 0;
};

// --- import (types) ---------------------------------------------------------

// One item to add by add_category_tree: its title, prompt, negative prompt and note (UTF-8).
struct ItemSeed {
    std::string title;
    std::string text;
    std::string neg;
    std::string note = {};
};

// One category to add by add_category_tree, with its items in order and its subcategories.
struct CategorySeed {
    std::string name;
    std::vector<ItemSeed> items;
    std::vector<CategorySeed> children;
};

// Levels of categories in the seed: 1 for one without subcategories.
int seed_height(const CategorySeed& seed);

// What add_to_categories adds to one existing category: items after its own
// and new subcategories after its children.
struct CategoryAddition {
    std::string category_id;
    std::vector<ItemSeed> items;
    std::vector<CategorySeed> children;
};

// An open undo batch: while any batch is open, operations record no snapshots
// of their own. Closing (leaving the scope, also by an exception) ends it.
class [[nodiscard]] UndoBatch final {
public:
    UndoBatch(UndoBatch&& other) noexcept;
    UndoBatch(const UndoBatch&) = delete;
    UndoBatch& operator=(const UndoBatch&) = delete;
    UndoBatch& operator=(UndoBatch&&) = delete;
    // Closes the batch; the outermost one lifts the suppression and reports
    // the batch's changes (a listener's exception passes unless one is already under way).
    ~UndoBatch() noexcept(false);

private:
    friend class DataStore;
    UndoBatch(DataStore& store, const QString& label);

    DataStore* store_;
    int exceptions_ = std::uncaught_exceptions();
};

// --- item operations (types) ------------------------------------------------

// Fields written by edit_item, in the order given; a later name wins.
using ItemFields = std::vector<std::pair<std::string, json::Value>>;

// One item to add by add_items: every stored text field (UTF-8).
struct NewItem {
    std::string title;
    std::string text;
    std::string neg;
    std::string note;
    std::string image;
};

// An item named by its category id and item id.
struct ItemRef {
    std::string category_id;
    std::string item_id;

    friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

class DataStore final {
public:
    // Loads the file at once; an empty path means PROMPTS_JSON_PATH.
    explicit DataStore(const QString& path = {});
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // --- file ---------------------------------------------------------------
    const QString& path() const noexcept { return path_; }
    // Writes the whole library atomically; throws SaveError on failure.
    void save();
    // The same as save(): the whole file is written.
    void save_ui_state_only();
    // save() without looking at the file first: for measuring what the look costs.
    void _save_unchecked();
    // Text to show after start-up when the file was unreadable, or empty.
    const std::optional<QString>& load_warning() const noexcept { return load_warning_; }
    void clear_load_warning() { load_warning_.reset(); }

    // --- change notices -----------------------------------------------------
    using ChangeListener = std::function<void(const LibraryChange&)>;
    // Calls the listener with what changed after every operation, once at the
    // end of a batch, after an undo (as a replacement) and after a reload.
    StoreSubscription subscribe(ChangeListener listener);
    // Registers a writer of edits held outside the library, such as typed text
    // waiting for its timer. Every writer runs before any operation changes
    // the library and before every save, so no operation can forget it.
    StoreSubscription add_pending_edits_writer(std::function<void()> writer);
    // Runs the pending-edits writers now; for callers that read texts to hand
    // them on (to a tray, a file). Does nothing inside an operation.
    void write_pending_edits();

    // --- changes made by others ----------------------------------------------
    // Another program, device or sync client may write the file at any time.
    // The store remembers the file as it last read or wrote it; when the file
    // differs, it reloads it (nothing changed here since) or merges it with
    // the library by record ids (both changed), as one undo step, so nothing
    // either side wrote is lost. save() looks first too.
    //
    // Looks at the file now (pending edits are written into the library
    // first, as the window's side). A merge is saved at once; an unreadable
    // file is only reported, for the caller to look again later.
    ExternalChange check_disk();
    // Called after a save or check_disk() reloaded, merged or kept an
    // unreadable file, for the window's notice.
    void set_external_change_listener(std::function<void(const ExternalChange&)> listener)
    {
        external_listener_ = std::move(listener);
    }
    // How long a save waits for an unreadable file to become readable (a sync
    // client still writing it) before keeping a copy of it and writing.
    void set_unreadable_wait(int milliseconds) { unreadable_wait_ms_ = milliseconds; }
    // Merges another copy of the library (from another machine, a sync
    // client's conflict copy, a backup) into this one by the same rules,
    // `base` being the version both came from (nullptr: a union by ids); one
    // undo step "外部の変更と統合", then a save. Returns what came in.
    MergeSummary merge_in(const json::Value& theirs, const json::Value* base);
    // The library as a whole file's object (categories, items, ui_state),
    // sharing every value with the library.
    json::Value current_root() const;
    // The file's stamp as last read or written.
    const FileStamp& disk_stamp() const noexcept { return disk_stamp_; }
    // The file the library is written to: the link's target when prompts.json is a link.
    QString file_target() const { return save_target(path_); }

    // --- backups ------------------------------------------------------------
    // Start-up backup: copies the file into backups/ unless the newest copy is
    // identical, keeps the `keep` newest. Returns the matching backup's path.
    std::optional<QString> make_backup(int keep = 20);
    // The start-up backup put off: made by make_deferred_backup() (the window
    // calls it once it has painted) or at the start of the first save,
    // whichever comes first, so no save ever replaces the file uncopied. The
    // backup folder is made at once: throws when it cannot be.
    void defer_backup(int keep = 20);
    // Makes the backup put off by defer_backup(), once; nullopt when none was
    // pending or there is no file. Throws as make_backup() does.
    std::optional<QString> make_deferred_backup();
    // True while a backup put off by defer_backup() is still to be made.
    bool backup_deferred() const noexcept { return deferred_backup_keep_.has_value(); }
    QString _backup_dir() const;
    // Reads one JSON file whose top level must be an object; throws json::ParseError.
    static json::Value _read_json(const QString& path);
    std::optional<QString> _quarantine_unreadable();
    std::optional<std::pair<QString, json::Value>> _newest_backup();
    void _guard_mass_wipe();
    // Backup names carry this clock's local time; tests set their own.
    void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // --- data ---------------------------------------------------------------
    const json::Array& categories() const { return categories_.as_array(); }
    const json::Object& items() const { return items_.as_object(); }
    const json::Object& ui_state() const { return ui_state_.as_object(); }

    // --- queries ------------------------------------------------------------
    const json::Object* get_category(std::string_view id) const;
    // Parent id; nullopt for a top-level category or an id not in the tree.
    std::optional<std::string> get_parent_id(std::string_view id) const;
    std::string get_category_path(std::string_view id) const;
    int depth_of(const std::optional<std::string>& id) const;
    // The category's stored list (empty when it has none).
    const json::Array& get_items(std::string_view category_id) const;
    const json::Object* get_item(std::string_view category_id, std::string_view item_id) const;
    std::optional<std::string> find_item_category(std::string_view item_id) const;
    // Category ids in tree pre-order as of the last index rebuild.
    const std::vector<std::string>& category_ids_in_order() const { return index_order_; }
    bool has_category(std::string_view id) const { return category_index_.count(std::string(id)) != 0; }
    // Sum of the lengths of the item lists.
    std::size_t item_count() const;

    // --- interface state ----------------------------------------------------
    void toggle_open(std::string_view id);
    void set_selected_category(const std::optional<std::string>& id);
    void set_tray(const std::string& text);
    void set_neg_tray(const std::string& text);
    std::vector<std::string> open_categories() const;
    std::optional<std::string> selected_category() const;
    // The stored tray texts; empty when they are not texts.
    const std::string& tray() const;
    const std::string& neg_tray() const;

    // The setters below change only the interface state: they record no undo
    // step and do not save; the next save of the library stores them.
    // Replaces the open categories by these ids, in this order.
    void set_open_categories(const std::vector<std::string>& ids);
    // Adds the id to the open categories (once, at the end) or takes it out.
    void set_category_open(std::string_view id, bool open);
    // The item search's "name only" scope; true when never stored.
    bool search_name_only() const;
    void set_search_name_only(bool on);
    // The window's last normal geometry as "WIDTHxHEIGHT+X+Y"; nullopt when none is stored as text.
    std::optional<std::string> window_geometry() const;
    void set_window_geometry(const std::string& geometry);
    // Whether the window was maximised; false when never stored.
    bool window_zoomed() const;
    void set_window_zoomed(bool zoomed);
    // The main window's divider positions in pixels; the stored numbers only.
    std::vector<int> sash_positions() const;
    void set_sash_positions(const std::vector<int>& positions);

    // --- move lock ----------------------------------------------------------
    bool is_locked() const;
    void set_move_lock(bool on);
    void _require_unlocked() const;

    // --- undo history -------------------------------------------------------
    // Records the current tree and items as an undo step labelled `label`,
    // unless a batch is open or `key` equals the key of the step before.
    void push_undo(const QString& label = {}, const std::optional<CoalesceKey>& key = std::nullopt);
    // Opens a batch: the outermost one records one step with `label` at once.
    UndoBatch batch(const QString& label = {});
    // True when at least one step can be undone.
    bool can_undo() const noexcept { return !undo_stack_.empty(); }
    // Label of the step the next undo would restore; nullopt when there is none.
    std::optional<QString> peek_undo_label() const;
    // Restores the newest step, saves, and returns its label; nullopt when there is none.
    std::optional<QString> undo();
    // The recorded steps, oldest first.
    const std::deque<UndoSnapshot>& undo_snapshots() const noexcept { return undo_stack_; }

    // --- category operations ------------------------------------------------
    // Appends a new top-level category with an empty item list; returns its id.
    std::string add_parent_category(std::string_view name);
    // Appends a new child of `parent_id`; nullopt (and no change) when the parent is not a category.
    std::optional<std::string> add_child_category(std::string_view parent_id, std::string_view name);
    // Sets the category's name (a step is recorded even for the same name).
    void rename_category(std::string_view id, std::string_view new_name);
    // Removes the category, its subtree and their item lists; clears their open and selected state.
    void delete_category(std::string_view id);
    // Swaps the category with its sibling above (-1) or below (+1); refused under the move lock.
    void reorder_category(std::string_view id, int direction);
    // Puts the dragged category directly before the target, as its sibling; refused under the move lock.
    void move_category_before(std::string_view dragged_id, std::string_view target_id);
    // Puts the dragged category directly after the target, as its sibling; refused under the move lock.
    void move_category_after(std::string_view dragged_id, std::string_view target_id);
    // Makes the dragged category the target's last child; refused under the move lock.
    void move_category_into(std::string_view dragged_id, std::string_view target_id);
    // Reorders each parent's picked children into pick order, as one block where the
    // topmost picked one stood; refused under the move lock.
    void reorder_categories_by_pick(const std::vector<std::string>& ids);
    // Moves a category out of its parent to directly after it; refused under the move lock.
    void promote_category(std::string_view id);
    // True when `ancestor_id` lies on the way up from `node_id` (a category is not its own ancestor).
    bool _is_ancestor(std::string_view ancestor_id, std::string_view node_id) const;

    // --- import -------------------------------------------------------------
    // Adds the seed as a new category, with its items and subcategories, as
    // the last child of `parent_id` (at the top level when none): one undo
    // step labelled "インポート: {name}", one index rebuild and one save. Every
    // category and item gets a fresh id. Not refused under the move lock, as
    // it moves nothing. Returns the new category's id; nullopt, with nothing
    // changed, when `parent_id` is given but is not a category.
    std::optional<std::string> add_category_tree(CategorySeed root,
                                                 const std::optional<std::string>& parent_id = std::nullopt);
    // add_category_tree without its save, which the caller owes: the
    // import's own work, for measuring it apart from the library's save.
    std::optional<std::string> _insert_category_tree(CategorySeed root,
                                                     const std::optional<std::string>& parent_id = std::nullopt);
    // Adds items and subcategories to existing categories (an import into a
    // category imported before): one undo step labelled "インポート: {name}",
    // one save, fresh ids. Not refused under the move lock. False, with
    // nothing changed, when nothing would be added or an id is not a category.
    bool add_to_categories(std::vector<CategoryAddition> additions, const QString& name);

    // --- nesting depth ------------------------------------------------------
    // Throws DepthLimitError when `height` levels of categories placed under
    // `parent` (the top level for nullopt) would pass MAX_CATEGORY_DEPTH.
    void _require_depth(const std::optional<std::string>& parent, int height) const;
    // The same for the existing category `id` moved under `new_parent`; a move
    // that makes nothing deeper than it is passes, as does one that is no move.
    void _require_room_to_move(std::string_view id, const std::optional<std::string>& new_parent) const;
    // Levels of categories from `id` down to its deepest descendant (1 for a leaf, 0 for no category).
    int subtree_height(std::string_view id) const;

    // --- item operations ----------------------------------------------------
    // Appends a new item to the category's list (created when missing); returns its id.
    std::string add_item(std::string_view category_id, std::string_view title, std::string_view text,
                         std::string_view neg = {}, std::string_view note = {}, std::string_view image = {});
    // Appends the items, in order, to the category's list as one undo step
    // labelled `label` and one save; not refused under the move lock, as it
    // moves nothing. Returns the new ids in order; empty, with nothing
    // changed, when there are no items or the id is not a category.
    std::vector<std::string> add_items(std::string_view category_id, std::vector<NewItem> items,
                                       const QString& label);
    // Writes the fields into the item; repeated edits of the same fields merge into one undo step.
    void edit_item(std::string_view category_id, std::string_view item_id, const ItemFields& fields);
    // edit_item with the single field `title`.
    void rename_item(std::string_view category_id, std::string_view item_id, std::string_view title);
    // Inserts a copy after the item with a new id and a " copy" title; nullopt when there is no such item.
    std::optional<std::string> duplicate_item(std::string_view category_id, std::string_view item_id);
    // Removes every record with this id from the category's list.
    void delete_item(std::string_view category_id, std::string_view item_id);
    // Swaps the item with its neighbour above (-1) or below (+1); refused under the move lock.
    void reorder_item(std::string_view category_id, std::string_view item_id, int direction);
    // Moves the item to another category, at `position` when it lies in 0..length, else last;
    // refused under the move lock.
    void move_item_to_category(std::string_view source_id, std::string_view item_id,
                               std::string_view destination_id,
                               std::optional<std::ptrdiff_t> position = std::nullopt);
    // Places the items, in the order given, as one block in the destination's list: directly
    // before or after the target item, or at the end when there is none or it is not in the
    // list. Items of other categories leave theirs first. One undo step and one save, also
    // when the order comes out the same; refused under the move lock.
    void move_items(const std::vector<ItemRef>& items, std::string_view destination_id,
                    const std::optional<std::string>& target_item_id = std::nullopt, bool after = true);
    // Reorders each category's picked items into pick order, as one block where the topmost
    // picked one stood; items keep their categories. Refused under the move lock; fewer than
    // two items change nothing.
    void reorder_items_by_pick(const std::vector<ItemRef>& picked);
    // Number of items whose image is exactly `image`, leaving out the item `leave_out`.
    std::size_t count_image_refs(std::string_view image, const std::optional<ItemRef>& leave_out = std::nullopt) const;

    // Fresh ids from a random version-4 UUID.
    static std::string new_category_id();
    static std::string new_item_id();

    // Item count of a parsed file or library: the lengths of the lists in `items`.
    static std::size_t item_count_of(const json::Value& root);

private:
    struct IndexEntry {
        const json::Object* node = nullptr;
        std::string parent;  // empty for the top level
    };

    void load();
    void write_library(bool look_first);
    json::Value recover(const json::ParseError& error);
    void normalise(const json::Value& root);
    void _rebuild_index();
    bool index_tree(const json::Array& list, const std::string& parent);
    void repair_tree(json::Array& list, const std::string& parent);
    QString stamped_backup_path(const QString& prefix) const;
    // Clears open and selected categories that no longer exist.
    void drop_gone_ui_references();

    // --- changes made by others (private) -----------------------------------
    // Brings what another writer put in the file into the library (reload or
    // merge, one undo step); while saving, waits for an unreadable file and
    // then keeps a copy of it. The caller saves after a merge.
    ExternalChange absorb_disk_changes(bool saving);
    // Remembers the library as now in the file.
    void remember_disk_state(const FileStamp& stamp);
    // Makes `result` (a whole file's object) the library, as one undo step
    // labelled `label` when anything changed, and tells the listeners.
    void adopt(const json::Value& result, const QString& label);
    void report_external(const ExternalChange& change);
    // What a reload brought, from the library before it to the library now.
    MergeSummary summarise_reload(const json::Value& old_categories, const json::Value& old_items) const;

    // The writable node and its list; copies shared containers on the way
    // down and keeps the index pointing at the copies.
    json::Object& mutable_node(std::string_view id);
    json::Array& _children_list_of(const std::optional<std::string>& id);

    // --- change notices (private) -------------------------------------------
    // Brackets an operation: the pending edits are written when it opens (the
    // outermost scope only), and when the outermost scope closes the
    // listeners hear what changed since the last notice.
    class ChangeScope final {
    public:
        explicit ChangeScope(DataStore& store);
        ~ChangeScope() noexcept(false);
        Q_DISABLE_COPY_MOVE(ChangeScope)

    private:
        DataStore& store_;
        int exceptions_;
    };
    static std::shared_ptr<StoreRegistry> new_registry();
    void begin_change();
    void end_change(bool unwinding);
    // Tells the listeners what differs from the state they last heard of.
    void notify_changes();

    // --- undo history (private) ---------------------------------------------
    friend class UndoBatch;
    void close_batch(bool unwinding);
    // A name or title as a label placeholder: the text itself, empty when missing.
    static QString label_text(const json::Object& record, std::string_view key);

    // --- category operations (private) --------------------------------------
    // Takes the category out of its sibling list into detached_node_; the
    // caller puts it back elsewhere and rebuilds the index.
    void _remove_category_node(std::string_view id);
    // The sibling list a category of `parent` sits in, read-only.
    const json::Array& sibling_list(const std::optional<std::string>& parent) const;
    void move_category_beside(std::string_view dragged_id, std::string_view target_id, bool after);

    // --- import (private) ----------------------------------------------------
    // The seed as a tree node with fresh ids; its items go into the item map.
    // The seed's strings move into the records.
    json::Value build_seed_node(CategorySeed& seed, json::Object& items);

    // --- item operations (private) ------------------------------------------
    // Tests plant states that no operation produces through this.
    friend struct DataStoreTestAccess;
    // A writable item list (created, at the end of the map, when missing);
    // the caller saves afterwards.
    json::Array& mutable_items(std::string_view category_id);
    // Position of the first record with this id in the category's list, or -1.
    std::ptrdiff_t item_position(std::string_view category_id, std::string_view item_id) const;
    // Takes the first record with this id out of the category's list; nullopt when there is none.
    std::optional<json::Value> take_item(std::string_view category_id, std::string_view item_id);

    QString path_;
    json::Value categories_;
    json::Value items_;
    json::Value ui_state_;
    std::unordered_map<std::string, IndexEntry> category_index_;
    std::vector<std::string> index_order_;
    std::optional<QString> load_warning_;
    std::optional<int> deferred_backup_keep_;  // set by defer_backup() until the backup is made
    std::function<QDateTime()> clock_;

    // --- change notices (fields) ---------------------------------------------
    std::shared_ptr<StoreRegistry> registry_;
    int change_depth_ = 0;
    bool writing_pending_ = false;
    bool replaced_since_notice_ = false;
    // The tree and the items as the listeners last heard of them.
    json::Value notified_categories_;
    json::Value notified_items_;

    // --- changes made by others (fields) -------------------------------------
    // The file, the tree, the items and the interface state as last read or
    // written: the base of a merge, and what tells whether the window changed.
    FileStamp disk_stamp_;
    json::Value disk_categories_;
    json::Value disk_items_;
    json::Value disk_ui_;
    std::function<void(const ExternalChange&)> external_listener_;
    int unreadable_wait_ms_ = 3000;
    bool absorbing_ = false;

    // --- undo history (fields) ----------------------------------------------
    std::deque<UndoSnapshot> undo_stack_;
    bool suppress_undo_ = false;
    int batch_depth_ = 0;
    std::optional<CoalesceKey> last_coalesce_key_;

    // --- category operations (fields) ---------------------------------------
    // The node most recently taken out by _remove_category_node.
    json::Value detached_node_;
};

}  // namespace sorvane
