// Three-way merge of two versions of the library by record ids.
//
// Each side is indexed once (category id -> place in the tree, item id ->
// list and position); every record then gets one decision (kept, taken
// from theirs, combined, deleted, kept with another copy beside it), and the
// result is assembled list by list in our order, with the records placed by
// theirs put after the neighbour they follow there. Records that cannot be
// told apart by id (no id, a repeated id, not a record) are kept from ours
// where they stand.
#include "library/library_merge.h"

#include "library/json_io.h"
#include "library/record_view.h"
#include "shell/i18n.h"

#include <QCryptographicHash>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

using json::Array;
using json::Object;
using json::Value;

// Empty, so it never collides with a category id: index_tree rejects categories whose id is empty.
constexpr std::string_view kTop{};  // the parent "id" of top-level categories

// --- comparing records ------------------------------------------------------

bool same(const Value& a, const Value& b)
{
    // Identity first: shared containers are equal without a deep walk, which is the common case
    // for parts that copy on write left untouched.
    return a.shares_with(b) || a == b;
}

bool same_ptr(const Value* a, const Value* b)
{
    // Two missing values count as the same; one missing and one present differ.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return same(*a, *b);
}

// Same members with equal values, in any order; the member `skip` is left out.
bool same_fields(const Object& a, const Object& b, std::string_view skip = {})
{
    // Shared objects have the same address, so the walk is skipped.
    if (&a == &b) {
        return true;
    }
    std::size_t counted_a = 0;
    for (const auto& [key, value] : a) {
        if (!skip.empty() && key == skip) {
            continue;
        }
        ++counted_a;
        const Value* other = b.find(key);
        if (other == nullptr || !same(value, *other)) {
            return false;
        }
    }
    // Every counted member of a was found in b, so equal counts mean b has no member a lacks.
    // Example: skipping children, a {id,name,children} against b {id,name,children,color} gives 2
    // against 3, so false.
    const std::size_t counted_b = b.size() - (!skip.empty() && b.contains(skip) ? 1 : 0);
    return counted_a == counted_b;
}

// Field by field: a member changed on one side only takes that side's value;
// changed on both to different values keeps ours and marks a conflict.
struct FieldMerge {
    Object merged;
    bool took_theirs = false;
    std::vector<std::string> conflicts;
};

// The result keeps ours' member order, followed by members only theirs has. Worked cases for one
// key whose base value is "A": ours "A", theirs "B" takes "B"; ours "C", theirs "B" keeps "C" with
// a conflict; ours "C", theirs missing keeps "C" with a conflict; ours "A", theirs missing drops
// the member. With no base, a member present on one side only is kept, and differing values on
// both sides conflict.
FieldMerge merge_fields(const Object* base, const Object& ours, const Object& theirs, std::string_view skip = {})
{
    FieldMerge out;
    out.merged.reserve(ours.size() + 1);
    const auto base_of = [base](std::string_view key) { return base != nullptr ? base->find(key) : nullptr; };
    for (const auto& [key, mine] : ours) {
        const Value* other = theirs.find(key);
        const Value* original = base_of(key);
        // The skipped member is carried over from ours untouched; theirs' value of it is ignored
        // below.
        if (!skip.empty() && key == skip) {
            out.merged.set(key, mine);
        } else if (other != nullptr && same(mine, *other)) {
            out.merged.set(key, mine);
        } else if (original != nullptr && same(mine, *original)) {
            // Unchanged here: theirs changed or removed it.
            out.took_theirs = true;
            if (other != nullptr) {
                out.merged.set(key, *other);
            }
        } else if ((original == nullptr && other == nullptr) ||
                   (original != nullptr && other != nullptr && same(*other, *original))) {
            out.merged.set(key, mine);
        } else {
            out.merged.set(key, mine);
            out.conflicts.push_back(key);
        }
    }
    for (const auto& [key, other] : theirs) {
        if (ours.contains(key) || (!skip.empty() && key == skip)) {
            continue;
        }
        // A member only theirs has is new there when the base lacks it. Otherwise ours removed it,
        // and it stays removed, with a conflict only when theirs also changed it.
        const Value* original = base_of(key);
        if (original == nullptr) {
            out.merged.set(key, other);
            out.took_theirs = true;
        } else if (!same(other, *original)) {
            out.conflicts.push_back(key);  // removed here, changed there
        }
    }
    return out;
}

// Adds a value to a hash: its kind, then its content, so that different
// values (a text "1" and a number 1, ["a","b"] and ["ab"]) feed different bytes.
void feed(QCryptographicHash& hash, const Value& value)
{
    // Each text is prefixed by its byte length as a raw 64-bit integer, so adjacent texts cannot
    // run together.
    const auto text = [&hash](std::string_view bytes) {
        const std::uint64_t size = bytes.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    };
    // The Type enumerator, as one byte, keeps values of different kinds apart even when their
    // content bytes match.
    const char kind = static_cast<char>(value.type());
    hash.addData(QByteArrayView(&kind, 1));
    switch (value.type()) {
    case Value::Type::String:
        text(value.as_string());
        break;
    case Value::Type::Array:
        // An empty length opens the array and "]" closes it, so nesting is part of the bytes:
        // [[1],2] and [[1,2]] feed different sequences.
        text({});
        for (const Value& element : value.as_array()) {
            feed(hash, element);
        }
        hash.addData(QByteArrayView("]", 1));
        break;
    case Value::Type::Object:
        // Members go in their stored order, so the same members in another order hash differently.
        for (const auto& [key, member] : value.as_object()) {
            text(key);
            feed(hash, member);
        }
        hash.addData(QByteArrayView("}", 1));
        break;
    case Value::Type::Bool:
        text(value.as_bool() ? "true" : "false");
        break;
    case Value::Type::Null:
        break;
    default:
        // Int, UInt and Double: the number's text, after the kind byte.
        text(json::number_text(value));
        break;
    }
}

