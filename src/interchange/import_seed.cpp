#include "interchange/import_seed.h"

namespace sorvane::interchange {

CategorySeed to_seed(const ImportNode& node)
{
    CategorySeed seed{node.name.toStdString(), {}, {}};
    seed.items.reserve(node.items.size());
    for (const ImportItem& item : node.items) {
        // A wildcard line is its own title: the text is converted once.
        std::string text = item.text.toStdString();
        std::string title = item.title.isSharedWith(item.text) ? text : item.title.toStdString();
        seed.items.push_back(ItemSeed{std::move(title), std::move(text), item.neg.toStdString()});
    }
    seed.children.reserve(node.children.size());
    for (const ImportNode& child : node.children) {
        seed.children.push_back(to_seed(child));
    }
    return seed;
}

}  // namespace sorvane::interchange
