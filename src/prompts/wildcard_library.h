#pragma once

#include "library/json_value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {
class DataStore;
}

// The library seen as wildcards: every category is one, named by its path of
// category names joined by '/'. Built once per expansion run from the
// category tree (names and parents only); a name is then found through hash
// tables, never by walking the library, and a category's prompts are read
// only when a template uses it.
//
// How `__name__` finds its categories, letter case aside:
//   1. the whole path from the top level ("Animals/cats");
//   2. else the end of a path at a '/' boundary ("cats" finds "Animals/cats").
// Each step also knows the names the wildcard export writes (for every part
// of the path, interchange::safe_file_name in either form: "big_cats" for
// "big cats"). Several categories at one step make the name ambiguous. A name
// holding '*' is a glob ('*' stands for any text, '/' included) matched by
// the same two steps; all its categories count, in library order.
namespace sorvane::prompts {

// The outcome of a lookup: the categories, or why there are none.
struct Lookup {
    enum class Status { Found, Unknown, Ambiguous };
    Status status = Status::Unknown;
    // Found: indices of the categories (for a glob, in library order);
    // Ambiguous: the candidates.
    std::vector<int> categories;
};

class WildcardLibrary {
public:
    // Reads the category tree of `store`, which must stay unchanged while
    // this library is used.
    explicit WildcardLibrary(const DataStore& store);
    ~WildcardLibrary();
    WildcardLibrary(const WildcardLibrary&) = delete;
    WildcardLibrary& operator=(const WildcardLibrary&) = delete;

    // The categories `name` (the text between the underscores) stands for.
    Lookup find(const QString& name) const;

    // The category's path as the tree shows it ("Animals/cats").
    QString path(int category) const;
    // The prompts of the category's items in library order, empty ones left out.
    const QStringList& values(int category) const;

    int category_count() const { return static_cast<int>(nodes_.size()); }

private:
    struct Node {
        QString name;
        int parent = -1;
        std::string id;
        // Case-folded forms of the path: as named, and as the export writes it.
        mutable std::optional<QStringList> path_keys;
        mutable std::optional<QStringList> values;
    };

    void add_tree(const json::Array& children, int parent);
    const QStringList& path_keys(int category) const;
    // 1 for a whole-path match of the folded name, 2 for a match at a '/'
    // boundary of a path's end, 0 for none.
    int match_rank(int category, const QString& folded) const;
    Lookup find_plain(const QString& name) const;
    Lookup find_glob(const QString& name) const;

    const DataStore& store_;
    std::vector<Node> nodes_;
    // The letters and digits of each category's own name, case-folded (what
    // every form of the name shares) -> the categories.
    QHash<QString, std::vector<int>> by_last_name_;
};

}  // namespace sorvane::prompts