// --- indexing one side ------------------------------------------------------

// A category node's place: its parent (kTop at the top) and the node itself.
struct CategoryPlace {
    // Views into the side's document, which must outlive the index.
    std::string_view parent;
    const Value* node = nullptr;
};

// An entry of a sibling list: a category id, or (ours only) a value kept as
// it stands because it names no usable category.
struct TreeEntry {
    // Exactly one is set: id for a usable category, or kept for an unusable value of ours.
    std::string_view id;
    const Value* kept = nullptr;
};

struct TreeSide {
    std::unordered_map<std::string_view, CategoryPlace> by_id;
    std::unordered_map<std::string_view, std::vector<TreeEntry>> children;  // by parent id
    // Every usable id in document order, each parent before its children.
    std::vector<std::string_view> preorder;
    // Whether the root's categories member is an array at all; a missing or odd member is indexed
    // as empty.
    bool is_array = false;

    const CategoryPlace* find(std::string_view id) const
    {
        const auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : &it->second;
    }
    const std::vector<TreeEntry>& children_of(std::string_view parent) const
    {
        // A shared empty list for parents without an entry. It is returned by reference, so it is
        // static.
        static const std::vector<TreeEntry> none;
        const auto it = children.find(parent);
        return it == children.end() ? none : it->second;
    }
};

// The same walk the library does when it loads: a value that is not a
// record, a record without a text id and a repeated id are not categories
// (with everything under them).
void index_tree(TreeSide& side, const Array& list, std::string_view parent, bool keep_unusable)
{
    // Creating the entry here also records empty sibling lists, so children_of finds every indexed
    // parent.
    std::vector<TreeEntry>& entries = side.children[parent];
    for (const Value& node : list) {
        const CategoryView view(node);
        const std::string& id = view.id();
        // A rejected node drops its whole subtree, because the walk does not descend into it. The
        // repeated-id check covers the whole tree, so the first occurrence in document order wins.
        if (!node.is_object() || id.empty() || side.by_id.count(id) != 0) {
            if (keep_unusable) {
                entries.push_back({{}, &node});
            }
            continue;
        }
        side.by_id.emplace(id, CategoryPlace{parent, &node});
        side.preorder.push_back(id);
        entries.push_back({id, nullptr});
        // `entries` stays valid while the walk below adds lists: the map's
        // elements never move.
        index_tree(side, view.children(), id, keep_unusable);
    }
}

struct ItemPlace {
    std::string_view key;
    const Value* record = nullptr;
};

struct ItemSide {
    // The side's items object, or the shared empty object when there is none.
    const Object* lists = nullptr;
    // The first record for each id across all lists; emplace keeps the first when an id repeats.
    std::unordered_map<std::string_view, ItemPlace> by_id;

    const ItemPlace* find(std::string_view id) const
    {
        const auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : &it->second;
    }
    const Value* list_of(std::string_view key) const { return lists != nullptr ? lists->find(key) : nullptr; }
};

// The record's id when it names this record: a text id seen first here.
std::string_view identified_id(const ItemSide& side, const Value& record)
{
    if (!record.is_object()) {
        return {};
    }
    const std::string& id = ItemView(record).id();
    if (id.empty()) {
        return {};
    }
    const auto it = side.by_id.find(id);
    // Only the indexed occurrence gets its id. Example: a list [x, y] where both carry id "a"
    // gives "a" for x and an empty view for y, so y is handled like a record without an id.
    return it != side.by_id.end() && it->second.record == &record ? std::string_view(id) : std::string_view{};
}

ItemSide index_items(const Object& lists)
{
    ItemSide side;
    side.lists = &lists;
    std::size_t count = 0;
    // A first pass counts the records so that the id map is sized once.
    for (const auto& [key, list] : lists) {
        count += list.as_array().size();
    }
    side.by_id.reserve(count);
    for (const auto& [key, list] : lists) {
        for (const Value& record : list.as_array()) {
            if (record.is_object()) {
                const std::string& id = ItemView(record).id();
                if (!id.empty()) {
                    side.by_id.emplace(id, ItemPlace{key, &record});
                }
            }
        }
    }
    return side;
}

struct Side {
    const Object* root = nullptr;
    TreeSide tree;
    ItemSide items;
};

const Object& empty_object()
{
    static const Object none;
    return none;
}

// The member's array; an empty one when it is missing or not an array.
const Array& array_member(const Object& object, std::string_view key)
{
    static const Array none;
    const Value* value = object.find(key);
    return value != nullptr ? value->as_array() : none;
}

Side index_side(const Value& root, bool keep_unusable)
{
    Side side;
    // A root that is not an object is indexed as an empty library.
    side.root = &root.as_object();
    const Value* categories = side.root->find("categories");
    side.tree.is_array = categories != nullptr && categories->is_array();
    index_tree(side.tree, array_member(*side.root, "categories"), kTop, keep_unusable);
    const Value* items = side.root->find("items");
    side.items = index_items(items != nullptr ? items->as_object() : empty_object());
    return side;
}

// --- the decisions ------------------------------------------------------------

enum class Came : std::uint8_t { Ours, Added, Changed };

struct CategoryPlan {
    Value content;             // the node with its fields merged; children are rebuilt
    std::string_view parent;   // kTop at the top
    // Placed by theirs: positioned by theirs' sibling order in assemble and skipped where ours
    // lists it.
    bool placed_by_theirs = false;
    Came came = Came::Ours;
};

