#pragma once

#include "interchange/import_plan.h"
#include "library/data_store.h"

// The bridge from a read import to the library: the plan's tree in the form
// DataStore::add_category_tree takes. Pure conversion, so it may run on the
// worker thread that read the plan.
namespace sorvane::interchange {

// The node as a seed; with `keep_repeats`, the repeats kept aside go back
// among the items where they stood in the file.
CategorySeed to_seed(const ImportNode& node, bool keep_repeats = false);

}  // namespace sorvane::interchange
