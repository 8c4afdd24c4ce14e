/*
 * Reads a wildcard collection in YAML or JSON into an ImportNode tree. JsonAt and YamlAt give the
 * two parsed forms one interface: kind tests, scalar text, line, and member and element iteration.
 * A single CollectionWalker template therefore walks either form. Maps become child categories
 * through ChildIndex, lists and lone scalars become items, and the first bad shape stops the walk
 * with a problem. walk_into commits the result, with its skip counts and weighted total, only when
 * the walk succeeds and the context accepts the item count; read_collection_into picks the parser
 * by suffix.
 */
#include "interchange/collection_reader.h"

#include "interchange/import_text.h"
#include "library/record_view.h"
#include "shell/i18n.h"

#include <yaml-cpp/yaml.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

// "50::elephant", "20.5::rhino": a weight, "::" and the entry, as Dynamic
// Prompts writes a weighted entry.
const QRegularExpression& weighted_entry()
{
    // The weight must be digits with an optional decimal part, so "-1::x" or ".5::x" stay plain
    // entries. DotMatchesEverythingOption lets the text after "::" span several lines. For
    // "20.5::rhino", group 1 is "20.5" and group 2 is "rhino".
    static const QRegularExpression pattern(uR"(^\s*([0-9]+(?:\.[0-9]+)?)::(.*)$)"_s,
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// A weight is a number that is not negative: "3", "0.5".
bool is_weight(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Rejects negative, infinite and NaN values, so a map entry such as {weight: -1, text: cat}
    // becomes an unknown shape.
    return ok && std::isfinite(value) && value >= 0;
}

// A place in a parsed JSON collection: the value and the steps that lead to it.
struct JsonAt {
    // value is the node inside the parsed document, and text is the source it came from. steps
    // hold the index taken at each level from the root; line() hands both to json_line_of.
    const json::Value* value;
    const std::string* text;
    std::vector<std::size_t> steps;

    bool is_map() const { return value->is_object(); }
    bool is_list() const { return value->is_array(); }
    bool is_null() const { return value->is_null(); }
    bool is_scalar() const { return !is_map() && !is_list() && !is_null(); }
    QString scalar() const { return value_qstring(value); }
    int line() const { return json_line_of(*text, steps); }

    JsonAt step(const json::Value& child, std::size_t i) const
    {
        // The child keeps the same source text and extends the parent's steps by its own index.
        JsonAt at{&child, text, steps};
        at.steps.push_back(i);
        return at;
    }

    // Calls f(key text, key is text, value place) for each member.
    template <class F>
    void each_member(F&& f) const
    {
        const json::Object& object = value->as_object();
        for (std::size_t i = 0; i < object.size(); ++i) {
            // JSON object keys are always strings, so the key-is-text flag is always true here.
            f(QString::fromStdString(object.key_at(i)), true, step(object.value_at(i), i));
        }
    }

    template <class F>
    void each_element(F&& f) const
    {
        const json::Array& array = value->as_array();
        for (std::size_t i = 0; i < array.size(); ++i) {
            f(step(array[i], i));
        }
    }
};

// A place in a parsed YAML collection.
struct YamlAt {
    YAML::Node node;

    bool is_map() const { return node.IsMap(); }
    bool is_list() const { return node.IsSequence(); }
    bool is_null() const { return !node.IsDefined() || node.IsNull(); }
    bool is_scalar() const { return node.IsScalar(); }
    QString scalar() const { return QString::fromStdString(node.Scalar()); }
    // yaml-cpp marks are 0-based, hence the +1. A node without a mark gives 0, the value used for
    // a problem with the whole file.
    int line() const { return node.Mark().is_null() ? 0 : node.Mark().line + 1; }

    template <class F>
    void each_member(F&& f) const
    {
        for (const auto& member : node) {
            // A YAML key can itself be a list or map; such a key is passed as an empty string with
            // the flag false, so the walker can report it.
            const bool text_key = member.first.IsScalar();
            f(text_key ? QString::fromStdString(member.first.Scalar()) : QString(), text_key, YamlAt{member.second});
        }
    }

    template <class F>
    void each_element(F&& f) const
    {
        for (const auto& element : node) {
            f(YamlAt{element});
        }
    }
};

// Turns a collection into categories and items; stops at the first fault,
// which it reports with its line.
template <class At>
class CollectionWalker {
public:
    CollectionWalker(const QString& path, ReadContext& context) : path_(path), context_(context) {}

    // An empty document (null top) adds nothing and succeeds, while a lone scalar at the top is an
    // unknown shape.
    bool read_top(const At& top, int depth, ImportNode& node)
    {
        if (top.is_null()) {
            return true;
        }
        if (top.is_map()) {
            return read_map(top, depth, node);
        }
        if (top.is_list()) {
            return read_list(top, node);
        }
        return shape_problem(top);
    }

    const SkipCounts& skipped() const { return skipped_; }
    std::size_t items() const { return items_; }
    int weighted() const { return weighted_; }

private:
    bool read_map(const At& map, int depth, ImportNode& node)
    {
        // At depth 63 the members become level 64 and are read; a map met at depth 64 would put
        // them at 65 and is refused.
        if (depth + 1 > MAX_DEPTH) {
            context_.problem(path_, map.line(),
                             t(u"入れ子が深すぎます（上限 {limit} 段）"_s, {{u"limit"_s, MAX_DEPTH}}));
            return false;
        }
        // ChildIndex merges a member into a child of the same name, whether that child was already
        // under node or came from a repeated key earlier in this map.
        ChildIndex children(node);
        bool ok = true;
        // each_member cannot break, so after the first failure ok stays false and the remaining
        // members are skipped.
        map.each_member([&](const QString& key, bool text_key, const At& value) {
            if (!ok) {
                return;
            }
            ImportNode child{key, {}, {}};
            // Order matters here. A non-text key fails before it is counted, and the visit is
            // counted before its value is read, so a huge aliased subtree is cut off at MAX_ITEMS.
            ok = (text_key || shape_problem(value)) && count_visit() && read_value(value, depth + 1, child);
            if (ok) {
                children.add(std::move(child));
            }
        });
        return ok;
    }

    bool read_value(const At& value, int depth, ImportNode& node)
    {
        if (value.is_map()) {
            return read_map(value, depth, node);
        }
        if (value.is_list()) {
            return read_list(value, node);
        }
        if (value.is_scalar()) {
            // A scalar under a key becomes that category's only item, with a duplicate set of its
            // own.
            QSet<QString> seen;
            return read_entry(value, seen, node);
        }
        return true;  // a key without a value: an empty category
    }

    bool read_list(const At& list, ImportNode& node)
    {
        // There is one set per list, so duplicates are found within this list only. They are
        // compared by stripped text alone, so "50::cat" and "cat" count as the same entry.
        QSet<QString> seen;
        bool ok = true;
        list.each_element([&](const At& element) {
            if (!ok) {
                return;
            }
            ok = count_visit();
            // count_visit runs first for every element, blank ones included.
            if (ok && element.is_null()) {
                ++skipped_.blank;
            } else if (ok && element.is_map()) {
                ok = read_weighted_map(element, seen, node);
            } else if (ok) {
                // A list nested directly inside a list falls to shape_problem.
                ok = element.is_scalar() ? read_entry(element, seen, node) : shape_problem(element);
            }
        });
        return ok;
    }

    // A list entry written as "50::elephant": the weight goes to the note.
    bool read_entry(const At& value, QSet<QString>& seen, ImportNode& node)
    {
        const QString raw = value.scalar();
        // The length bound applies to the raw scalar, before the weight and white space come off.
        if (too_long(raw, path_, value.line(), context_.plan().problems)) {
            return false;
        }
        const QRegularExpressionMatch weighted = weighted_entry().match(raw);
        // "50::" with nothing after the colons does not split, so the whole "50::" becomes the
        // entry text.
        if (weighted.hasMatch() && !strip_white(weighted.captured(2)).isEmpty()) {
            add_entry(strip_white(weighted.captured(2)), weighted.captured(1), seen, node);
        } else {
            add_entry(strip_white(raw), QString(), seen, node);
        }
        return true;
    }

    // A list entry written as a map: the text under "text" or "content" and,
    // optionally, a number under "weight". Any other member is an unknown shape.
    bool read_weighted_map(const At& map, QSet<QString>& seen, ImportNode& node)
    {
        // text stays unset until a "text" or "content" member is met, and weight stays null when
        // absent, which add_entry reads as unweighted. A second text member or a second weight
        // falls to the final else and fails.
        std::optional<QString> text;
        QString weight;
        bool ok = true;
        map.each_member([&](const QString& key, bool text_key, const At& value) {
            // A non-text key or a non-scalar value, such as a nested map, makes the whole entry an
            // unknown shape.
            if (!ok || !text_key || !value.is_scalar()) {
                ok = false;
            } else if ((key == u"text" || key == u"content") && !text) {
                text = value.scalar();
            } else if (key == u"weight" && weight.isNull()) {
                weight = strip_white(value.scalar());
            } else {
                ok = false;
            }
        });
        // {weight: 3, text: cat} gives the item "cat" with the note "weight: 3". {text: cat,
        // content: dog}, a lone {weight: 3} and {weight: -1, text: cat} are all reported.
        if (!ok || !text || (!weight.isNull() && !is_weight(weight))) {
            return shape_problem(map);
        }
        if (too_long(*text, path_, map.line(), context_.plan().problems)) {
            return false;
        }
        add_entry(strip_white(*text), weight, seen, node);
        return true;
    }

    void add_entry(const QString& text, const QString& weight, QSet<QString>& seen, ImportNode& node)
    {
        if (text.isEmpty()) {
            ++skipped_.blank;
            return;
        }
        // The title comes from entry_title, so "# pose\nstanding" gets the title "standing" and
        // keeps the full text as its prompt.
        ImportItem item{entry_title(text), text, {}};
        if (!weight.isNull()) {
            item.note = u"weight: "_s + weight;
        }
        // A repeat is kept aside at the current item count, that is, before the next unique item.
        // It counts neither in items_ nor in weighted_.
        if (seen.contains(text)) {
            ++skipped_.duplicate;
            node.repeats.push_back({node.items.size(), std::move(item)});
            return;
        }
        seen.insert(text);
        weighted_ += weight.isNull() ? 0 : 1;
        node.items.push_back(std::move(item));
        ++items_;
    }

    // Keys and entries seen so far; aliases can repeat a YAML subtree many
    // times over, so the walk itself is bounded like the items it makes.
    // Counts one key or entry against MAX_ITEMS; false, too, once a stop is asked for.
    bool count_visit()
    {
        // The stop request is checked on every call, before the visit is counted.
        if (context_.stop_requested_every(stop_counter_)) {
            return false;
        }
        if (++visits_ <= MAX_ITEMS) {
            return true;
        }
        // visits_ is now MAX_ITEMS + 1; it goes to the context's take_items with the path, and the
        // walk stops.
        context_.take_items(visits_, path_);
        return false;
    }

    bool shape_problem(const At& at)
    {
        context_.problem(path_, at.line(), t(u"読み込めない形です。入れ子のキーと文字列のリストだけを読み込めます"_s));
        return false;
    }

    const QString& path_;
    ReadContext& context_;
    SkipCounts skipped_;
    std::size_t items_ = 0;
    int weighted_ = 0;
    std::size_t visits_ = 0;
    int stop_counter_ = 0;
};

// Runs the walker on a copy of `node`, so a bad file leaves `node` as it was.
template <class At>
bool walk_into(const At& top, const QString& path, int depth, ImportNode& node, ReadContext& context)
{
    CollectionWalker<At> walker(path, context);
    // The copy keeps node intact if the walk fails partway. take_items is charged only with unique
    // items, and only after a walk that succeeded.
    ImportNode result = node;
    if (!walker.read_top(top, depth, result) || !context.take_items(walker.items(), path)) {
        return false;
    }
    // The skip counts and weighted total of a failed file are dropped along with its tree.
    context.skipped() += walker.skipped();
    context.plan().weighted += walker.weighted();
    node = std::move(result);
    return true;
}

bool read_yaml_into(const QString& path, int depth, ImportNode& node, ReadContext& context)
{
    const std::optional<QString> text = read_text_file(path, context.plan().problems);
    if (!text) {
        return false;
    }
    YAML::Node root;
    try {
        root = YAML::Load(text->toStdString());
    } catch (const YAML::Exception& error) {
        const int line = error.mark.is_null() ? 0 : error.mark.line + 1;
        context.problem(path, line,
                        t(u"YAML として読めませんでした: {reason}"_s, {{u"reason"_s, QString::fromStdString(error.msg)}}));
        return false;
    }
    return walk_into(YamlAt{root}, path, depth, node, context);
}

}  // namespace

QString entry_title(const QString& entry)
{
    QString first;
    // "# a\n# b" has no line without '#', so its title is "# a"; an entry of only white space
    // yields an empty title.
    for (const QString& raw : split_lines(entry)) {
        const QString line = strip_white(raw);
        if (line.isEmpty()) {
            continue;
        }
        if (!line.startsWith(u'#')) {
            return line;
        }
        if (first.isEmpty()) {
            first = line;
        }
    }
    return first;
}

bool read_json_collection_into(const JsonFile& file, const QString& path, int depth, ImportNode& node,
                               ReadContext& context)
{
    return walk_into(JsonAt{&file.value, &file.text, {}}, path, depth, node, context);
}

bool read_collection_into(const QString& path, int depth, ImportNode& node, ReadContext& context)
{
    // The suffix is compared case-insensitively, so "x.JSON" is read as JSON. Every other suffix,
    // including none, is read as YAML.
    if (QFileInfo(path).suffix().toLower() != u"json") {
        return read_yaml_into(path, depth, node, context);
    }
    const std::optional<JsonFile> file = load_json_file(path, context);
    return file && read_json_collection_into(*file, path, depth, node, context);
}

ImportPlan read_collection(const QString& path)
{
    ImportPlan plan;
    // completeBaseName drops only the last extension, so "animals.v2.yaml" names the category
    // "animals.v2".
    plan.root.name = QFileInfo(path).completeBaseName();
    ReadContext context(plan);
    // The result is not needed: a failure leaves its problem in plan.problems and plan.root as it
    // was.
    read_collection_into(path, 0, plan.root, context);
    return plan;
}

}  // namespace sorvane::interchange