struct ItemPlan {
    Value record;
    std::string_view key;
    bool placed_by_theirs = false;
    Came came = Came::Ours;
    std::optional<Value> copy;  // theirs, kept beside as another item
};

// Ids of the siblings that keep their order between `before` and `after`
// (a longest common subsequence); the others were moved. Long lists are
// taken as unmoved: a reorder there is rare and the table would be large.
std::unordered_set<std::string_view> moved_within(const std::vector<std::string_view>& before,
                                                  const std::vector<std::string_view>& after)
{
    std::unordered_set<std::string_view> moved;
    const std::size_t n = before.size();
    const std::size_t m = after.size();
    // The limit is about two thousand by two thousand siblings; equal lists need no table.
    if (n == 0 || m == 0 || n * m > 4'000'000 || before == after) {
        return moved;
    }
    // at(i, j) is the length of the longest common subsequence of before[i..] and after[j..],
    // filled from the end.
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = before[i] == after[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::unordered_set<std::string_view> kept;
    // Walks one longest subsequence from the front; on a tie it skips in before. Example: before
    // [a,b,c], after [b,c,a] keeps b and c, so only a is reported as moved.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (before[i] == after[j]) {
            kept.insert(before[i]);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    // Callers pass two orders of the same ids, so every id outside the kept subsequence moved.
    for (std::string_view id : after) {
        if (kept.count(id) == 0) {
            moved.insert(id);
        }
    }
    return moved;
}

class Merger {
public:
    // Members are initialized in declaration order, and has_base_ is declared before base_, so
    // base_ can read it. A missing or non-object base is indexed as an empty library, which makes
    // every id new on both sides. Only ours keeps unusable category values.
    Merger(const Value* base, const Value& ours, const Value& theirs)
        : has_base_(base != nullptr && base->is_object()),
          base_(index_side(has_base_ ? *base : empty_root(), false)),
          ours_(index_side(ours, true)),
          theirs_(index_side(theirs, false))
    {
    }

    MergeResult run()
    {
        // Both plans must exist before building; build_items consults categories_ so that lists of
        // surviving categories are kept.
        plan_categories();
        plan_items();
        MergeResult result;
        Object root;
        root.set("categories", build_tree());
        root.set("items", build_items());
        // ui_state is always set in the result, as an empty object when neither side has one.
        root.set("ui_state", merge_ui_state());
        // For the other top-level members ours wins on a shared key, and theirs only adds keys
        // ours lacks. Result key order: categories, items, ui_state, then ours' order, then
        // theirs'.
        for (const auto& [key, value] : *ours_.root) {
            if (!root.contains(key)) {
                root.set(key, value);
            }
        }
        for (const auto& [key, value] : *theirs_.root) {
            if (!root.contains(key)) {
                root.set(key, value);
            }
        }
        result.root = Value(std::move(root));
        // Details are read from the finished root because they match its records by identity with
        // the plans.
        summary_.details = collect_details(result.root);
        result.summary = std::move(summary_);
        return result;
    }

private:
    static const Value& empty_root()
    {
        static const Value none = json::make_object();
        return none;
    }

    // --- categories ---

    static std::vector<std::string_view> child_ids(const TreeSide& side, std::string_view parent,
                                                   const TreeSide& filter_a, const TreeSide& filter_b)
    {
        // The siblings under parent in this side's order, kept only when both filter sides have
        // them under the same parent. For a base/ours/theirs triple the three results hold the
        // same ids and differ only in order.
        std::vector<std::string_view> ids;
        for (const TreeEntry& entry : side.children_of(parent)) {
            if (entry.kept != nullptr) {
                continue;
            }
            const CategoryPlace* a = filter_a.find(entry.id);
            const CategoryPlace* b = filter_b.find(entry.id);
            if (a != nullptr && b != nullptr && a->parent == parent && b->parent == parent) {
                ids.push_back(entry.id);
            }
        }
        return ids;
    }

    // Categories that differ from the base on one side, themselves or below:
    // their fields, their place, their children or their item list.
    std::unordered_set<std::string_view> changed_subtrees(const Side& side) const
    {
        std::unordered_set<std::string_view> changed;
        // A category's child ids without kept values; their order matters in the comparison below.
        const auto list_ids = [](const TreeSide& tree, std::string_view id) {
            std::vector<std::string_view> ids;
            for (const TreeEntry& entry : tree.children_of(id)) {
                if (entry.kept == nullptr) {
                    ids.push_back(entry.id);
                }
            }
            return ids;
        };
        // Reverse preorder visits children before their parent, so a changed child has marked its
        // parent before the parent comes up, and the mark climbs to the top. Example: editing a
        // grandchild marks it, its parent and the top-level category.
        for (auto it = side.tree.preorder.rbegin(); it != side.tree.preorder.rend(); ++it) {
            const std::string_view id = *it;
            const CategoryPlace& place = side.tree.by_id.at(id);
            const CategoryPlace* original = base_.tree.find(id);
            // Changed means new since the base, under another parent, with other fields than
            // children, with another child id list, or with an item list that is neither the same
            // container nor equal.
            bool dirty = original == nullptr || original->parent != place.parent ||
                         !same_fields(place.node->as_object(), original->node->as_object(), "children") ||
                         list_ids(side.tree, id) != list_ids(base_.tree, id) ||
                         !same_ptr(side.items.list_of(id), base_.items.list_of(id));
            if (dirty || changed.count(id) != 0) {
                changed.insert(id);
                if (place.parent != kTop) {
                    changed.insert(place.parent);
                }
            }
        }
        return changed;
    }

    void plan_categories()
    {
        // With no base nothing counts as changed, but no id is found in the base either, so
        // nothing is taken as deleted.
        const std::unordered_set<std::string_view> ours_changed =
            has_base_ ? changed_subtrees(ours_) : std::unordered_set<std::string_view>{};
        const std::unordered_set<std::string_view> theirs_changed =
            has_base_ ? changed_subtrees(theirs_) : std::unordered_set<std::string_view>{};
        const std::unordered_set<std::string_view> reordered = reordered_by_theirs_only();

        for (std::string_view id : ours_.tree.preorder) {
            const CategoryPlace& mine = ours_.tree.by_id.at(id);
            const CategoryPlace* other = theirs_.tree.find(id);
            const CategoryPlace* original = base_.tree.find(id);
            if (other == nullptr) {
                // Theirs lacks it. It is deleted there only when the base had it and ours touched
                // nothing in or below it; otherwise ours keeps it (added here, or changed here
                // while deleted there).
                if (original != nullptr && ours_changed.count(id) == 0) {
                    ++summary_.categories_removed;
                    removed_categories_.push_back(id);
                } else {
                    categories_.emplace(id, CategoryPlan{*mine.node, mine.parent});
                }
                continue;
            }
            CategoryPlan plan{*mine.node, mine.parent};
            bool taken = false;
            // Theirs moved it to another parent while ours kept the base parent; a move by ours,
            // or by both, keeps ours.
            if (original != nullptr && mine.parent == original->parent && other->parent != original->parent) {
                plan.parent = other->parent;
                plan.placed_by_theirs = true;
                taken = true;
            } else if (reordered.count(id) != 0) {
                plan.placed_by_theirs = true;
                taken = true;
            }
            // Children are rebuilt later, so only the other fields are merged; merge_fields
            // carries ours' children member over.
            if (!same_fields(mine.node->as_object(), other->node->as_object(), "children")) {
                FieldMerge fields = merge_fields(original != nullptr ? &original->node->as_object() : nullptr,
                                                 mine.node->as_object(), other->node->as_object(), "children");
                taken = taken || fields.took_theirs;
                // A name changed on both sides stays as ours and is reported as "ours ← theirs".
                if (std::find(fields.conflicts.begin(), fields.conflicts.end(), "name") != fields.conflicts.end()) {
                    summary_.rename_conflicts.push_back(CategoryView(*mine.node).name() + u" ← "_s +
                                                        CategoryView(*other->node).name());
                }
                plan.content = Value(std::move(fields.merged));
            }
            if (taken) {
                plan.came = Came::Changed;
            }
            categories_.emplace(id, std::move(plan));
        }
        // Categories only theirs has are added when they are new since the base, or when theirs
        // changed them or something below them although ours deleted them.
        for (std::string_view id : theirs_.tree.preorder) {
            if (ours_.tree.find(id) != nullptr) {
                continue;
            }
            const CategoryPlace& other = theirs_.tree.by_id.at(id);
            if (base_.tree.find(id) != nullptr && theirs_changed.count(id) == 0) {
                continue;  // deleted here, untouched there
            }
            ++summary_.categories_added;
            // The content is theirs' node, children included; build_node replaces the children.
            categories_.emplace(id, CategoryPlan{*other.node, other.parent, true, Came::Added});
        }
        settle_parents();
        // Counted after settle_parents, which may turn a plan back to Came::Ours.
        for (const auto& [id, plan] : categories_) {
            summary_.categories_changed += plan.came == Came::Changed ? 1 : 0;
        }
    }

    // Siblings theirs put in another order where ours kept the base order
    // (among the siblings under the same parent on all three sides).
    std::unordered_set<std::string_view> reordered_by_theirs_only() const
    {
        std::unordered_set<std::string_view> result;
        if (!has_base_) {
            return result;
        }
        // The top level and every base category serve as parents.
        std::vector<std::string_view> parents{kTop};
        parents.insert(parents.end(), base_.tree.preorder.begin(), base_.tree.preorder.end());
        for (std::string_view parent : parents) {
            const std::vector<std::string_view> before = child_ids(base_.tree, parent, ours_.tree, theirs_.tree);
            // Fewer than two common siblings have no order to change.
            if (before.size() < 2) {
                continue;
            }
            // Reordered on both sides: our order stands.
            if (!moved_within(before, child_ids(ours_.tree, parent, base_.tree, theirs_.tree)).empty()) {
                continue;
            }
            // Only the moved ids are placed by theirs; the rest keep ours' order, and the moved
            // ones follow their neighbour from theirs.
            const auto other = moved_within(before, child_ids(theirs_.tree, parent, base_.tree, ours_.tree));
            result.insert(other.begin(), other.end());
        }
        return result;
    }

    // A parent that is not in the result, or a move from each side that
    // makes a loop, falls back to ours (then to the top level).
    void settle_parents()
    {
        for (auto& [id, plan] : categories_) {
            // The parent was deleted or was never usable, so the category goes under ours' parent
            // if that survived, else to the top.
            if (plan.parent != kTop && categories_.count(plan.parent) == 0) {
                const CategoryPlace* mine = ours_.tree.find(id);
                plan.parent = mine != nullptr && categories_.count(mine->parent) != 0 ? mine->parent : kTop;
            }
        }
        for (bool again = true; again;) {
            again = false;
            for (auto& [id, plan] : categories_) {
                // The short circuit stops calling break_loop_through once a loop is undone in a
                // pass; the outer loop then walks all plans again until a pass finds none.
                again = again || break_loop_through(id, plan);
            }
        }
    }

    // True when following the parents from `id` runs into a loop, which is then undone.
    bool break_loop_through(std::string_view id, const CategoryPlan& plan)
    {
        std::unordered_set<std::string_view> seen{id};
        // After the first pass every non-top parent is a key of categories_, so at() finds it.
        // Example: ours moves a under b and theirs moves b under a, so the plans put a under b and
        // b under a. The walk from a meets a again, and both return to ours' places: a under b, b
        // at the top.
        for (std::string_view up = plan.parent; up != kTop; up = categories_.at(up).parent) {
            if (seen.insert(up).second) {
                continue;
            }
            // Everything on the way goes back to where ours had it.
            for (std::string_view member : seen) {
                const CategoryPlace* mine = ours_.tree.find(member);
                CategoryPlan& looped = categories_.at(member);
                const bool parent_kept = mine != nullptr && categories_.count(mine->parent) != 0;
                looped.parent = parent_kept ? mine->parent : kTop;
                // A category of ours returns to ours' order; one only theirs has stays positioned
                // by theirs.
                looped.placed_by_theirs = mine == nullptr;
                // Content that still shares ours' node means no field came from theirs.
                if (mine != nullptr && looped.content.shares_with(*mine->node)) {
                    looped.came = Came::Ours;  // the move was all that came in
                }
            }
            return true;
        }
        return false;
    }

    // The children of `parent` in the result: ours in our order, the ones
    // placed by theirs after the sibling they follow there.
    template <typename Plans, typename Put>
    static void assemble(std::string_view parent, const std::vector<TreeEntry>& our_entries,
                         const std::vector<TreeEntry>& their_entries, const Plans& plans, Put put)
    {
        // Walks theirs' siblings. Those placed by theirs collect in the current bucket, and each
        // other sibling opens a new bucket that is emitted right after it in ours' order. Example:
        // theirs [x, a, y, b], ours [a, b], with x and y placed by theirs, gives x, a, y, b.
        std::vector<std::string_view> at_start;
        std::unordered_map<std::string_view, std::vector<std::string_view>> after;
        std::vector<std::string_view>* bucket = &at_start;
        for (const TreeEntry& entry : their_entries) {
            const auto it = plans.find(entry.id);
            // Only entries whose plan puts them under this parent take part.
            if (entry.kept != nullptr || it == plans.end() || it->second.parent != parent) {
                continue;
            }
            if (it->second.placed_by_theirs) {
                bucket->push_back(entry.id);
            } else {
                bucket = &after[entry.id];
            }
        }
        const auto emit_bucket = [&](const std::vector<std::string_view>& ids) {
            for (std::string_view id : ids) {
                put(TreeEntry{id, nullptr});
            }
        };
        emit_bucket(at_start);
        for (const TreeEntry& entry : our_entries) {
            if (entry.kept != nullptr) {
                // Unusable values of ours stay where they stand.
                put(entry);
                continue;
            }
            const auto it = plans.find(entry.id);
            // Placed by theirs: already emitted from a bucket, or left for the stray pass in
            // build_children.
            if (it == plans.end() || it->second.parent != parent || it->second.placed_by_theirs) {
                continue;
            }
            put(entry);
            if (const auto follow = after.find(entry.id); follow != after.end()) {
                emit_bucket(follow->second);
            }
        }
    }

    Value build_children(std::string_view parent, std::unordered_set<std::string_view>& built)
    {
        Array list;
        // Placed by theirs under a parent theirs does not have it under (a
        // settled loop or a lost parent): appended.
        std::vector<std::string_view> stray;
        assemble(parent, ours_.tree.children_of(parent), theirs_.tree.children_of(parent), categories_,
                 [&](const TreeEntry& entry) {
                     if (entry.kept != nullptr) {
                         list.push_back(*entry.kept);
                     } else if (built.insert(entry.id).second) {
                         list.push_back(build_node(entry.id, built));
                     }
                 });
        // Anything planned under this parent but not emitted, because theirs does not list it
        // there, is appended in by_parent_'s sorted order.
        const auto children = by_parent_.find(parent);
        if (children != by_parent_.end()) {
            for (std::string_view id : children->second) {
                if (built.count(id) == 0) {
                    stray.push_back(id);
                }
            }
        }
        for (std::string_view id : stray) {
            if (built.insert(id).second) {
                list.push_back(build_node(id, built));
            }
        }
        return Value(std::move(list));
    }

    Value build_node(std::string_view id, std::unordered_set<std::string_view>& built)
    {
        Value node = categories_.at(id).content;
        Value children = build_children(id, built);
        const Value* old_children = node.as_object().find("children");
        // Children are set only when they differ, so an unchanged node keeps sharing its object; a
        // node without children gets an empty array.
        if (old_children == nullptr || !same(*old_children, children)) {
            node.mut_object().set("children", std::move(children));
        }
        return node;
    }

    Value build_tree()
    {
        // by_parent_ feeds the stray pass; sorting by id makes the appended order independent of
        // hash map order.
        for (const auto& [id, plan] : categories_) {
            by_parent_[plan.parent].push_back(id);
        }
        for (auto& [parent, ids] : by_parent_) {
            std::sort(ids.begin(), ids.end());
        }
        std::unordered_set<std::string_view> built;
        Value tree = build_children(kTop, built);
        const Value* ours = ours_.root->find("categories");
        if (ours != nullptr && (same(*ours, tree) || (!ours_.tree.is_array && tree.as_array().empty()))) {
            return *ours;  // unchanged (or an odd value with nothing to put in its place)
        }
        return tree;
    }

    // --- items ---

    bool edited(const ItemPlace& place, const ItemPlace& original) const
    {
        // An item counts as edited when it is in another list or its members differ, in any order.
        return place.key != original.key ||
               !same_fields(place.record->as_object(), original.record->as_object());
    }

    void plan_items()
    {
        // Sized for every id of ours plus an eighth of theirs; more only costs a rehash.
        items_.reserve(ours_.items.by_id.size() + theirs_.items.by_id.size() / 8);
        for (const auto& [key, list] : *ours_.items.lists) {
            for (const Value& record : list.as_array()) {
                // Records without a usable id get no plan; build_list keeps them where ours has
                // them.
                const std::string_view id = identified_id(ours_.items, record);
                if (!id.empty()) {
                    plan_our_item(id, ours_.items.by_id.at(id));
                }
            }
        }
        for (const auto& [key, list] : *theirs_.items.lists) {
            for (const Value& record : list.as_array()) {
                const std::string_view id = identified_id(theirs_.items, record);
                // Ids that ours also has were planned in plan_our_item.
                if (id.empty() || ours_.items.find(id) != nullptr) {
                    continue;
                }
                const ItemPlace& other = theirs_.items.by_id.at(id);
                const ItemPlace* original = base_.items.find(id);
                if (original != nullptr && !edited(other, *original)) {
                    continue;  // deleted here, untouched there
                }
                ++summary_.items_added;
                items_.emplace(id, ItemPlan{*other.record, other.key, true, Came::Added, std::nullopt});
            }
        }
    }

    void plan_our_item(std::string_view id, const ItemPlace& mine)
    {
        const ItemPlace* other = theirs_.items.find(id);
        const ItemPlace* original = base_.items.find(id);
        if (other == nullptr) {
            // Theirs lacks it. It is removed when the base had it and ours left it in the same
            // list with the same members; otherwise it is kept.
            if (original != nullptr && !edited(mine, *original)) {
                ++summary_.items_removed;
                removed_items_.push_back(id);
            } else {
                items_.emplace(id, ItemPlan{*mine.record, mine.key, false, Came::Ours, std::nullopt});
            }
            return;
        }
        ItemPlan plan{*mine.record, mine.key, false, Came::Ours, std::nullopt};
        // Theirs moved it to another list while ours kept it in the base list.
        if (original != nullptr && mine.key == original->key && other->key != original->key) {
            plan.key = other->key;
            plan.placed_by_theirs = true;
            plan.came = Came::Changed;
        }
        const Object& our_fields = mine.record->as_object();
        const Object& their_fields = other->record->as_object();
        if (!same_fields(our_fields, their_fields)) {
            FieldMerge fields = merge_fields(original != nullptr ? &original->record->as_object() : nullptr,
                                             our_fields, their_fields);
            // With any conflicting member there is no field merge, and ours stays whole. The copy
            // is absent when its id is already taken, as after merging the same version again.
            if (!fields.conflicts.empty()) {
                // Both versions whole, each as its side wrote it: ours here,
                // theirs beside it.
                plan.copy = other_copy(id, *other->record);
                if (plan.copy) {
                    copies_.insert(ItemView(*plan.copy).id());
                }
            } else {
                if (fields.took_theirs) {
                    plan.came = Came::Changed;
                }
                // Without a conflict the merged record replaces ours.
                plan.record = Value(std::move(fields.merged));
            }
        }
        if (plan.came == Came::Changed) {
            ++summary_.items_changed;
        }
        if (plan.copy) {
            ++summary_.other_copies;
        }
        items_.emplace(id, std::move(plan));
    }

    // Theirs version of a record both sides changed, as a new item: its id
    // follows from the record's id and content, so merging the same version
    // again finds it already there.
    std::optional<Value> other_copy(std::string_view id, const Value& record) const
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(QByteArrayView(id.data(), qsizetype(id.size())));
        feed(hash, record);
        // The first ten hex digits of a SHA-1 over the original id and theirs' record. If either
        // side already has that id, no copy is made.
        const std::string copy_id = hash.result().toHex().left(10).toStdString();
        if (ours_.items.find(copy_id) != nullptr || theirs_.items.find(copy_id) != nullptr) {
            return std::nullopt;
        }
        Value copy = record;
        Object& fields = copy.mut_object();
        fields.set("id", Value(copy_id));
        // The title becomes the old title's text followed by a translated suffix.
        const std::string title = value_text(fields.find("title")) + t(u" (他のコピー)"_s).toStdString();
        fields.set("title", Value(title));
        return copy;
    }

    // Records without a usable id that theirs has in a list and neither
    // ours nor the base has there: added, kept as they are.
    bool loose_from_theirs(std::string_view key, const Value& record) const
    {
        // A missing list holds nothing; otherwise a match is by identity or by content.
        const auto holds = [&](const Value* list) {
            if (list == nullptr) {
                return false;
            }
            return std::any_of(list->as_array().begin(), list->as_array().end(),
                               [&](const Value& other) { return same(other, record); });
        };
        return !holds(ours_.items.list_of(key)) && !holds(base_.items.list_of(key));
    }

    Value build_list(std::string_view key, const Value* mine, const Value* other, const Value* original)
    {
        Array out;
        std::vector<const Value*> at_start;
        std::unordered_map<std::string_view, std::vector<const Value*>> after;
        std::vector<const Value*>* bucket = &at_start;
        if (other != nullptr) {
            for (const Value& record : other->as_array()) {
                const std::string_view id = identified_id(theirs_.items, record);
                if (id.empty()) {
                    // Loose records of theirs are considered only when theirs' list differs from
                    // the base list, or the base has none.
                    if (original == nullptr || !same(*original, *other)) {
                        if (loose_from_theirs(key, record)) {
                            ++summary_.items_added;
                            // Remembered by the address of theirs' element; the value pushed to
                            // the result shares its container, which is how collect_details finds
                            // it.
                            loose_added_.insert(&record);
                            bucket->push_back(&record);
                        }
                    }
                    continue;
                }
                const auto it = items_.find(id);
                // Planned for another list, removed, or deleted here, so it does not belong in
                // this list.
                if (it == items_.end() || it->second.key != key) {
                    continue;
                }
                if (it->second.placed_by_theirs) {
                    // Theirs' version of the plan, with the other copy straight after it.
                    bucket->push_back(&it->second.record);
                    if (it->second.copy) {
                        bucket->push_back(&*it->second.copy);
                    }
                } else {
                    // A record that ours positions anchors a new bucket; theirs' records that
                    // follow it come after it in the result.
                    bucket = &after[id];
                }
            }
        }
        const auto emit_bucket = [&](const std::vector<const Value*>& records) {
            for (const Value* record : records) {
                out.push_back(*record);
            }
        };
        emit_bucket(at_start);
        if (mine != nullptr) {
            for (const Value& record : mine->as_array()) {
                const std::string_view id = identified_id(ours_.items, record);
                if (id.empty()) {
                    // Ours' loose records always stay where they are.
                    out.push_back(record);
                    continue;
                }
                const auto it = items_.find(id);
                if (it == items_.end() || it->second.key != key || it->second.placed_by_theirs) {
                    continue;
                }
                out.push_back(it->second.record);
                if (it->second.copy) {
                    out.push_back(*it->second.copy);
                }
                if (const auto follow = after.find(id); follow != after.end()) {
                    emit_bucket(follow->second);
                }
            }
        }
        // Same length, with every element the very container ours has (or an equal non-object),
        // means ours' list came out unchanged.
        if (mine != nullptr && mine->is_array() && out.size() == mine->as_array().size() &&
            std::equal(out.begin(), out.end(), mine->as_array().begin(),
                       [](const Value& a, const Value& b) { return a.shares_with(b) || (!a.is_object() && a == b); })) {
            return *mine;  // nothing changed in this list: keep sharing it
        }
        return Value(std::move(out));
    }

    Value build_items()
    {
        // Our keys in our order, then theirs' new ones. A list emptied by a
        // deletion goes with its category; an odd value with nothing to put
        // in its place stays.
        Object out;
        const Object& mine = *ours_.items.lists;
        const Object& other = *theirs_.items.lists;
        const auto place = [&](const std::string& key) {
            const Value* our_list = mine.find(key);
            const Value* their_list = other.find(key);
            const Value* base_list = base_.items.list_of(key);
            // A non-array under a key that no planned record uses is kept as it is; when records
            // are planned for the key, it is treated as no list.
            if (our_list != nullptr && !our_list->is_array() && !has_records_for(key)) {
                out.set(key, *our_list);  // an odd value, kept as it is
                return;
            }
            Value list = build_list(key, our_list != nullptr && our_list->is_array() ? our_list : nullptr,
                                    their_list != nullptr && their_list->is_array() ? their_list : nullptr,
                                    base_list);
            const bool deleted_here = our_list == nullptr && base_list != nullptr;
            const bool deleted_there = their_list == nullptr && base_list != nullptr;
            // An empty list is dropped only when one side deleted the key since the base and the
            // category is not in the result. Example: ours deleted category k and theirs left k's
            // only record alone, so the record is removed, the list is empty, and k disappears.
            if (!list.as_array().empty() || !(deleted_here || deleted_there) || categories_.count(key) != 0) {
                out.set(key, std::move(list));
            }
        };
        for (const auto& [key, list] : mine) {
            place(key);
        }
        for (const auto& [key, list] : other) {
            if (!mine.contains(key)) {
                place(key);
            }
        }
        const Value* ours = ours_.root->find("items");
        // When the keys are the same, in the same order, and every list is shared, ours' items
        // object is returned as it is.
        if (ours != nullptr && ours->is_object() && ours->as_object().size() == out.size()) {
            bool unchanged = true;
            for (std::size_t i = 0; i < out.size() && unchanged; ++i) {
                unchanged = out.key_at(i) == ours->as_object().key_at(i) &&
                            out.value_at(i).shares_with(ours->as_object().value_at(i));
            }
            if (unchanged) {
                return *ours;
            }
        }
        return Value(std::move(out));
    }

    bool has_records_for(std::string_view key) const
    {
        // Linear in the planned items; it is called only for non-array lists.
        return std::any_of(items_.begin(), items_.end(), [&](const auto& entry) { return entry.second.key == key; });
    }

    // --- interface state ---

    Value merge_ui_state() const
    {
        const Value* mine = ours_.root->find("ui_state");
        const Value* other = theirs_.root->find("ui_state");
        // Ours wins when it is an object. Theirs is used only when ours is missing or not an
        // object, and a non-object ours stays when theirs is not an object either.
        if (mine == nullptr || !mine->is_object()) {
            if (other != nullptr && other->is_object()) {
                return *other;
            }
            return mine != nullptr ? *mine : json::make_object();
        }
        if (other == nullptr || !other->is_object()) {
            return *mine;
        }
        // Theirs adds only keys ours lacks; for a shared key ours' value stays.
        Value state = *mine;
        for (const auto& [key, value] : other->as_object()) {
            if (!mine->as_object().contains(key)) {
                state.mut_object().set(key, value);
            }
        }
        return state;
    }

    // --- what came in, for the user ---

    static void index_paths(const Array& list, const QString& prefix,
                            std::unordered_map<std::string, QString>& paths)
    {
        for (const Value& node : list) {
            const CategoryView view(node);
            // Categories without an id are skipped along with their subtree; the first path
            // recorded for an id wins.
            if (view.id().empty() || paths.count(view.id()) != 0) {
                continue;
            }
            const QString path = prefix.isEmpty() ? view.name() : prefix + u'/' + view.name();
            paths.emplace(view.id(), path);
            index_paths(view.children(), path, paths);
        }
    }

    std::vector<QString> collect_details(const Value& root) const
    {
        std::unordered_map<std::string, QString> paths;
        // The result's tree first, then ours' tree, for categories removed from the result; an id
        // with no path is shown as itself.
        index_paths(array_member(root.as_object(), "categories"), {}, paths);
        index_paths(array_member(*ours_.root, "categories"), {}, paths);
        const auto path_of = [&](std::string_view id) {
            const auto it = paths.find(std::string(id));
            return it != paths.end() ? it->second : QString::fromUtf8(id.data(), qsizetype(id.size()));
        };
        const auto item_line = [&](QChar mark, std::string_view key, const Value& record) {
            return QString(mark) + u' ' + path_of(key) + u": "_s + ItemView(record).title();
        };

        std::vector<QString> lines;
        // Categories in theirs' order, listed when they came in or were changed from theirs.
        for (std::string_view id : theirs_.tree.preorder) {
            const auto it = categories_.find(id);
            if (it != categories_.end() && it->second.came != Came::Ours) {
                lines.push_back((it->second.came == Came::Added ? u"+ "_s : u"~ "_s) + path_of(id));
            }
        }
        for (std::string_view id : removed_categories_) {
            lines.push_back(u"- "_s + path_of(id));
        }
        const Value* items = root.as_object().find("items");
        for (const auto& [key, list] : items != nullptr ? items->as_object() : empty_object()) {
            for (const Value& record : list.as_array()) {
                const auto it = items_.find(ItemView(record).id());
                // Checked only when loose records were added, by a linear scan by identity.
                const bool loose = !loose_added_.empty() &&
                                   std::any_of(loose_added_.begin(), loose_added_.end(),
                                               [&](const Value* added) { return added->shares_with(record); });
                if (loose) {
                    lines.push_back(item_line(u'+', key, record));
                } else if (it != items_.end() && it->second.came != Came::Ours && record.shares_with(it->second.record)) {
                    lines.push_back(item_line(it->second.came == Came::Added ? u'+' : u'~', key, record));
                } else if (it == items_.end() && copies_.count(ItemView(record).id()) != 0) {
                    lines.push_back(item_line(u'+', key, record));
                }
            }
        }
        for (std::string_view id : removed_items_) {
            // Removed items are described from ours, where they stood.
            const ItemPlace& place = ours_.items.by_id.at(id);
            lines.push_back(item_line(u'-', place.key, *place.record));
        }
        return lines;
    }

    bool has_base_;
    Side base_;
    Side ours_;
    Side theirs_;
    std::unordered_map<std::string_view, CategoryPlan> categories_;
    std::unordered_map<std::string_view, std::vector<std::string_view>> by_parent_;
    std::unordered_map<std::string_view, ItemPlan> items_;
    std::vector<std::string_view> removed_categories_;
    std::vector<std::string_view> removed_items_;
    std::unordered_set<const Value*> loose_added_;
    std::unordered_set<std::string> copies_;  // ids of the other copies added
    MergeSummary summary_;
};

}  // namespace

