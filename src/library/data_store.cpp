/*
 * Keeps a prompt library in memory as three JSON values: a tree of categories, an object mapping
 * category ids to lists of item records, and interface state. The constructor loads the file,
 * normalise forces each part into its expected shape, and _rebuild_index maps every category id to
 * its node and parent id, repairing the tree when it is unsound. Queries read through that index,
 * while writers reach nodes through mutable_node, which walks the path from the top level and
 * refreshes the index pointers. Every save goes through write_library, which first takes in
 * another writer's changes and then replaces the file atomically.
 */
#include "library/data_store.h"

#include "library/atomic_file.h"
#include "library/json_io.h"
#include "library/record_view.h"
#include "shell/config.h"
#include "shell/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <unordered_set>


using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr std::string_view kOpen = "open_categories";
constexpr std::string_view kSelected = "selected_category";
constexpr std::string_view kTray = "tray";
constexpr std::string_view kNegTray = "neg_tray";
constexpr std::string_view kMoveLock = "move_lock";
constexpr std::string_view kSearchNameOnly = "search_name_only";
constexpr std::string_view kWindowGeometry = "window_geometry";
constexpr std::string_view kWindowZoomed = "window_zoomed";
constexpr std::string_view kSashPositions = "sash_positions_v2";

}  // namespace

MoveLockError::MoveLockError()
    : std::runtime_error("move lock is on"), text_(t(u"移動ロック中です"_s))
{
}

// An empty path means the configured library path. Any other path is made absolute, so later saves
// do not depend on the working directory.
DataStore::DataStore(const QString& path)
    : path_(path.isEmpty() ? config::prompts_json_path() : QFileInfo(path).absoluteFilePath()),
      categories_(json::make_array()),
      items_(json::make_object()),
      ui_state_(json::make_object()),
      clock_([] { return QDateTime::currentDateTime(); }),
      registry_(new_registry())
{
    // Gives the store the empty shape and a valid index before load runs. The loaded tree then
    // becomes the baseline held in notified_categories_ and notified_items_.
    normalise(json::make_object());
    load();
    notified_categories_ = categories_;
    notified_items_ = items_;
}

DataStore::~DataStore() = default;

// ---------------------------------------------------------------------------
// Loading

void DataStore::load()
{
    load_warning_.reset();
    json::Value root = json::make_object();
    FileStamp stamp;
    // A dangling link is treated as present, so it goes through the same parse-and-recover path as
    // an unreadable file instead of being taken for a missing library.
    if (QFileInfo::exists(path_) || QFileInfo(path_).isSymLink()) {
        try {
            root = json::parse_file(path_, stamp);
            // A file that parses but whose top level is not an object is raised as a ParseError,
            // so recover handles it like broken JSON.
            if (!root.is_object()) {
                throw json::ParseError("ValueError",
                                       std::string("top level is ") + json::kind_name(root) + ", expected object");
            }
        } catch (const json::ParseError& error) {
            root = recover(error);
        }
    }
    // normalise runs on whatever came back: the file's root, a recovered root or an empty object.
    // When parse_file left no stamp, the disk state is stamped afresh from file_target().
    normalise(root);
    // An unreadable file was set aside above and counts as read: the next
    // save replaces it as before, unless someone writes it again meanwhile.
    remember_disk_state(stamp.exists ? stamp : FileStamp::of(file_target()));
}

void DataStore::normalise(const json::Value& root)
{
    const json::Object& object = root.as_object();
    const json::Value* categories = object.find("categories");
    // Wrong-typed parts are replaced, not rejected. A categories value that is not an array
    // becomes an empty tree, and an items value that is not an object becomes an empty map.
    categories_ = categories != nullptr && categories->is_array() ? *categories : json::make_array();
    const json::Value* items = object.find("items");
    items_ = items != nullptr && items->is_object() ? *items : json::make_object();

    const json::Value* stored_ui = object.find("ui_state");
    const json::Value ui_value = stored_ui != nullptr ? *stored_ui : json::Value();
    const json::Object& ui = ui_value.as_object();
    json::Object state;
    // The five known interface keys get fixed defaults. The open list is forced to an array, the
    // selection is kept as stored or null, both trays default to empty text, and the move lock is
    // coerced to a boolean by truthiness.
    const json::Value* open = ui.find(kOpen);
    state.set(kOpen, open != nullptr && open->is_array() ? json::Value(open->as_array()) : json::make_array());
    const json::Value* selected = ui.find(kSelected);
    state.set(kSelected, selected != nullptr ? *selected : json::Value());
    const json::Value* tray = ui.find(kTray);
    state.set(kTray, tray != nullptr ? *tray : json::Value(""));
    const json::Value* neg_tray = ui.find(kNegTray);
    state.set(kNegTray, neg_tray != nullptr ? *neg_tray : json::Value(""));
    const json::Value* lock = ui.find(kMoveLock);
    state.set(kMoveLock, json::Value::boolean(lock != nullptr && lock->truthy()));
    // Every other stored key, such as the window and sash keys, is copied through unchanged so it
    // survives a load and a save.
    for (const auto& [key, value] : ui) {
        if (key != kOpen && key != kSelected && key != kTray && key != kNegTray && key != kMoveLock) {
            state.set(key, value);
        }
    }
    ui_state_ = json::Value(std::move(state));
    // The index points into categories_, so it is rebuilt whenever the tree is replaced.
    _rebuild_index();
}

