#pragma once

#include "library/data_store.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Importing a folder or file again where a category of its name already is:
// either the existing category is brought up to date (the prompts it lacks
// are added, what the user added stays) or the import goes beside it under a
// name of its own ("Name (2)").
namespace sorvane::interchange {

// The first child of `parent` (the top level for nullopt) named `name`.
std::optional<std::string> find_child_named(const DataStore& store, const std::optional<std::string>& parent,
                                            const QString& name);

// `name` when no child of `parent` has it, else the first of "name (2)",
// "name (3)", … that none has.
QString free_child_name(const DataStore& store, const std::optional<std::string>& parent, const QString& name);

// What bringing a category up to date with a seed adds, for add_to_categories.
struct ImportUpdate {
    std::vector<CategoryAddition> additions;
    std::size_t categories = 0;  // new subcategories, at any depth
    std::size_t items = 0;       // new items, in new subcategories too
};

// Compares the seed with the category `category_id` and its subcategories
// (matched by name): of the seed's items, those whose prompt the category
// does not hold yet are added in the seed's order, each prompt as often as
// the seed has it more than the category (so repeated lines kept by an
// import stay as many); subcategories the category lacks are added whole.
// Nothing is taken away.
ImportUpdate plan_update(const DataStore& store, const std::string& category_id, const CategorySeed& seed);

}  // namespace sorvane::interchange