bool MergeSummary::empty() const
{
    // The summary is also not empty when only detail lines or rename conflicts exist.
    return items_added == 0 && items_changed == 0 && items_removed == 0 && other_copies == 0 &&
           categories_added == 0 && categories_changed == 0 && categories_removed == 0 && details.empty() &&
           rename_conflicts.empty();
}

MergeResult merge_libraries(const json::Value* base, const json::Value& ours, const json::Value& theirs)
{
    // A null base merges without one. Nothing counts as deleted, so the result keeps every
    // category and item either side has.
    return Merger(base, ours, theirs).run();
}

namespace {

// One part of the summary: the Japanese text has one form; English needs its
// own for one, so a count of one has a key of its own.
QString count_part(int count, const QString& one, const QString& many)
{
    return count == 1 ? t(one) : t(many, {{u"count"_s, count}});
}

}  // namespace

QString merge_summary_text(const MergeSummary& summary)
{
    const struct {
        int count;
        QString one;
        QString many;
    } parts[] = {
        {summary.items_added, u"アイテム 1 件を追加"_s, u"アイテム {count} 件を追加"_s},
        {summary.items_changed, u"アイテム 1 件を更新"_s, u"アイテム {count} 件を更新"_s},
        {summary.items_removed, u"アイテム 1 件を削除"_s, u"アイテム {count} 件を削除"_s},
        {summary.other_copies, u"1 件を別のコピーとして保存"_s, u"{count} 件を別のコピーとして保存"_s},
        {summary.categories_added, u"カテゴリ 1 件を追加"_s, u"カテゴリ {count} 件を追加"_s},
        {summary.categories_changed, u"カテゴリ 1 件を変更"_s, u"カテゴリ {count} 件を変更"_s},
        {summary.categories_removed, u"カテゴリ 1 件を削除"_s, u"カテゴリ {count} 件を削除"_s},
    };
    QString text;
    for (const auto& part : parts) {
        // Zero counts are left out; when all are zero the text is empty.
        if (part.count <= 0) {
            continue;
        }
        const QString piece = count_part(part.count, part.one, part.many);
        // Parts are joined through a translated template, so each language picks its own
        // separator; the text grows in the order of parts.
        text = text.isEmpty() ? piece : t(u"{first}、{next}"_s, {{u"first"_s, text}, {u"next"_s, piece}});
    }
    return text;
}

}  // namespace sorvane