// ---------------------------------------------------------------------------
// Index rebuild with tree repair

void DataStore::_rebuild_index()
{
    // A sound tree (the usual case after an operation) is only read, so the
    // nodes it shares with undo snapshots are not copied.
    category_index_.clear();
    index_order_.clear();
    // A read-only pass runs first. Only if it finds a defect is the partly built index thrown away
    // and the tree rewritten in place through mutable access.
    if (index_tree(categories_.as_array(), {})) {
        return;
    }
    category_index_.clear();
    index_order_.clear();
    repair_tree(categories_.mut_array(), {});
}

// Fails on the first node that is not an object, lacks a non-empty string id or lacks a children
// array. It also fails on an id already indexed anywhere in the tree. Entries go in depth-first
// preorder, parents before children.
bool DataStore::index_tree(const json::Array& list, const std::string& parent)
{
    for (const json::Value& node : list) {
        if (!node.is_object()) {
            return false;
        }
        const json::Object& object = node.as_object();
        const json::Value* id = object.find("id");
        if (id == nullptr || !id->is_string() || id->as_string().empty()) {
            return false;
        }
        const json::Value* children = object.find("children");
        if (children == nullptr || !children->is_array()) {
            return false;
        }
        if (!category_index_.emplace(id->as_string(), IndexEntry{&object, parent}).second) {
            return false;
        }
        index_order_.push_back(id->as_string());
        if (!index_tree(children->as_array(), id->as_string())) {
            return false;
        }
    }
    return true;
}

// Repairs instead of failing. Non-objects, nodes without a usable id and any later node reusing an
// indexed id are dropped with their whole subtrees, and a node missing a children array gets an
// empty one. For two siblings with id "a", the first is kept and the second is dropped with all
// its children.
void DataStore::repair_tree(json::Array& list, const std::string& parent)
{
    json::Array kept;
    kept.reserve(list.size());
    for (json::Value& node : list) {
        if (!node.is_object()) {
            continue;
        }
        const json::Value* id = node.as_object().find("id");
        if (id == nullptr || !id->is_string() || id->as_string().empty() ||
            category_index_.count(id->as_string()) != 0) {
            continue;
        }
        const std::string node_key = id->as_string();
        json::Object& object = node.mut_object();
        category_index_.emplace(node_key, IndexEntry{&object, parent});
        index_order_.push_back(node_key);
        json::Value* children = object.find_mut("children");
        if (children == nullptr || !children->is_array()) {
            object.set("children", json::make_array());
            children = object.find_mut("children");
        }
        repair_tree(children->mut_array(), node_key);
        kept.push_back(std::move(node));
    }
    list = std::move(kept);
    // Moving the kept nodes into the new list keeps their objects in place,
    // so the index pointers taken above stay valid.
}

// ---------------------------------------------------------------------------
// Saving

void DataStore::save()
{
    // Takes in another writer's changes to the file before writing.
    write_library(true);
}

void DataStore::_save_unchecked()
{
    // Writes without reading the file first, so anything another writer put there since the last
    // read or write is overwritten.
    write_library(false);
}

