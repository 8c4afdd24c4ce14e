// Adding a whole category tree read from elsewhere: the nodes and item lists
// are built in one pass and joined to the library at once, so an import of
// many thousands of items costs one undo step, one index rebuild and one save.
#include "library/data_store.h"

#include "shell/i18n.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Builds one stored record from an import seed, moving its title, text, neg and note strings out
// of the seed rather than copying them, so the seed cannot be read again afterwards; each record
// gets a fresh item id and an empty image.
json::Value item_record(ItemSeed& seed)
{
    json::Object record;
    record.reserve(6);
    record.set("id", json::Value(DataStore::new_item_id()));
    record.set("title", json::Value(std::move(seed.title)));
    record.set("text", json::Value(std::move(seed.text)));
    record.set("neg", json::Value(std::move(seed.neg)));
    record.set("note", json::Value(std::move(seed.note)));
    record.set("image", json::Value(""));
    return json::Value(std::move(record));
}

}  // namespace

// Works depth first: the node's new id and its item list are set in `items` before the children
// are walked, so every descendant's list lands in the same object in one pass; the returned node
// holds id, name and the built children.
json::Value DataStore::build_seed_node(CategorySeed& seed, json::Object& items)
{
    const std::string id = new_category_id();
    json::Array list;
    list.reserve(seed.items.size());
    for (ItemSeed& item : seed.items) {
        list.push_back(item_record(item));
    }
    items.set(id, json::Value(std::move(list)));

    json::Array children;
    children.reserve(seed.children.size());
    for (CategorySeed& child : seed.children) {
        children.push_back(build_seed_node(child, items));
    }
    json::Object node;
    node.reserve(3);
    node.set("id", json::Value(id));
    node.set("name", json::Value(std::move(seed.name)));
    node.set("children", json::Value(std::move(children)));
    return json::Value(std::move(node));
}

// Saves only when a tree was actually inserted; an unknown parent returns nullopt without writing.
std::optional<std::string> DataStore::add_category_tree(CategorySeed root,
                                                        const std::optional<std::string>& parent_id)
{
    const ChangeScope change(*this);
    std::optional<std::string> id = _insert_category_tree(std::move(root), parent_id);
    if (id) {
        save();
    }
    return id;
}

std::optional<std::string> DataStore::_insert_category_tree(CategorySeed root,
                                                            const std::optional<std::string>& parent_id)
{
    const ChangeScope change(*this);
    // The depth limit is checked against parent plus the seed's full height before anything is
    // recorded or changed.
    _require_depth(parent_id, seed_height(root));
    if (parent_id && !has_category(*parent_id)) {
        return std::nullopt;
    }
    // The undo step is pushed before items_ is touched, so undoing it removes the new item lists
    // and the tree node together.
    push_undo(t(u"インポート: {name}"_s, {{u"name"_s, QString::fromStdString(root.name)}}));
    json::Value node = build_seed_node(root, items_.mut_object());
    // build_seed_node always sets "id", so this lookup does not come back null.
    std::string id = node.as_object().find("id")->as_string();
    _children_list_of(parent_id).push_back(std::move(node));
    _rebuild_index();
    return id;
}

// First pass only checks: an unknown category returns false before any undo step or change, so a
// partly valid batch changes nothing; additions with no items and no children at all also return
// false.
bool DataStore::add_to_categories(std::vector<CategoryAddition> additions, const QString& name)
{
    const ChangeScope change(*this);
    bool anything = false;
    for (const CategoryAddition& addition : additions) {
        if (!has_category(addition.category_id)) {
            return false;
        }
        for (const CategorySeed& child : addition.children) {
            _require_depth(addition.category_id, seed_height(child));
        }
        anything = anything || !addition.items.empty() || !addition.children.empty();
    }
    if (!anything) {
        return false;
    }
    push_undo(t(u"インポート: {name}"_s, {{u"name"_s, name}}));
    for (CategoryAddition& addition : additions) {
        if (!addition.items.empty()) {
            json::Array& list = mutable_items(addition.category_id);
            for (ItemSeed& item : addition.items) {
                list.push_back(item_record(item));
            }
        }
        for (CategorySeed& child : addition.children) {
            json::Value node = build_seed_node(child, items_.mut_object());
            _children_list_of(addition.category_id).push_back(std::move(node));
        }
    }
    // One index rebuild and one save for the whole batch.
    _rebuild_index();
    save();
    return true;
}

}  // namespace sorvane
