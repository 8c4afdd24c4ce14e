// Arbitrary bytes as the library file prompts.json. Loading must never crash
// or hang; a file that loads without recovery must save to bytes that load
// again without recovery and save to exactly the same bytes.
#include "fuzz_check.h"

#include "export/wildcard_export.h"
#include "library/data_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

using sorvane::DataStore;
using sorvane::fuzz::require;
namespace json = sorvane::json;

namespace {

// Queries that walk the parent chain cost up to the tree's depth each, so only
// the first categories get them; the other checks are linear in the input.
constexpr std::size_t kChainQueries = 32;
// get_item scans its list from the start; checking only the first records of
// each list keeps a long list from making one input quadratic.
constexpr std::size_t kItemLookups = 16;
// The file layout indents every line by its nesting depth, so a small file of
// many deeply nested values saves to tens of megabytes. The round trip is left
// out above this much indentation; a 1,500-level category tree stays below it.
constexpr std::size_t kMaxRoundTripIndent = std::size_t{24} << 20;

// The process's working folder: on tmpfs when there is one, since every input
// is written and saved twice. Removed when the process ends normally.
const QString& work_dir()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/sorvane-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/sorvane-fuzz-XXXXXX"));
    require(dir.isValid(), "cannot create the working folder");
    static const QString path = dir.path();
    return path;
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
    require(file.write(bytes) == bytes.size(), "cannot write the input file");
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "cannot read the saved file");
    return file.readAll();
}

// About how many bytes of indentation the saved form of the text would hold:
// each value in an array or object starts a line indented by two spaces per
// level. Counted on the raw text, so it errs on the high side.
std::size_t indentation_estimate(const std::uint8_t* data, std::size_t size)
{
    std::size_t total = 0;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (in_string) {
            in_string = escaped || c != '"';
            escaped = !escaped && c == '\\';
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            ++depth;
            total += 2 * depth;
            break;
        case ']':
        case '}':
            depth -= depth > 0 ? 1 : 0;
            break;
        case ',':
            total += 2 * depth;
            break;
        default:
            break;
        }
    }
    return total;
}

// Walks the loaded library through the read-only queries and checks that the
// index agrees with the tree it was built from.
void walk_queries(const DataStore& store)
{
    std::unordered_set<std::string> seen;
    std::size_t chained = 0;
    for (const std::string& id : store.category_ids_in_order()) {
        require(!id.empty(), "an empty category id is indexed");
        require(seen.insert(id).second, "a category id is indexed twice");
        const json::Object* node = store.get_category(id);
        require(node != nullptr, "an indexed id has no node");
        const json::Value* children = node->find("children");
        require(children != nullptr && children->is_array(), "a node has no children list");
        for (const json::Value& child : children->as_array()) {
            const json::Value* child_id = child.as_object().find("id");
            require(child_id != nullptr && store.get_parent_id(child_id->as_string()) == id,
                    "a child's parent id is not its node");
        }
        if (chained++ < kChainQueries) {
            const std::optional<std::string> parent = store.get_parent_id(id);
            const int depth = store.depth_of(id);
            require(depth == (parent ? store.depth_of(*parent) + 1 : 1), "depth does not follow the parent");
            const std::string path = store.get_category_path(id);
            require(!parent || path.starts_with(store.get_category_path(*parent) + '/'),
                    "a path does not extend its parent's path");
        }
        (void)sorvane::wildcard_export::build_lines(store.get_items(id), "text");
    }
    for (const json::Value& top : store.categories()) {
        const json::Value* top_id = top.as_object().find("id");
        require(top_id != nullptr && !store.get_parent_id(top_id->as_string()), "a top-level category has a parent");
    }

    std::size_t records = 0;
    for (const auto& [category_id, list] : store.items()) {
        const json::Array& stored = store.get_items(category_id);
        require(&stored == &list.as_array() || (list.as_array().empty() && stored.empty()),
                "get_items does not return the stored list");
        records += stored.size();
        std::size_t looked_up = 0;
        for (const json::Value& record : stored) {
            if (looked_up++ == kItemLookups) {
                break;
            }
            const json::Value* item_id = record.as_object().find("id");
            if (item_id == nullptr || !item_id->is_string()) {
                continue;
            }
            require(store.get_item(category_id, item_id->as_string()) != nullptr, "get_item misses a record");
            require(store.find_item_category(item_id->as_string()).has_value(),
                    "find_item_category misses a record");
        }
        (void)sorvane::wildcard_export::build_lines(stored, "neg");
    }
    require(records == store.item_count(), "item_count is not the sum of the lists");
    (void)store.open_categories();
    (void)store.selected_category();
    (void)store.is_locked();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = work_dir();
    const QString path = dir + QStringLiteral("/prompts.json");
    write_bytes(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    {
        DataStore store(path);
        walk_queries(store);
        if (!store.load_warning() && indentation_estimate(data, size) <= kMaxRoundTripIndent) {
            store.save();
            const QByteArray saved = read_bytes(path);
            DataStore again(path);
            require(!again.load_warning(), "a saved library does not load back");
            again.save();
            require(read_bytes(path) == saved, "saving a reloaded library changes the file");
        }
    }

    // Recovery keeps copies in backups/ and reads the backups there; starting
    // every input without them keeps runs independent of earlier inputs.
    QDir backups(dir + QStringLiteral("/backups"));
    if (backups.exists()) {
        backups.removeRecursively();
    }
    return 0;
}
