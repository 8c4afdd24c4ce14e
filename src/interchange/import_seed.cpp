#include "interchange/import_seed.h"

namespace sorvane::interchange {

namespace {

ItemSeed item_seed(const ImportItem& item)
{
    // A wildcard line is its own title: the text is converted once.
    std::string text = item.text.toStdString();
    std::string title = item.title.isSharedWith(item.text) ? text : item.title.toStdString();
    return ItemSeed{std::move(title), std::move(text), item.neg.toStdString(), item.note.toStdString()};
}

}  // namespace

CategorySeed to_seed(const ImportNode& node, bool keep_repeats)
{
    CategorySeed seed{node.name.toStdString(), {}, {}};
    const std::size_t repeats = keep_repeats ? node.repeats.size() : 0;
    seed.items.reserve(node.items.size() + repeats);
    // The repeats are in file order, so each goes back in before the item it preceded.
    std::size_t next_repeat = 0;
    for (std::size_t i = 0; i <= node.items.size(); ++i) {
        while (next_repeat < repeats && node.repeats[next_repeat].position <= i) {
            seed.items.push_back(item_seed(node.repeats[next_repeat++].item));
        }
        if (i < node.items.size()) {
            seed.items.push_back(item_seed(node.items[i]));
        }
    }
    seed.children.reserve(node.children.size());
    for (const ImportNode& child : node.children) {
        seed.children.push_back(to_seed(child, keep_repeats));
    }
    return seed;
}

}  // namespace sorvane::interchange
