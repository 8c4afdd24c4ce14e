// Operations that change the category tree. Each one opens a change scope
// first (pending typed text is written, listeners hear of the change at the
// end), refuses early under the move lock where it only rearranges, records
// one undo step before touching anything, changes the tree through the
// accessors that copy shared nodes, rebuilds the index when nodes changed
// lists, and saves. Ids that are not in the tree leave the library as it is.
#include "library/data_store.h"

#include "library/record_view.h"
#include "shell/i18n.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Key under which the UI state keeps the list of open category ids; delete_category drops doomed
// ids from that list.
constexpr std::string_view kOpen = "open_categories";
// Key of the selected category id in the UI state; delete_category sets it to null when that
// category goes.
constexpr std::string_view kSelected = "selected_category";

// Takes the view's length explicitly, so the text need not end in a null byte; it turns names into
// QString for the translated undo labels.
QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each new node gets an empty "children" array, so walks over its children find a list rather than
// nothing.
json::Value new_node(const std::string& id, std::string_view name)
{
    json::Object node;
    node.set("id", json::Value(id));
    node.set("name", json::Value(name));
    node.set("children", json::make_array());
    return json::Value(std::move(node));
}

// Searches one sibling list only, not the whole tree; returns list.end() when the id is not among
// those siblings.
json::Array::iterator find_node(json::Array& list, std::string_view id)
{
    return std::find_if(list.begin(), list.end(), [&](const json::Value& node) { return CategoryView(node).id() == id; });
}

// Ids of the subtree under `root` in pre-order, the root first.
std::vector<std::string> subtree_ids(const json::Object& root)
{
    // Uses an explicit stack; children are pushed in reverse so the first child is popped first.
    // With A over B and C, and D under B, the order is A, B, D, C.
    std::vector<std::string> ids;
    std::vector<const json::Object*> pending{&root};
    while (!pending.empty()) {
        const CategoryView node(*pending.back());
        pending.pop_back();
        ids.push_back(node.id());
        const json::Array& list = node.children();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            pending.push_back(&it->as_object());
        }
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding, renaming, deleting

std::string DataStore::add_parent_category(std::string_view name)
{
    const ChangeScope change(*this);
    push_undo(t(u"カテゴリ「{name}」の追加"_s, {{u"name"_s, qtext(name)}}));
    const std::string id = new_category_id();
    categories_.mut_array().push_back(new_node(id, name));
    // An item list already stored under this id is kept; only a missing one is created empty.
    if (!items_.as_object().contains(id)) {
        items_.mut_object().set(id, json::make_array());
    }
    // The index is rebuilt so that get_category and get_parent_id find the new node.
    _rebuild_index();
    save();
    return id;
}

std::optional<std::string> DataStore::add_child_category(std::string_view parent_id, std::string_view name)
{
    const ChangeScope change(*this);
    // Runs before the existence check: a parent whose depth plus one passes MAX_CATEGORY_DEPTH
    // throws DepthLimitError. An unknown parent counts as depth 0, passes, and then gets nullopt
    // below.
    _require_depth(std::string(parent_id), 1);
    if (!has_category(parent_id)) {
        return std::nullopt;
    }
    push_undo(t(u"カテゴリ「{name}」の追加"_s, {{u"name"_s, qtext(name)}}));
    const std::string id = new_category_id();
    _children_list_of(std::string(parent_id)).push_back(new_node(id, name));
    if (!items_.as_object().contains(id)) {
        items_.mut_object().set(id, json::make_array());
    }
    _rebuild_index();
    save();
    return id;
}

void DataStore::rename_category(std::string_view id, std::string_view new_name)
{
    const ChangeScope change(*this);
    const json::Object* node = get_category(id);
    if (node == nullptr) {
        return;
    }
    // The undo label carries the old name, read before the change. No index rebuild follows, since
    // only the name changes and no list does.
    push_undo(t(u"カテゴリ「{name}」の名前変更"_s, {{u"name"_s, label_text(*node, "name")}}));
    mutable_node(id).set("name", json::Value(new_name));
    save();
}

void DataStore::delete_category(std::string_view id)
{
    const ChangeScope change(*this);
    const json::Object* node = get_category(id);
    if (node == nullptr) {
        return;
    }
    push_undo(t(u"カテゴリ「{name}」の削除"_s, {{u"name"_s, label_text(*node, "name")}}));
    // The subtree ids are gathered while `node` still points into the tree; the erase below
    // removes that node from its list.
    const std::vector<std::string> doomed = subtree_ids(*node);
    const std::unordered_set<std::string> doomed_set(doomed.begin(), doomed.end());

    // The node is taken out of its parent's list, or out of the top list when it has no parent, by
    // matching its id.
    json::Array& siblings = _children_list_of(get_parent_id(id));
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const json::Value& sibling) { return CategoryView(sibling).id() == id; }),
                   siblings.end());

    const auto has_list = [this](const std::string& doomed_id) { return items_.as_object().contains(doomed_id); };
    // Mutable access to the items is taken only when at least one doomed category has a list to
    // erase.
    if (std::any_of(doomed.begin(), doomed.end(), has_list)) {
        json::Object& items = items_.mut_object();
        for (const std::string& doomed_id : doomed) {
            items.erase(doomed_id);
        }
    }

    // Only string values can match, so a null selection or a non-string entry is never treated as
    // doomed.
    const auto is_doomed = [&](const json::Value& v) { return v.is_string() && doomed_set.count(v.as_string()) != 0; };
    const json::Object& state = ui_state_.as_object();
    const json::Value* open = state.find(kOpen);
    if (open != nullptr && std::any_of(open->as_array().begin(), open->as_array().end(), is_doomed)) {
        json::Array& ids = ui_state_.mut_object().find_mut(kOpen)->mut_array();
        ids.erase(std::remove_if(ids.begin(), ids.end(), is_doomed), ids.end());
    }
    const json::Value* selected = state.find(kSelected);
    if (selected != nullptr && is_doomed(*selected)) {
        // The selection is cleared to a null JSON value rather than removed.
        ui_state_.mut_object().set(kSelected, json::Value());
    }

    _rebuild_index();
    save();
}