void DataStore::write_library(bool look_first)
{
    // The start-up copy of the file, if the window has not made it yet,
    // comes before anything replaces the file.
    make_deferred_backup();
    // Outside an operation: typed text waiting for its timer goes into this
    // write, and whatever changed without a scope of its own is reported.
    write_pending_edits();
    notify_changes();
    // What another writer put in the file since it was last read or written
    // comes in first, so this write never overwrites it.
    const ExternalChange external = look_first ? absorb_disk_changes(true) : ExternalChange{};
    // Runs after outside changes are merged, so its check applies to the library about to be
    // written.
    _guard_mass_wipe();
    json::Object root;
    root.set("categories", categories_);
    root.set("items", items_);
    root.set("ui_state", ui_state_);
    // The text goes to the file in pieces, so a large library never needs
    // a second copy of itself in memory.
    AtomicFileWriter file(path_);
    // Pieces pass through the flush callback into the temporary file as json::write produces them.
    // The remainder still in the buffer is written just before commit.
    std::string buffer;
    buffer.reserve(std::size_t{2} << 20);
    const json::Flush flush = [&file](std::string_view text) { file.write(text); };
    json::write(json::Value(std::move(root)), buffer, 0, &flush);
    file.write(buffer);
    file.commit();
    // The new stamp, hash included, becomes the state the next look at the file is compared
    // against.
    remember_disk_state(file.stamp());
    // Outside changes are reported only after the write succeeded; a SaveError thrown above skips
    // this.
    report_external(external);
}

void DataStore::save_ui_state_only()
{
    // There is no partial save: the interface state goes out together with the whole library.
    save();
}

// ---------------------------------------------------------------------------
// Queries

const json::Object* DataStore::get_category(std::string_view id) const
{
    const auto it = category_index_.find(std::string(id));
    return it == category_index_.end() ? nullptr : it->second.node;
}

std::optional<std::string> DataStore::get_parent_id(std::string_view id) const
{
    const auto it = category_index_.find(std::string(id));
    // A top-level category is stored with an empty parent id, which is reported here as no parent.
    if (it == category_index_.end() || it->second.parent.empty()) {
        return std::nullopt;
    }
    return it->second.parent;
}

// Names are collected from the category up to the top level and then joined top level first with
// '/'. A category "Brush" under "Art" gives "Art/Brush". An unknown id gives an empty string, and
// the seen set stops the walk if parent links form a loop.
std::string DataStore::get_category_path(std::string_view id) const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    std::string current(id);
    while (true) {
        const auto it = category_index_.find(current);
        if (it == category_index_.end() || !seen.insert(current).second) {
            break;
        }
        names.push_back(CategoryView(*it->second.node).name_utf8());
        if (it->second.parent.empty()) {
            break;
        }
        current = it->second.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty() || it != names.rbegin()) {
            path += '/';
        }
        path += *it;
    }
    return path;
}

// Counts the category and each of its ancestors. No id gives 0, a top-level category 1 and its
// child 2; an id missing from the index still counts as 1.
int DataStore::depth_of(const std::optional<std::string>& id) const
{
    int depth = 0;
    std::unordered_set<std::string> counted;
    std::optional<std::string> current = id;
    while (current && counted.insert(*current).second) {
        ++depth;
        current = get_parent_id(*current);
    }
    return depth;
}

const json::Array& DataStore::get_items(std::string_view category_id) const
{
    const json::Value* list = items_.as_object().find(category_id);
    return list != nullptr ? list->as_array() : json::Value().as_array();
}

const json::Object* DataStore::get_item(std::string_view category_id, std::string_view item_id) const
{
    // The first record carrying the id wins, found by a linear scan of that category's list.
    for (const json::Value& record : get_items(category_id)) {
        if (ItemView(record).has_id(item_id)) {
            return &record.as_object();
        }
    }
    return nullptr;
}

std::optional<std::string> DataStore::find_item_category(std::string_view item_id) const
{
    // Scans every category's list in the items object's order, so an id present in two lists
    // reports only the first category.
    for (const auto& [category_id, list] : items_.as_object()) {
        for (const json::Value& record : list.as_array()) {
            if (ItemView(record).has_id(item_id)) {
                return category_id;
            }
        }
    }
    return std::nullopt;
}

// Counts records across all item lists of a root read from elsewhere. A root without "items" gives
// 0.
std::size_t DataStore::item_count_of(const json::Value& root)
{
    std::size_t count = 0;
    const json::Value* items = root.as_object().find("items");
    if (items == nullptr) {
        return 0;
    }
    for (const auto& member : items->as_object()) {
        count += member.second.as_array().size();
    }
    return count;
}

std::size_t DataStore::item_count() const
{
    std::size_t count = 0;
    for (const auto& member : items_.as_object()) {
        count += member.second.as_array().size();
    }
    return count;
}

