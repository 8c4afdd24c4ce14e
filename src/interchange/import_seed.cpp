#include "interchange/import_seed.h"

namespace sorvane::interchange {

CategorySeed to_seed(const ImportNode& node)
{
    CategorySeed seed{node.name.toStdString(), {}, {}};
    seed.items.reserve(node.items.size());
    for (const ImportItem& item : node.items) {
        seed.items.push_back(ItemSeed{item.title.toStdString(), item.text.toStdString(), item.neg.toStdString()});
    }
    seed.children.reserve(node.children.size());
    for (const ImportNode& child : node.children) {
        seed.children.push_back(to_seed(child));
    }
    return seed;
}

}  // namespace sorvane::interchange
