/*
 * Indexes the store's category tree so that wildcard names can be looked up. The constructor
 * flattens the tree depth-first into nodes_, each node holding its parent's index, and files each
 * node under the loose key of its own name. find sends names with '*' to a regular-expression scan
 * of every category. Other names go to an index lookup of each part after a '/', whose candidates
 * are ranked against their case-folded path keys. Path keys and item values are computed the first
 * time they are asked for and then kept in the node.
 */
#include "prompts/wildcard_library.h"

#include "interchange/tree_export.h"
#include "library/data_store.h"
#include "library/record_view.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::prompts {

namespace {

// The letters and digits of a name, case-folded. The export's names differ
// from the name only in the other characters, so every form of a name has
// the same key, and a name typed in another letter case too.
QString loose_key(QStringView name)
{
    // "Hair-Color", "hair_color" and "HAIR COLOR" all give "haircolor".
    QString key;
    key.reserve(name.size());
    for (const QChar c : name) {
        if (c.isLetterOrNumber()) {
            key.append(c.toCaseFolded());
        }
    }
    return key;
}

// The regular expression of a glob: '*' stands for any text, '/' included;
// everything else is itself.
QString glob_pattern(const QString& folded)
{
    // Escaping makes '.', '+' or '(' in a name match only themselves; "hair*" becomes "hair.*".
    QStringList parts = folded.split(u'*');
    for (QString& part : parts) {
        part = QRegularExpression::escape(part);
    }
    return parts.join(u".*"_s);
}

}  // namespace

WildcardLibrary::WildcardLibrary(const DataStore& store) : store_(store)
{
    // A parent of -1 marks the top-level categories.
    add_tree(store.categories(), -1);
}

WildcardLibrary::~WildcardLibrary() = default;

void WildcardLibrary::add_tree(const json::Array& children, int parent)
{
    for (const json::Value& child : children) {
        const CategoryView category(child);
        Node node;
        node.name = category.name();
        node.parent = parent;
        node.id = category.id();
        // The index is taken before the push, so it is this node's place in nodes_; children are
        // added after their parent, so a parent's index is always lower than its children's.
        const int index = static_cast<int>(nodes_.size());
        by_last_name_[loose_key(node.name)].push_back(index);
        nodes_.push_back(std::move(node));
        add_tree(category.children(), index);
    }
}

QString WildcardLibrary::path(int category) const
{
    QStringList names;
    // This walks up to a root and prepends each name, giving root first, e.g. "people/hair".
    for (int at = category; at >= 0; at = nodes_[static_cast<std::size_t>(at)].parent) {
        names.prepend(nodes_[static_cast<std::size_t>(at)].name);
    }
    return names.join(u'/');
}

const QStringList& WildcardLibrary::path_keys(int category) const
{
    const Node& node = nodes_[static_cast<std::size_t>(category)];
    if (!node.path_keys) {
        QStringList shown;
        QStringList file_names;
        QStringList reference_names;
        for (int at = category; at >= 0; at = nodes_[static_cast<std::size_t>(at)].parent) {
            const QString& name = nodes_[static_cast<std::size_t>(at)].name;
            shown.prepend(name);
            // The shown names and the two safe_file_name spellings are each joined and
            // case-folded; removeDuplicates leaves one key where they coincide.
            file_names.prepend(interchange::safe_file_name(name, false));
            reference_names.prepend(interchange::safe_file_name(name, true));
        }
        QStringList keys{shown.join(u'/').toCaseFolded(), file_names.join(u'/').toCaseFolded(),
                         reference_names.join(u'/').toCaseFolded()};
        keys.removeDuplicates();
        node.path_keys = std::move(keys);
    }
    return *node.path_keys;
}

const QStringList& WildcardLibrary::values(int category) const
{
    const Node& node = nodes_[static_cast<std::size_t>(category)];
    if (!node.values) {
        QStringList values;
        for (const json::Value& record : store_.get_items(node.id)) {
            QString text = ItemView(record).text();
            // Items whose text is blank are skipped, while kept text stays untrimmed; a category
            // holding only blank items gives an empty list.
            if (!text.trimmed().isEmpty()) {
                values.append(std::move(text));
            }
        }
        node.values = std::move(values);
    }
    return *node.values;
}

int WildcardLibrary::match_rank(int category, const QString& folded) const
{
    int rank = 0;
    for (const QString& key : path_keys(category)) {
        if (key == folded) {
            return 1;
        }
        // A match must end at a '/', e.g. "people/hair" against "hair" gives 2, while against
        // "air" it gives 0 because 'h' precedes the match.
        if (key.size() > folded.size() && key.endsWith(folded) && key.at(key.size() - folded.size() - 1) == u'/') {
            rank = 2;
        }
    }
    return rank;
}

Lookup WildcardLibrary::find(const QString& name) const
{
    return name.contains(u'*') ? find_glob(name) : find_plain(name);
}

Lookup WildcardLibrary::find_plain(const QString& name) const
{
    // The category's own name is the whole name or what follows one of its
    // '/' (a category name may hold '/' itself).
    std::vector<int> candidates;
    // Each suffix after a '/' is looked up: "a/b/c" tries the loose keys of "a/b/c", "b/c" and
    // "c".
    for (qsizetype from = -1;;) {
        if (const auto it = by_last_name_.constFind(loose_key(QStringView(name).mid(from + 1)));
            it != by_last_name_.constEnd()) {
            candidates.insert(candidates.end(), it->begin(), it->end());
        }
        from = name.indexOf(u'/', from + 1);
        if (from < 0) {
            break;
        }
    }
    // One category can come from several suffixes, so duplicates are removed before ranking.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const QString folded = name.toCaseFolded();
    std::vector<int> whole;
    std::vector<int> ends;
    for (const int category : candidates) {
        const int rank = match_rank(category, folded);
        if (rank == 1) {
            whole.push_back(category);
        } else if (rank == 2) {
            ends.push_back(category);
        }
    }
    Lookup lookup;
    // Whole-path matches win over suffix matches: "hair" finds only a top-level "hair" even when
    // "people/hair" also exists.
    lookup.categories = whole.empty() ? std::move(ends) : std::move(whole);
    lookup.status = lookup.categories.empty() ? Lookup::Status::Unknown
        : lookup.categories.size() == 1       ? Lookup::Status::Found
                                              : Lookup::Status::Ambiguous;
    return lookup;
}

Lookup WildcardLibrary::find_glob(const QString& name) const
{
    const QString pattern = glob_pattern(name.toCaseFolded());
    // The whole pattern must match a key from start to end; the end pattern may start after any
    // '/'.
    const QRegularExpression whole(u'^' + pattern + u'$', QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression end(u"(?:^|/)(?:"_s + pattern + u")$"_s, QRegularExpression::DotMatchesEverythingOption);
    Lookup lookup;
    // End matches are tried only when no whole match was found, and every match counts as Found,
    // so a glob is never Ambiguous.
    for (const QRegularExpression* expression : {&whole, &end}) {
        // A glob cannot use the loose-key index, so every category's keys are tested.
        for (int category = 0; category < category_count(); ++category) {
            const QStringList& keys = path_keys(category);
            if (std::any_of(keys.begin(), keys.end(),
                            [&](const QString& key) { return expression->match(key).hasMatch(); })) {
                lookup.categories.push_back(category);
            }
        }
        if (!lookup.categories.empty()) {
            lookup.status = Lookup::Status::Found;
            break;
        }
    }
    return lookup;
}

}  // namespace sorvane::prompts
