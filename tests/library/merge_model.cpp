// A random model of two machines editing one library: a random base library,
// two copies with random edits each (items added, deleted, edited, moved;
// categories added, renamed, deleted), merged; then what must hold whatever
// the edits were. Shared by the unit test (a few hundred rounds) and the
// fuzz target (rounds chosen by the fuzzer's bytes).
#include "merge_model.h"

#include "library/json_io.h"
#include "library/library_merge.h"
#include "library/record_view.h"
#include "shell/i18n.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace json = sorvane::json;
using sorvane::CategoryView;
using sorvane::ItemView;

namespace merge_model {

namespace {

// Every Item carries each of these five keys. random_base and add_item fill them all, and to_json
// reads them with at(), which throws for a missing key. edit_item picks one of them uniformly.
const std::vector<std::string> kFields{"title", "text", "neg", "note", "image"};

// A category as the model keeps it. parent holds another category's id, so nodes_under rebuilds
// the tree from this flat list.
struct Category {
    std::string id;
    std::string name;
    std::string parent;  // empty at the top
};

// An item belongs to the category whose id it holds. Filtering the whole vector by category gives
// each category's list order.
struct Item {
    std::string id;
    std::string category;
    std::map<std::string, std::string> fields;
};

// A plain value copy of a library. check_round copies the base twice, so the two sides start
// identical and differ only through their own Player.
struct Model {
    std::vector<Category> categories;  // a parent always before its children
    std::vector<Item> items;           // list order within each category

    // Linear search by id. The returned pointer points into categories and dangles after any
    // insert or erase there, so callers must read it before changing the vector.
    Category* category(const std::string& id)
    {
        const auto it = std::find_if(categories.begin(), categories.end(), [&](const Category& c) { return c.id == id; });
        return it == categories.end() ? nullptr : &*it;
    }
    // True when any category names id as its parent. delete_category uses it to find the leaves.
    bool has_children(const std::string& id) const
    {
        return std::any_of(categories.begin(), categories.end(), [&](const Category& c) { return c.parent == id; });
    }
};

// Builds the JSON category tree recursively. Each call scans the whole list for direct children of
// parent, so siblings keep their vector order, and an empty parent selects the top level. Example:
// C0 at the top and C1 under C0 give [{id C0, name, children [{id C1, name, children []}]}].
json::Value nodes_under(const Model& model, const std::string& parent)
{
    json::Array list;
    for (const Category& c : model.categories) {
        if (c.parent == parent) {
            json::Object node;
            node.set("id", json::Value(c.id));
            node.set("name", json::Value(c.name));
            node.set("children", nodes_under(model, c.id));
            list.emplace_back(std::move(node));
        }
    }
    return json::Value(std::move(list));
}

// Every category gets a list under its id, empty when it holds no items. Each record holds the id
// plus all five fields in kFields order. ui_state is an empty object, so no side brings interface
// state into the merge.
json::Value to_json(const Model& model)
{
    json::Object lists;
    for (const Category& c : model.categories) {
        json::Array records;
        for (const Item& item : model.items) {
            if (item.category == c.id) {
                json::Object record;
                record.set("id", json::Value(item.id));
                for (const std::string& field : kFields) {
                    record.set(field, json::Value(item.fields.at(field)));
                }
                records.emplace_back(std::move(record));
            }
        }
        lists.set(c.id, json::Value(std::move(records)));
    }
    json::Object root;
    root.set("categories", nodes_under(model, {}));
    root.set("items", json::Value(std::move(lists)));
    root.set("ui_state", json::make_object());
    return json::Value(std::move(root));
}

// What one side did, as far as the checks need it.
struct Edits {
    // Ids this side created and still has at the end. forget_item drops an id again when the same
    // side deletes it.
    std::set<std::string> added_items;
    std::set<std::string> added_categories;
    // Only ids present in the base. Deleting something the same side added leaves nothing for the
    // merge to decide.
    std::set<std::string> deleted_items;       // records of the base
    std::set<std::string> deleted_categories;  // categories of the base
    // Not cleared when the item is later deleted. The checks read it only to excuse the other
    // side's deletions.
    std::set<std::string> touched_items;       // edited or moved
    // Holds direct touches only while playing. touch_ancestors adds every ancestor afterwards.
    std::set<std::string> touched_categories;  // renamed, or anything in or under them changed
    // The last value this side wrote per field. Later writes overwrite earlier ones, and all
    // entries of a deleted item are erased.
    std::map<std::pair<std::string, std::string>, std::string> field_values;  // (id, field) -> value written
};

// Plays random edits on one side's model and records them in that side's Edits. The prefix ("o" or
// "t" in check_round) keeps every id and value one side creates apart from the other side's, so
// only base items can be edited by both sides. The referenced generator, model, edits and base
// sets must outlive the Player.
class Player {
public:
    Player(QRandomGenerator& random, Model& model, Edits& edits, const std::set<std::string>& base_items,
           const std::set<std::string>& base_categories, std::string prefix)
        : random_(random), model_(model), edits_(edits), base_items_(base_items),
          base_categories_(base_categories), prefix_(std::move(prefix))
    {
    }

