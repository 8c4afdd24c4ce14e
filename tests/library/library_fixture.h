#pragma once

// Helpers shared by the tests of the library's editing operations: a library
// file written from a compact notation, the tree and item lists printed back
// in that notation, and checks of the saved file and of the index.
#include "library/data_store.h"
#include "library/json_io.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <string>

namespace fixture {

namespace json = sorvane::json;

// A modification time far in the past: a file that still carries it was not saved again.
inline QDateTime old_time()
{
    return QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[nodiscard]] inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sets the file's modification time to old_time().
[[nodiscard]] inline bool age_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(old_time(), QFileDevice::FileModificationTime);
}

// True when the file was written since age_file().
inline bool was_saved(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime) != old_time();
}

// "A(A1,A2),B" -> top-level A with children A1 and A2, then B; ids equal names.
inline json::Array parse_tree(const std::string& text, std::size_t& pos)
{
    json::Array list;
    while (pos < text.size() && text[pos] != ')') {
        std::size_t end = text.find_first_of("(),", pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string name = text.substr(pos, end - pos);
        pos = end;
        json::Array children;
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            children = parse_tree(text, pos);
            ++pos;
        }
        json::Object node;
        node.set("id", json::Value(name));
        node.set("name", json::Value(name));
        node.set("children", json::Value(std::move(children)));
        list.emplace_back(std::move(node));
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
        }
    }
    return list;
}

inline json::Value item(const std::string& id, const std::string& image = {})
{
    json::Object record;
    record.set("id", json::Value(id));
    record.set("title", json::Value(id));
    record.set("text", json::Value("text of " + id));
    record.set("neg", json::Value(""));
    record.set("note", json::Value(""));
    record.set("image", json::Value(image));
    return json::Value(std::move(record));
}

// "A:a1,a2;B:b1" -> the items map with records whose id and title are a1, a2, b1.
inline json::Object parse_items(const QString& text)
{
    json::Object items;
    for (const QString& entry : text.split(u';', Qt::SkipEmptyParts)) {
        const QString category = entry.section(u':', 0, 0);
        json::Array list;
        for (const QString& id : entry.section(u':', 1).split(u',', Qt::SkipEmptyParts)) {
            list.push_back(item(id.toStdString()));
        }
        items.set(category.toStdString(), json::Value(std::move(list)));
    }
    return items;
}

// Writes a library file with the given tree, items and interface state.
[[nodiscard]] inline bool write_library(const QString& path, const QString& tree, const QString& items = {},
                                        json::Object ui_state = {})
{
    std::size_t pos = 0;
    json::Object root;
    root.set("categories", json::Value(parse_tree(tree.toStdString(), pos)));
    root.set("items", json::Value(parse_items(items)));
    root.set("ui_state", json::Value(std::move(ui_state)));
    return write_file(path, QByteArray::fromStdString(json::to_text(json::Value(std::move(root)))));
}

inline QString name_of(const json::Value& node)
{
    return QString::fromStdString(node.as_object().find("name") ? node.as_object().find("name")->as_string()
                                                                  : std::string());
}

// The tree in the notation of parse_tree, by names.
inline QString tree_text(const json::Array& list)
{
    QStringList parts;
    for (const json::Value& node : list) {
        QString part = name_of(node);
        const json::Value* children = node.as_object().find("children");
        if (children != nullptr && !children->as_array().empty()) {
            part += u'(' + tree_text(children->as_array()) + u')';
        }
        parts << part;
    }
    return parts.join(u',');
}

inline QString tree_text(const sorvane::DataStore& store)
{
    return tree_text(store.categories());
}

// Titles of a category's items, comma-joined.
inline QString titles(const sorvane::DataStore& store, std::string_view category)
{
    QStringList parts;
    for (const json::Value& record : store.get_items(category)) {
        const json::Value* title = record.as_object().find("title");
        parts << (title != nullptr ? QString::fromStdString(title->as_string()) : QString());
    }
    return parts.join(u',');
}

// The tree and the items as JSON text: equal texts mean equal libraries.
inline std::string library_text(const sorvane::DataStore& store)
{
    return json::to_text(json::Value(store.categories())) + json::to_text(json::Value(store.items()));
}

// True when a fresh DataStore reading the file holds the same library and state.
inline bool file_matches(const sorvane::DataStore& store)
{
    const sorvane::DataStore fresh(store.path());
    return fresh.categories() == store.categories() && fresh.items() == store.items() &&
           fresh.ui_state() == store.ui_state();
}

namespace detail {

inline void index_problems(const sorvane::DataStore& store, const json::Array& list,
                           const std::optional<std::string>& parent, QStringList& seen, QString& problem)
{
    for (const json::Value& node : list) {
        const std::string id = node.as_object().find("id")->as_string();
        seen << QString::fromStdString(id);
        if (store.get_category(id) != &node.as_object()) {
            problem = QStringLiteral("index does not point at the node ") + QString::fromStdString(id);
        } else if (store.get_parent_id(id) != parent) {
            problem = QStringLiteral("wrong parent of ") + QString::fromStdString(id);
        }
        if (!problem.isEmpty()) {
            return;
        }
        index_problems(store, node.as_object().find("children")->as_array(), id, seen, problem);
    }
}

}  // namespace detail

// Empty when the index holds exactly the tree's ids, points at the tree's own
// nodes and knows every parent; otherwise what is wrong.
inline QString index_problem(const sorvane::DataStore& store)
{
    QStringList seen;
    QString problem;
    detail::index_problems(store, store.categories(), std::nullopt, seen, problem);
    if (!problem.isEmpty()) {
        return problem;
    }
    QStringList indexed;
    for (const std::string& id : store.category_ids_in_order()) {
        indexed << QString::fromStdString(id);
    }
    seen.sort();
    indexed.sort();
    return seen == indexed ? QString() : QStringLiteral("index ids differ from the tree's");
}

}  // namespace fixture
