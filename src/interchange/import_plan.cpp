/*
 * Tree operations on an import plan: recursive counts, pruning of empty categories and merging of
 * nodes by name. merge_node and merge_child call each other, so same-named subcategories merge at
 * every depth. Repeat positions are shifted so each repeat still stands before the same item.
 * ChildIndex does the same name lookup through a hash for callers that add many children to one
 * node.
 */
#include "interchange/import_plan.h"

#include <iterator>
#include <utility>

namespace sorvane::interchange {

SkipCounts& SkipCounts::operator+=(const SkipCounts& other)
{
    blank += other.blank;
    comment += other.comment;
    duplicate += other.duplicate;
    hidden += other.hidden;
    app_data += other.app_data;
    other_file += other.other_file;
    return *this;
}

QString item_key(const ImportItem& item)
{
    // U+FFFF is a noncharacter: no imported text holds it, so the joins cannot collide.
    return item.title + QChar(0xFFFF) + item.text + QChar(0xFFFF) + item.neg;
}

std::size_t count_categories(const ImportNode& node)
{
    // The node itself counts, so a leaf gives 1 and a node with two leaf children gives 3.
    std::size_t n = 1;
    for (const ImportNode& child : node.children) {
        n += count_categories(child);
    }
    return n;
}

std::size_t count_items(const ImportNode& node)
{
    std::size_t n = node.items.size();
    for (const ImportNode& child : node.children) {
        n += count_items(child);
    }
    return n;
}

std::size_t count_repeats(const ImportNode& node)
{
    std::size_t n = node.repeats.size();
    for (const ImportNode& child : node.children) {
        n += count_repeats(child);
    }
    return n;
}

bool has_content(const ImportNode& node)
{
    return !node.items.empty() || !node.children.empty();
}

namespace {

void prune_below(ImportNode& node, const QString& path, QStringList& empty)
{
    // Children are pruned before their own content is tested. A category whose subcategories all
    // went therefore goes too, and its path lands in empty after theirs ("a/b" before "a").
    std::vector<ImportNode> kept;
    kept.reserve(node.children.size());
    for (ImportNode& child : node.children) {
        // Paths start below the node given to prune_empty, so its direct children appear as bare
        // names.
        const QString child_path = path.isEmpty() ? child.name : path + u'/' + child.name;
        prune_below(child, child_path, empty);
        if (has_content(child)) {
            kept.push_back(std::move(child));
        } else {
            empty << child_path;
        }
    }
    node.children = std::move(kept);
}

}  // namespace

void prune_empty(ImportNode& node, QStringList& empty)
{
    prune_below(node, QString(), empty);
}

void merge_node(ImportNode& into, ImportNode from)
{
    // The repeats of `from` stood among its items, which now follow those of `into`.
    for (RepeatedItem& repeat : from.repeats) {
        // Positions are shifted before the items are appended, while into.items.size() is still
        // the old count. With three items in into, a repeat at position 0 of from moves to 3.
        repeat.position += into.items.size();
        into.repeats.push_back(std::move(repeat));
    }
    into.items.insert(into.items.end(), std::make_move_iterator(from.items.begin()),
                      std::make_move_iterator(from.items.end()));
    for (ImportNode& child : from.children) {
        merge_child(into, std::move(child));
    }
}

void merge_child(ImportNode& parent, ImportNode child)
{
    // Linear search by name; the first child of that name receives the merge.
    for (ImportNode& existing : parent.children) {
        if (existing.name == child.name) {
            merge_node(existing, std::move(child));
            return;
        }
    }
    parent.children.push_back(std::move(child));
}

ChildIndex::ChildIndex(ImportNode& node) : node_(node)
{
    // If the node already holds two children of one name, the later index replaces the earlier in
    // the hash.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        by_name_.insert(node.children[i].name, i);
    }
}

void ChildIndex::add(ImportNode child)
{
    // Stored positions stay valid only because children are appended and never moved. Removing or
    // reordering node.children while the index is in use would leave them pointing at the wrong
    // child.
    const auto found = by_name_.constFind(child.name);
    if (found != by_name_.cend()) {
        merge_node(node_.children[*found], std::move(child));
        return;
    }
    by_name_.insert(child.name, node_.children.size());
    node_.children.push_back(std::move(child));
}

}  // namespace sorvane::interchange