    // Each step draws one roll in 0..99. 35 go to item edits and 15 to item adds. Delete, move,
    // rename, category add and category delete get 10 each. A step may change nothing, for example
    // an edit when no items are left.
    void play(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            const int roll = int(random_.bounded(100));
            if (roll < 35) {
                edit_item();
            } else if (roll < 50) {
                add_item();
            } else if (roll < 60) {
                delete_item();
            } else if (roll < 70) {
                move_item();
            } else if (roll < 80) {
                rename_category();
            } else if (roll < 90) {
                add_category();
            } else {
                delete_category();
            }
        }
    }

private:
    // One counter serves every kind, so ids and values never repeat within a side. With prefix
    // "o", fresh("i") then fresh("v") give "oi1" and "ov2". Unique values let the checks tell
    // which side wrote a field.
    std::string fresh(const char* what) { return prefix_ + what + std::to_string(++counter_); }

    // Null only for an empty vector. Otherwise it returns a uniformly drawn element, valid until
    // the vector next changes.
    template <typename T>
    T* pick(std::vector<T>& from)
    {
        return from.empty() ? nullptr : &from[random_.bounded(quint32(from.size()))];
    }

    // Marks only this category. touch_ancestors adds the ancestors after play.
    void touch_category(const std::string& id) { edits_.touched_categories.insert(id); }

    // Overwrites one random field with a new unique value. field_values is a map, so editing the
    // same field twice keeps only the last value, which is the one the merge should carry.
    void edit_item()
    {
        Item* item = pick(model_.items);
        if (item == nullptr) {
            return;
        }
        const std::string& field = kFields[random_.bounded(quint32(kFields.size()))];
        const std::string value = fresh("v");
        item->fields[field] = value;
        edits_.field_values[{item->id, field}] = value;
        edits_.touched_items.insert(item->id);
        touch_category(item->category);
    }

    // A new item gets title "T" plus its id and empty other fields. With no categories nothing is
    // added.
    void add_item()
    {
        const Category* category = pick(model_.categories);
        if (category == nullptr) {
            return;
        }
        Item item{fresh("i"), category->id, {}};
        for (const std::string& field : kFields) {
            item.fields[field] = field == "title" ? "T" + item.id : "";
        }
        edits_.added_items.insert(item.id);
        touch_category(category->id);
        // bounded(size + 1) allows every slot, including the end. Only the relative order inside
        // the item's category shows in the JSON.
        const auto at = model_.items.begin() + random_.bounded(quint32(model_.items.size() + 1));
        model_.items.insert(at, std::move(item));
    }

    // Settles the bookkeeping for an item about to vanish. A base item becomes a deletion, and a
    // same-side addition just leaves added_items. Its written values are dropped because none of
    // its fields is expected any more. Its category still counts as touched.
    void forget_item(const Item& item)
    {
        if (base_items_.count(item.id) != 0) {
            edits_.deleted_items.insert(item.id);
        }
        edits_.added_items.erase(item.id);
        for (const std::string& field : kFields) {
            edits_.field_values.erase({item.id, field});
        }
        touch_category(item.category);
    }

    void delete_item()
    {
        if (model_.items.empty()) {
            return;
        }
        // The position is drawn before erasing, so forget_item reads the item while it still
        // exists.
        const auto at = model_.items.begin() + random_.bounded(quint32(model_.items.size()));
        forget_item(*at);
        model_.items.erase(at);
    }

    // Draws a target category first, even when there are no items. The item is copied before erase
    // because erase invalidates from. Drawing the item's current category changes and records
    // nothing.
    void move_item()
    {
        const Category* target = pick(model_.categories);
        if (model_.items.empty() || target == nullptr) {
            return;
        }
        const auto from = model_.items.begin() + random_.bounded(quint32(model_.items.size()));
        Item item = *from;
        if (item.category == target->id) {
            return;
        }
        model_.items.erase(from);
        touch_category(item.category);
        touch_category(target->id);
        edits_.touched_items.insert(item.id);
        item.category = target->id;
        const auto at = model_.items.begin() + random_.bounded(quint32(model_.items.size() + 1));
        model_.items.insert(at, std::move(item));
    }

