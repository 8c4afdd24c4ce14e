#pragma once

// A small library for the template tests: written once into a temporary
// folder through add_category_tree, the way an import fills it.
#include "library/data_store.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace prompt_library {

// A category with the prompts of its items and its subcategories.
inline sorvane::CategorySeed category(const std::string& name, const std::vector<std::string>& prompts,
                                      std::vector<sorvane::CategorySeed> children = {})
{
    sorvane::CategorySeed seed;
    seed.name = name;
    for (const std::string& prompt : prompts) {
        seed.items.push_back({prompt, prompt, {}});
    }
    seed.children = std::move(children);
    return seed;
}

class Library {
public:
    explicit Library(const std::vector<sorvane::CategorySeed>& top)
    {
        if (!dir_.isValid()) {
            throw test_files::FixtureError(dir_.path());
        }
        store_ = std::make_unique<sorvane::DataStore>(dir_.filePath(QStringLiteral("prompts.json")));
        // One save for the whole library rather than one per category.
        for (const sorvane::CategorySeed& seed : top) {
            store_->_insert_category_tree(seed);
        }
        store_->save();
    }

    sorvane::DataStore& store() { return *store_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<sorvane::DataStore> store_;
};

}  // namespace prompt_library