// ---------------------------------------------------------------------------
// Rearranging

const json::Array& DataStore::sibling_list(const std::optional<std::string>& parent) const
{
    // No parent means the top-level list.
    if (!parent) {
        return categories_.as_array();
    }
    const json::Object* node = get_category(*parent);
    return node != nullptr ? CategoryView(*node).children() : json::Value().as_array();
}

void DataStore::reorder_category(std::string_view id, int direction)
{
    const ChangeScope change(*this);
    _require_unlocked();
    if (!has_category(id)) {
        return;
    }
    const std::optional<std::string> parent = get_parent_id(id);
    const json::Array& list = sibling_list(parent);
    const auto found = std::find_if(list.begin(), list.end(), [&](const json::Value& node) { return CategoryView(node).id() == id; });
    if (found == list.end()) {
        return;
    }
    // `direction` is an offset: from 2 with -1 gives 1. From 0 with -1 gives -1, which returns
    // before any undo step is recorded.
    const std::ptrdiff_t from = found - list.begin();
    const std::ptrdiff_t to = from + direction;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(list.size())) {
        return;
    }
    push_undo(t(u"カテゴリの並べ替え"_s));
    // The const list above only found the positions; the swap goes through the mutable accessor
    // after the undo step exists.
    json::Array& siblings = _children_list_of(parent);
    std::swap(siblings[static_cast<std::size_t>(from)], siblings[static_cast<std::size_t>(to)]);
    save();
}

void DataStore::move_category_before(std::string_view dragged_id, std::string_view target_id)
{
    move_category_beside(dragged_id, target_id, false);
}

void DataStore::move_category_after(std::string_view dragged_id, std::string_view target_id)
{
    move_category_beside(dragged_id, target_id, true);
}

void DataStore::move_category_beside(std::string_view dragged_id, std::string_view target_id, bool after)
{
    const ChangeScope change(*this);
    _require_unlocked();
    // The target's parent becomes the dragged node's new parent. This throws only when the move
    // ends deeper than the limit and also deeper than the subtree sits now.
    _require_room_to_move(dragged_id, get_parent_id(target_id));
    // Dropping a category onto itself or onto one of its own descendants is refused.
    if (dragged_id == target_id || !has_category(dragged_id) || !has_category(target_id) ||
        _is_ancestor(dragged_id, target_id)) {
        return;
    }
    push_undo(t(u"カテゴリの移動"_s));
    _remove_category_node(dragged_id);
    // The target's parent chain does not run through the dragged subtree, so
    // the index still leads to the target's list; its position is taken after
    // the removal.
    json::Array& siblings = _children_list_of(get_parent_id(target_id));
    auto pos = find_node(siblings, target_id);
    // When the target is not found, pos stays at end and the node is appended.
    if (after && pos != siblings.end()) {
        ++pos;
    }
    // The exchange leaves detached_node_ empty once the node is back in the tree.
    siblings.insert(pos, std::exchange(detached_node_, json::Value()));
    _rebuild_index();
    save();
}