    // Gives a fresh name. The category then counts as touched, so the other side's deletion of it
    // is not required to win.
    void rename_category()
    {
        Category* category = pick(model_.categories);
        if (category != nullptr) {
            category->name = fresh("n");
            touch_category(category->id);
        }
    }

    // One draw in three places the category at the top. Otherwise it goes under a random existing
    // category, or at the top when none exists. Only the parent is touched, since the new category
    // has no base counterpart.
    void add_category()
    {
        const Category* parent = random_.bounded(3) == 0 ? nullptr : pick(model_.categories);
        Category category{fresh("c"), {}, parent != nullptr ? parent->id : std::string()};
        category.name = "N" + category.id;
        edits_.added_categories.insert(category.id);
        if (parent != nullptr) {
            touch_category(parent->id);
        }
        // After its parent (and the parent's earlier children), anywhere later.
        const auto parent_at = std::find_if(model_.categories.begin(), model_.categories.end(),
                                            [&](const Category& c) { return c.id == category.parent; });
        // first is the slot just after the parent, or 0 at the top level, and at covers
        // first..size. Example: five categories with the parent at index 1 give first 2 and
        // bounded(4), so slots 2 to 5. The parent stays before the new child either way.
        const std::size_t first = parent_at == model_.categories.end() ? 0 : std::size_t(parent_at - model_.categories.begin()) + 1;
        const std::size_t at = first + random_.bounded(quint32(model_.categories.size() - first + 1));
        model_.categories.insert(model_.categories.begin() + std::ptrdiff_t(at), std::move(category));
    }

    // Deletes one random leaf, but only when at least two leaves exist, so at least one category
    // always survives. Its items are forgotten one by one before both vectors are filtered.
    void delete_category()
    {
        std::vector<std::string> leaves;
        for (const Category& c : model_.categories) {
            if (!model_.has_children(c.id)) {
                leaves.push_back(c.id);
            }
        }
        if (leaves.size() < 2) {
            return;
        }
        const std::string id = leaves[random_.bounded(quint32(leaves.size()))];
        // Copied by value before erase_if, because the pointer from category() dangles once the
        // category is removed.
        const std::string parent = model_.category(id)->parent;
        for (const Item& item : model_.items) {
            if (item.category == id) {
                forget_item(item);
            }
        }
        std::erase_if(model_.items, [&](const Item& item) { return item.category == id; });
        std::erase_if(model_.categories, [&](const Category& c) { return c.id == id; });
        // As with items, a category this side added and deleted again leaves neither an addition
        // nor a deletion to check.
        if (base_categories_.count(id) != 0) {
            edits_.deleted_categories.insert(id);
        }
        edits_.added_categories.erase(id);
        if (!parent.empty()) {
            touch_category(parent);
        }
    }

    QRandomGenerator& random_;
    Model& model_;
    Edits& edits_;
    const std::set<std::string>& base_items_;
    const std::set<std::string>& base_categories_;
    std::string prefix_;
    // Counts fresh calls for this Player only. The prefix, not the counter, keeps ids distinct
    // between the sides.
    int counter_ = 0;
};

// Builds 3 to 8 categories, C0 upward. Each after the first sits under a random earlier one with
// even odds, so every parent precedes its children. Then it adds 100 to 399 items, b0 upward, each
// in a random category. The title is "T" plus the id, and each other field is empty or the field
// name plus the id with even odds.
Model random_base(QRandomGenerator& random)
{
    Model model;
    const int categories = 3 + int(random.bounded(6));
    for (int i = 0; i < categories; ++i) {
        const bool nested = i > 0 && random.bounded(2) == 0;
        const std::string parent = nested ? model.categories[random.bounded(quint32(i))].id : std::string();
        model.categories.push_back({"C" + std::to_string(i), "Cat" + std::to_string(i), parent});
    }
    // Children after their parents: stable order by depth is enough for building.
    const int items = 100 + int(random.bounded(300));
    for (int i = 0; i < items; ++i) {
        Item item{"b" + std::to_string(i), model.categories[random.bounded(quint32(categories))].id, {}};
        for (const std::string& field : kFields) {
            item.fields[field] = field == "title" ? "T" + item.id : (random.bounded(2) == 0 ? "" : field + item.id);
        }
        model.items.push_back(std::move(item));
    }
    return model;
}

// Touches count for everything above a touched category too (in both trees).
void touch_ancestors(std::set<std::string>& touched, const Model& side, const Model& base)
{
    // Repeats whole passes while a pass adds anything, because a parent added late in a pass may
    // be listed earlier and so missed in that pass. Both trees are walked because a side may have
    // deleted a category whose parent link only the base still holds. Example: base C0 > C1 > C3
    // with touched {C3} adds C1, then C0.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Model* model : {&side, &base}) {
            for (const Category& c : model->categories) {
                if (touched.count(c.id) != 0 && !c.parent.empty() && touched.insert(c.parent).second) {
                    grew = true;
                }
            }
        }
    }
}

