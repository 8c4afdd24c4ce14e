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
};

}  // namespace sorvane