// Makes sure the list exists. A missing key gets a new empty array, and a value that is not an
// array is replaced by one, dropping what was there.
json::Array& DataStore::mutable_items(std::string_view category_id)
{
    json::Object& items = items_.mut_object();
    json::Value* list = items.find_mut(category_id);
    if (list == nullptr) {
        items.set(category_id, json::make_array());
        list = items.find_mut(category_id);
    } else if (!list->is_array()) {
        *list = json::make_array();
    }
    return list->mut_array();
}

json::Object& DataStore::mutable_node(std::string_view id)
{
    // The chain runs from the category up to the top level. It is then walked top down, because
    // reaching a node for writing means taking each ancestor's list for writing too.
    std::vector<std::string> chain;
    for (std::optional<std::string> current = std::string(id); current; current = get_parent_id(*current)) {
        chain.push_back(*current);
    }
    json::Array* list = &categories_.mut_array();
    json::Object* node = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto pos = std::find_if(list->begin(), list->end(),
                                      [&](const json::Value& v) { return CategoryView(v).id() == *it; });
        if (pos == list->end()) {
            // An id missing from the index yields a chain of just itself. Unless that id sits at
            // the top level, the search fails here and throws.
            throw std::logic_error("category index does not follow the tree");
        }
        node = &pos->mut_object();
        // Mutable access may hand back an object other than the one indexed, so each node on the
        // path has its index pointer refreshed.
        category_index_[*it].node = node;
        if (std::next(it) != chain.rend()) {
            // Indexed nodes always have a children array, as index_tree and repair_tree ensure, so
            // this lookup is not checked.
            list = &node->find_mut("children")->mut_array();
        }
    }
    return *node;
}

json::Array& DataStore::_children_list_of(const std::optional<std::string>& id)
{
    // No id means the top level, whose list is categories_ itself.
    if (!id) {
        return categories_.mut_array();
    }
    json::Object& node = mutable_node(*id);
    json::Value* children = node.find_mut("children");
    if (children == nullptr || !children->is_array()) {
        node.set("children", json::make_array());
        children = node.find_mut("children");
    }
    return children->mut_array();
}

// ---------------------------------------------------------------------------
// Interface state

std::vector<std::string> DataStore::open_categories() const
{
    std::vector<std::string> ids;
    const json::Value* open = ui_state_.as_object().find(kOpen);
    if (open != nullptr) {
        for (const json::Value& id : open->as_array()) {
            if (id.is_string()) {
                ids.push_back(id.as_string());
            }
        }
    }
    return ids;
}

std::optional<std::string> DataStore::selected_category() const
{
    const json::Value* selected = ui_state_.as_object().find(kSelected);
    if (selected == nullptr || !selected->is_string()) {
        return std::nullopt;
    }
    return selected->as_string();
}

void DataStore::toggle_open(std::string_view id)
{
    json::Object& state = ui_state_.mut_object();
    // Relies on normalise having made the open list an array.
    json::Array& open = state.find_mut(kOpen)->mut_array();
    const auto matches = [&](const json::Value& v) { return v.is_string() && v.as_string() == id; };
    // Removes every copy of the id when it is present, otherwise appends it once. The change is
    // saved at once, unlike the tray, window and sash setters, which wait for the next save.
    if (std::any_of(open.begin(), open.end(), matches)) {
        open.erase(std::remove_if(open.begin(), open.end(), matches), open.end());
    } else {
        open.emplace_back(id);
    }
    save();
}

void DataStore::set_selected_category(const std::optional<std::string>& id)
{
    ui_state_.mut_object().set(kSelected, id ? json::Value(*id) : json::Value());
    save();
}

void DataStore::set_tray(const std::string& text)
{
    ui_state_.mut_object().set(kTray, json::Value(text));
}

void DataStore::set_neg_tray(const std::string& text)
{
    ui_state_.mut_object().set(kNegTray, json::Value(text));
}

const std::string& DataStore::tray() const
{
    const json::Value* text = ui_state_.as_object().find(kTray);
    return text != nullptr ? text->as_string() : json::Value().as_string();
}

const std::string& DataStore::neg_tray() const
{
    const json::Value* text = ui_state_.as_object().find(kNegTray);
    return text != nullptr ? text->as_string() : json::Value().as_string();
}

void DataStore::set_open_categories(const std::vector<std::string>& ids)
{
    json::Array list;
    list.reserve(ids.size());
    for (const std::string& id : ids) {
        list.emplace_back(id);
    }
    ui_state_.mut_object().set(kOpen, json::Value(std::move(list)));
}