// Holds pointers into the JSON passed to find_records, so a Found must not outlive that value.
struct Found {
    std::map<std::string, const json::Object*> items;  // by id, ids of the inputs
    std::vector<const json::Object*> copies;           // records with ids no input has
    std::set<std::string> categories;
};

void find_categories(const json::Array& list, std::set<std::string>& ids)
{
    for (const json::Value& node : list) {
        ids.insert(CategoryView(node).id());
        find_categories(CategoryView(node).children(), ids);
    }
}

// Sorts every record of the merged root. An id in known (base plus both sides' final items) goes
// to items. Any other id is a copy the merge created. If a known id occurs twice, emplace keeps
// the first and the second is listed nowhere.
Found find_records(const json::Value& root, const std::set<std::string>& known)
{
    Found found;
    find_categories(root.as_object().find("categories")->as_array(), found.categories);
    for (const auto& [key, list] : root.as_object().find("items")->as_object()) {
        for (const json::Value& record : list.as_array()) {
            const std::string& id = ItemView(record).id();
            if (known.count(id) != 0) {
                found.items.emplace(id, &record.as_object());
            } else {
                found.copies.push_back(&record.as_object());
            }
        }
    }
    return found;
}

// The records' contents without ids; an other copy's title without its mark.
std::multiset<std::string> contents(const Found& found, const std::string& mark)
{
    // Turns each record into one text of key=value lines, in the object's member order, and
    // collects the texts in a multiset. Two results then compare equal whatever their ids and list
    // order. Only copies lose the mark: a copy titled "ov5" plus the mark counts as "ov5".
    std::multiset<std::string> out;
    const auto add = [&](const json::Object& record, bool copy) {
        json::Object fields = record;
        fields.erase("id");
        if (copy) {
            std::string title = fields.find("title")->as_string();
            if (title.size() >= mark.size() && title.compare(title.size() - mark.size(), mark.size(), mark) == 0) {
                title.resize(title.size() - mark.size());
            }
            fields.set("title", json::Value(title));
        }
        std::string text;
        for (const auto& [key, value] : fields) {
            text += key + '=' + sorvane::value_text(&value) + '\n';
        }
        out.insert(std::move(text));
    };
    for (const auto& [id, record] : found.items) {
        add(*record, false);
    }
    for (const json::Object* record : found.copies) {
        add(*record, true);
    }
    return out;
}

std::string field_of(const json::Object* record, const std::string& field)
{
    // Empty string for a null record; otherwise value_text of the found member.
    return record != nullptr ? sorvane::value_text(record->find(field)) : std::string();
}

