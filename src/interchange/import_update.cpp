/*
 * Plans how an existing category is brought up to date from an import seed, reading the store and
 * never changing it. plan_update walks the seed and the category together through plan_into.
 * plan_into counts the prompts already stored and keeps only the seed items beyond those counts.
 * It recurses into subcategories that find_child_named matches by name, and takes unmatched
 * subcategories whole, counting them with seed_categories and seed_items. free_child_name serves
 * the other choice, importing beside the existing category, by probing numbered names through the
 * same lookup.
 */
#include "interchange/import_update.h"

#include "library/record_view.h"

#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::interchange {

namespace {

// Gives the top-level categories for nullopt, else the children of the category with that id; an
// id the store does not know gives an empty list.
const json::Array& children_of(const DataStore& store, const std::optional<std::string>& parent)
{
    if (!parent) {
        return store.categories();
    }
    const json::Object* node = store.get_category(*parent);
    return node != nullptr ? CategoryView(*node).children() : json::Value().as_array();
}

bool has_child_named(const DataStore& store, const std::optional<std::string>& parent, const QString& name)
{
    return find_child_named(store, parent, name).has_value();
}

// Counts the seed itself plus every descendant: a seed with two children, one of which has a child
// of its own, gives 4.
std::size_t seed_categories(const CategorySeed& seed)
{
    std::size_t n = 1;
    for (const CategorySeed& child : seed.children) {
        n += seed_categories(child);
    }
    return n;
}

// Sums the items of the seed and of all subcategories below it; the categories themselves add
// nothing.
std::size_t seed_items(const CategorySeed& seed)
{
    std::size_t n = seed.items.size();
    for (const CategorySeed& child : seed.children) {
        n += seed_items(child);
    }
    return n;
}

// Adds at most one CategoryAddition for category_id, plus those the recursion adds for matched
// subcategories; the counts in `update` accumulate over the whole walk.
void plan_into(const DataStore& store, const std::string& category_id, const CategorySeed& seed, ImportUpdate& update)
{
    CategoryAddition addition{category_id, {}, {}};
    // How many times each prompt is there and not yet matched by one of the seed's items.
    std::unordered_map<std::string, int> present;
    // Example: the store holds "cat" twice and the seed has "cat" three times and "dog" once.
    // present["cat"] is 2, the first two seed "cat" use it up, and the third "cat" and "dog" are
    // added: 2 items.
    for (const json::Value& record : store.get_items(category_id)) {
        ++present[value_text(record.as_object().find("text"))];
    }
    for (const ItemSeed& item : seed.items) {
        // operator[] inserts 0 for a prompt the category lacks, so that item falls to the else
        // branch and is added.
        int& left = present[item.text];
        if (left > 0) {
            --left;
        } else {
            addition.items.push_back(item);
        }
    }
    update.items += addition.items.size();
    for (const CategorySeed& child : seed.children) {
        const QString name = QString::fromStdString(child.name);
        // A child whose name already exists is merged into that subcategory rather than added
        // beside it; with several equal names the first one found is used.
        if (const std::optional<std::string> existing = find_child_named(store, category_id, name)) {
            plan_into(store, *existing, child, update);
        } else {
            // An unmatched child is added whole, so its entire subtree counts toward both
            // categories and items.
            update.categories += seed_categories(child);
            update.items += seed_items(child);
            addition.children.push_back(child);
        }
    }
    // A category that gains nothing adds no entry, so an import that is already up to date gives
    // no additions and zero counts.
    if (!addition.items.empty() || !addition.children.empty()) {
        update.additions.push_back(std::move(addition));
    }
}

}  // namespace

std::optional<std::string> find_child_named(const DataStore& store, const std::optional<std::string>& parent,
                                            const QString& name)
{
    for (const json::Value& node : children_of(store, parent)) {
        const CategoryView category(node);
        // Besides the name, the id must be known to the store, so a listed child whose id the
        // store does not have is passed over.
        if (category.name() == name && store.has_category(category.id())) {
            return category.id();
        }
    }
    return std::nullopt;
}

QString free_child_name(const DataStore& store, const std::optional<std::string>& parent, const QString& name)
{
    QString candidate = name;
    // Stops at the first free name: with "Name" and "Name (2)" taken, it tries "Name (2)" and then
    // "Name (3)", and returns "Name (3)". Each probe rescans the children.
    for (int n = 2; has_child_named(store, parent, candidate); ++n) {
        candidate = name + u" ("_s + QString::number(n) + u')';
    }
    return candidate;
}

ImportUpdate plan_update(const DataStore& store, const std::string& category_id, const CategorySeed& seed)
{
    ImportUpdate update;
    plan_into(store, category_id, seed, update);
    return update;
}

}  // namespace sorvane::interchange
