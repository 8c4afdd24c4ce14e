// The limit on how deep categories nest: every operation that puts categories
// under others checks it first, so the library never grows deeper than the
// file reader can read back.
#include "library/data_store.h"

#include "shell/i18n.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Levels from `root` down to its deepest descendant, walked without recursion.
template <class Node, class Children>
int height_of(const Node& root, Children children_of)
{
    int height = 0;
    std::vector<std::pair<const Node*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        height = std::max(height, level);
        for (const Node* child : children_of(*node)) {
            pending.emplace_back(child, level + 1);
        }
    }
    return height;
}

std::vector<const json::Object*> node_children(const json::Object& node)
{
    std::vector<const json::Object*> out;
    const json::Value* children = node.find("children");
    if (children != nullptr && children->is_array()) {
        for (const json::Value& child : children->as_array()) {
            if (child.is_object()) {
                out.push_back(&child.as_object());
            }
        }
    }
    return out;
}

std::vector<const CategorySeed*> seed_children(const CategorySeed& seed)
{
    std::vector<const CategorySeed*> out;
    out.reserve(seed.children.size());
    for (const CategorySeed& child : seed.children) {
        out.push_back(&child);
    }
    return out;
}

}  // namespace

DepthLimitError::DepthLimitError(int depth)
    : std::runtime_error("categories would nest deeper than the limit"),
      text_(t(u"カテゴリの入れ子は {limit} 段までです。この操作では {depth} 段になるため、何も変更していません。"_s,
              {{u"limit"_s, MAX_CATEGORY_DEPTH}, {u"depth"_s, depth}}))
{
}

int DataStore::subtree_height(std::string_view id) const
{
    const json::Object* node = get_category(id);
    return node != nullptr ? height_of(*node, node_children) : 0;
}

void DataStore::_require_depth(const std::optional<std::string>& parent, int height) const
{
    const int above = parent && has_category(*parent) ? depth_of(parent) : 0;
    if (above + height > MAX_CATEGORY_DEPTH) {
        throw DepthLimitError(above + height);
    }
}

void DataStore::_require_room_to_move(std::string_view id, const std::optional<std::string>& new_parent) const
{
    if (!has_category(id) || (new_parent && (*new_parent == id || _is_ancestor(id, *new_parent)))) {
        return;  // no move: the operation itself refuses it
    }
    const int height = subtree_height(id);
    const int after = (new_parent && has_category(*new_parent) ? depth_of(new_parent) : 0) + height;
    const int before = depth_of(std::string(id)) - 1 + height;
    if (after > MAX_CATEGORY_DEPTH && after > before) {
        throw DepthLimitError(after);
    }
}

// A seed's height for the check at the start of an import.
int seed_height(const CategorySeed& seed)
{
    return height_of(seed, seed_children);
}

}  // namespace sorvane