// One round; an empty text when every rule held, else what broke.
std::string check_round(quint32 seed)
{
    // Everything is drawn from one generator seeded once: the base first, then ours' steps, then
    // theirs'. So one seed replays the whole round exactly.
    QRandomGenerator random(seed);
    const Model base = random_base(random);
    std::set<std::string> base_items;
    std::set<std::string> base_categories;
    for (const Item& item : base.items) {
        base_items.insert(item.id);
    }
    for (const Category& c : base.categories) {
        base_categories.insert(c.id);
    }
    Model ours = base;
    Model theirs = base;
    Edits ours_edits;
    Edits theirs_edits;
    Player(random, ours, ours_edits, base_items, base_categories, "o").play(5 + int(random.bounded(40)));
    Player(random, theirs, theirs_edits, base_items, base_categories, "t").play(5 + int(random.bounded(40)));
    touch_ancestors(ours_edits.touched_categories, ours, base);
    touch_ancestors(theirs_edits.touched_categories, theirs, base);

    const json::Value base_json = to_json(base);
    const json::Value ours_json = to_json(ours);
    const json::Value theirs_json = to_json(theirs);
    const sorvane::MergeResult merged = sorvane::merge_libraries(&base_json, ours_json, theirs_json);

    // Base ids plus both sides' final ids. Any record id outside this set must be a copy.
    std::set<std::string> known = base_items;
    for (const Model* model : {&ours, &theirs}) {
        for (const Item& item : model->items) {
            known.insert(item.id);
        }
    }
    const Found found = find_records(merged.root, known);
    // The suffix a copy's title gets, in the current language. Copy titles are compared with it
    // appended or stripped.
    const std::string mark = sorvane::t(u" (他のコピー)"_s).toStdString();

    for (const Edits* side : {&ours_edits, &theirs_edits}) {
        const Edits& other = side == &ours_edits ? theirs_edits : ours_edits;
        const char* name = side == &ours_edits ? "ours" : "theirs";
        for (const std::string& id : side->added_items) {
            if (found.items.count(id) == 0) {
                return std::string("item added by ") + name + " is missing: " + id;
            }
        }
        for (const std::string& id : side->added_categories) {
            if (found.categories.count(id) == 0) {
                return std::string("category added by ") + name + " is missing: " + id;
            }
        }
        // A deletion must win only when the other side neither edited nor moved the item.
        // Otherwise keeping the item is allowed.
        for (const std::string& id : side->deleted_items) {
            if (other.touched_items.count(id) == 0 && found.items.count(id) != 0) {
                return std::string("item deleted by ") + name + " only is still there: " + id;
            }
        }
        // The same rule for categories. After touch_ancestors, touched also covers anything
        // changed in or under the category.
        for (const std::string& id : side->deleted_categories) {
            if (other.touched_categories.count(id) == 0 && found.categories.count(id) != 0) {
                return std::string("category deleted by ") + name + " only is still there: " + id;
            }
        }
        for (const auto& entry : side->field_values) {
            // Named copies: lambdas below use them (clang 14 cannot capture bindings).
            const auto& where = entry.first;
            const std::string& value = entry.second;
            const std::string& id = where.first;
            const std::string& field = where.second;
            const auto contested = other.field_values.find(where);
            const auto in_place = found.items.find(id);
            if (in_place == found.items.end()) {
                return std::string("record edited by ") + name + " is missing: " + id;
            }
            // Both sides wrote the same field. This happens only on base items, since added ids
            // carry distinct prefixes. Ours must be in place and theirs must appear in some copy
            // record, with the mark appended to a title. The pair is checked once, from ours.
            if (contested != other.field_values.end() && side == &ours_edits) {
                if (field_of(in_place->second, field) != value) {
                    return "contested " + id + "." + field + ": ours is not in place";
                }
                const std::string theirs_value = contested->second + (field == "title" ? mark : std::string());
                if (std::none_of(found.copies.begin(), found.copies.end(), [&](const json::Object* copy) {
                        return field_of(copy, field) == theirs_value;
                    })) {
                    return "contested " + id + "." + field + ": theirs is not kept as another copy";
                }
                continue;
            }
            if (contested != other.field_values.end()) {
                continue;  // checked from ours' side
            }
            // Edited on one side only: in place, or with that side's whole
            // record beside it when another field was contested.
            const bool there = field_of(in_place->second, field) == value ||
                               std::any_of(found.copies.begin(), found.copies.end(), [&](const json::Object* copy) {
                                   return field_of(copy, field) == value + (field == "title" ? mark : "");
                               });
            if (!there) {
                return std::string("field edited by ") + name + " only is lost: " + id + "." + field;
            }
        }
    }

    // The same base and theirs applied to the result must give a fixed point: the same root and an
    // empty summary once rename conflicts are cleared.
    const sorvane::MergeResult again = sorvane::merge_libraries(&base_json, merged.root, theirs_json);
    // A category renamed on both sides is named again; nothing else may be.
    sorvane::MergeSummary reported = again.summary;
    reported.rename_conflicts.clear();
    if (!(again.root == merged.root) || !reported.empty()) {
        return "merging the result again with the same version changed it";
    }
    // Swapping the sides may change which value stays in place and which becomes a copy. So only
    // category ids and the id-free, mark-free record contents are compared.
    const sorvane::MergeResult swapped = sorvane::merge_libraries(&base_json, theirs_json, ours_json);
    const Found swapped_found = find_records(swapped.root, known);
    if (swapped_found.categories != found.categories) {
        return "swapping the sides gives other categories";
    }
    if (contents(swapped_found, mark) != contents(found, mark)) {
        return "swapping the sides gives other records";
    }
    return {};
}

}  // namespace

QString run_rounds(quint32 first_seed, int rounds)
{
    // Seeds follow one another and wrap past the largest quint32. The first failing round ends the
    // run, and its seed leads the message.
    for (int i = 0; i < rounds; ++i) {
        const quint32 seed = first_seed + quint32(i);
        const std::string failure = check_round(seed);
        if (!failure.empty()) {
            return u"seed %1 (SORVANE_MERGE_SEED=%1 SORVANE_MERGE_ROUNDS=1): "_s.arg(seed) + QString::fromStdString(failure);
        }
    }
    return {};
}

}  // namespace merge_model
