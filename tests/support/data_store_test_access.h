#pragma once

#include "library/data_store.h"

#include <string_view>

namespace sorvane {

// Writes straight into a library's item lists, the way a hand-edited or
// generated file would: no undo step, no save. Only for tests that must plant
// a state that no operation produces, or many records before one save.
struct DataStoreTestAccess {
    // The category's writable list (created, at the end of the map, when missing).
    static json::Array& item_list(DataStore& store, std::string_view category_id)
    {
        return store.mutable_items(category_id);
    }

    // An operation that exists only here, written as any operation of the
    // store is: a change scope, one undo step labelled "titles", the change
    // and a save. Appends `suffix` to the title of every item of the category.
    static void append_to_titles(DataStore& store, std::string_view category_id, std::string_view suffix)
    {
        const DataStore::ChangeScope change(store);
        store.push_undo(QStringLiteral("titles"));
        for (json::Value& record : store.mutable_items(category_id)) {
            json::Object& fields = record.mut_object();
            const json::Value* title = fields.find("title");
            fields.set("title", json::Value((title != nullptr ? title->as_string() : std::string()) + std::string(suffix)));
        }
        store.save();
    }

    // Stands in for a library read again from the disk with other tray texts:
    // the interface state changes and the listeners hear of a replacement.
    static void replace_trays(DataStore& store, const std::string& tray, const std::string& neg_tray)
    {
        const DataStore::ChangeScope change(store);
        store.set_tray(tray);
        store.set_neg_tray(neg_tray);
        store.replaced_since_notice_ = true;
    }
};

}  // namespace sorvane