// Opening an id moves it to the end of the list and leaves one copy of it; closing removes all
// copies. A missing or wrong-typed list is recreated, and nothing is saved.
void DataStore::set_category_open(std::string_view id, bool open)
{
    json::Object& state = ui_state_.mut_object();
    json::Value* list = state.find_mut(kOpen);
    if (list == nullptr || !list->is_array()) {
        state.set(kOpen, json::make_array());
        list = state.find_mut(kOpen);
    }
    json::Array& ids = list->mut_array();
    const auto matches = [&](const json::Value& v) { return v.is_string() && v.as_string() == id; };
    ids.erase(std::remove_if(ids.begin(), ids.end(), matches), ids.end());
    if (open) {
        ids.emplace_back(id);
    }
}

bool DataStore::search_name_only() const
{
    const json::Value* stored = ui_state_.as_object().find(kSearchNameOnly);
    // Absent means on; a stored value counts by its truthiness.
    return stored == nullptr || stored->truthy();
}

void DataStore::set_search_name_only(bool on)
{
    ui_state_.mut_object().set(kSearchNameOnly, json::Value::boolean(on));
}

std::optional<std::string> DataStore::window_geometry() const
{
    const json::Value* geometry = ui_state_.as_object().find(kWindowGeometry);
    if (geometry == nullptr || !geometry->is_string()) {
        return std::nullopt;
    }
    return geometry->as_string();
}

void DataStore::set_window_geometry(const std::string& geometry)
{
    ui_state_.mut_object().set(kWindowGeometry, json::Value(geometry));
}

bool DataStore::window_zoomed() const
{
    const json::Value* zoomed = ui_state_.as_object().find(kWindowZoomed);
    // Absent means off.
    return zoomed != nullptr && zoomed->truthy();
}

void DataStore::set_window_zoomed(bool zoomed)
{
    ui_state_.mut_object().set(kWindowZoomed, json::Value::boolean(zoomed));
}

std::vector<int> DataStore::sash_positions() const
{
    std::vector<int> positions;
    const json::Value* stored = ui_state_.as_object().find(kSashPositions);
    if (stored != nullptr) {
        for (const json::Value& position : stored->as_array()) {
            // Non-numbers are skipped, and each number is cut to int.
            if (position.is_number()) {
                positions.push_back(static_cast<int>(position.as_int()));
            }
        }
    }
    return positions;
}

void DataStore::set_sash_positions(const std::vector<int>& positions)
{
    json::Array list;
    list.reserve(positions.size());
    for (const int position : positions) {
        list.push_back(json::Value::integer(position));
    }
    ui_state_.mut_object().set(kSashPositions, json::Value(std::move(list)));
}

// ---------------------------------------------------------------------------
// Move lock

bool DataStore::is_locked() const
{
    const json::Value* lock = ui_state_.as_object().find(kMoveLock);
    return lock != nullptr && lock->truthy();
}

void DataStore::set_move_lock(bool on)
{
    ui_state_.mut_object().set(kMoveLock, json::Value::boolean(on));
    // The lock is saved at once, as the selection and the open toggle are.
    save();
}

void DataStore::_require_unlocked() const
{
    // Only the stored flag is checked; when it is set, MoveLockError carries translated text for
    // the user.
    if (is_locked()) {
        throw MoveLockError();
    }
}

// ---------------------------------------------------------------------------
// Ids

namespace {

// `digits` lowercase hex digits of random bits: the form of a random UUID's
// leading digits. QRandomGenerator::global is seeded from the system once,
// so an import of many thousands of items does not ask the kernel for
// entropy once per id, as QUuid::createUuid does.
std::string random_hex(int digits)
{
    // One 64-bit draw covers up to 16 digits, filled from the right at four bits each, so 8 digits
    // use the low 32 bits. For bits ending in 0x1234abcd, 8 digits give "1234abcd".
    quint64 bits = QRandomGenerator::global()->generate64();
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = "0123456789abcdef"[bits & 0xF];
        bits >>= 4;
    }
    return text;
}

}  // namespace

std::string DataStore::new_category_id()
{
    // 8 hex digits, or 32 random bits, and not checked here against ids already in use.
    return random_hex(8);
}

std::string DataStore::new_item_id()
{
    // 10 hex digits, or 40 random bits, and not checked here against ids already in use.
    return random_hex(10);
}

}  // namespace sorvane