void DataStore::move_category_into(std::string_view dragged_id, std::string_view target_id)
{
    const ChangeScope change(*this);
    _require_unlocked();
    // Here the target itself becomes the new parent, and the node goes in as its last child.
    _require_room_to_move(dragged_id, std::string(target_id));
    if (dragged_id == target_id || !has_category(dragged_id) || !has_category(target_id) ||
        _is_ancestor(dragged_id, target_id)) {
        return;
    }
    push_undo(t(u"カテゴリの移動"_s));
    _remove_category_node(dragged_id);
    _children_list_of(std::string(target_id)).push_back(std::exchange(detached_node_, json::Value()));
    _rebuild_index();
    save();
}

void DataStore::reorder_categories_by_pick(const std::vector<std::string>& ids)
{
    const ChangeScope change(*this);
    _require_unlocked();
    // Picks are grouped by parent in first-seen order; nodes only change places among siblings of
    // the same list.
    struct Group {
        std::optional<std::string> parent;
        std::vector<std::string> picks;
    };
    std::vector<Group> groups;
    for (const std::string& id : ids) {
        // Unknown ids are skipped; when none is known, nothing is recorded or saved.
        if (!has_category(id)) {
            continue;
        }
        const std::optional<std::string> parent = get_parent_id(id);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.parent == parent; });
        if (group == groups.end()) {
            groups.push_back(Group{parent, {}});
            group = std::prev(groups.end());
        }
        group->picks.push_back(id);
    }
    if (groups.empty()) {
        return;
    }
    // The count is the number of ids passed, including skipped and repeated ones.
    push_undo(t(u"{n} 件を選んだ順に並べ替え"_s, {{u"n"_s, static_cast<qlonglong>(ids.size())}}));

    for (const Group& group : groups) {
        // A repeated id counts at its last place in the pick order.
        std::unordered_map<std::string, std::size_t> rank;
        // With picks [x, y, x] the ranks are x=2 and y=1, so y comes before x.
        for (std::size_t i = 0; i < group.picks.size(); ++i) {
            rank[group.picks[i]] = i;
        }
        const auto picked = [&](const json::Value& node) { return rank.count(CategoryView(node).id()) != 0; };
        json::Array& siblings = _children_list_of(group.parent);
        const auto first = std::find_if(siblings.begin(), siblings.end(), picked);
        if (first == siblings.end()) {
            continue;
        }
        // The block takes the place of the first picked sibling. With [a, b, c, d] and picks [d,
        // b], start is 1, the block sorts to [d, b] and the rest [a, c] becomes [a, d, b, c].
        const std::ptrdiff_t start = first - siblings.begin();
        json::Array block;
        json::Array rest;
        // Every node is moved out; the emptied list is replaced whole below.
        for (json::Value& node : siblings) {
            (picked(node) ? block : rest).push_back(std::move(node));
        }
        std::stable_sort(block.begin(), block.end(), [&](const json::Value& a, const json::Value& b) {
            return rank.at(CategoryView(a).id()) < rank.at(CategoryView(b).id());
        });
        rest.insert(rest.begin() + start, std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        siblings = std::move(rest);
    }
    // Nodes only changed places within their lists: parents, and with them
    // the index, stay as they were.
    save();
}

void DataStore::promote_category(std::string_view id)
{
    const ChangeScope change(*this);
    _require_unlocked();
    const std::optional<std::string> parent = get_parent_id(id);
    // A top-level category has no parent to climb above, so nothing happens.
    if (!parent) {
        return;
    }
    push_undo(t(u"カテゴリの階層移動"_s));
    _remove_category_node(id);
    // The parent's own place in the index is untouched by the removal, so its parent's list is
    // still found; the node lands right after its former parent.
    json::Array& siblings = _children_list_of(get_parent_id(*parent));
    auto pos = find_node(siblings, *parent);
    if (pos != siblings.end()) {
        ++pos;
    }
    siblings.insert(pos, std::exchange(detached_node_, json::Value()));
    _rebuild_index();
    save();
}

// ---------------------------------------------------------------------------
// Helpers of the moves

bool DataStore::_is_ancestor(std::string_view ancestor_id, std::string_view node_id) const
{
    // The index is a tree, but the walk is bounded all the same.
    std::size_t steps = 0;
    // Walks up from node_id's parent; the step count stops the loop after at most
    // index-size-plus-one steps.
    for (std::optional<std::string> current = get_parent_id(node_id); current && steps <= category_index_.size();
         current = get_parent_id(*current), ++steps) {
        if (*current == ancestor_id) {
            return true;
        }
    }
    return false;
}

void DataStore::_remove_category_node(std::string_view id)
{
    // Cleared first, so when the id is not found no earlier detached node remains.
    detached_node_ = json::Value();
    json::Array& siblings = _children_list_of(get_parent_id(id));
    const auto pos = find_node(siblings, id);
    if (pos == siblings.end()) {
        return;
    }
    // The node is moved out before its now-empty slot is erased.
    detached_node_ = std::move(*pos);
    siblings.erase(pos);
}

}  // namespace sorvane
