/*
 * Reads and writes style lists in JSON. read_style_json, and the .json path after is_style_list
 * accepts a value, both go through read_style_list. It turns each entry into an ImportItem via
 * style_of and text_member and gathers them in a FileItems, so repeats are set aside, then commits
 * them to the node. The first misshapen entry stops the file, with a problem at that entry's line
 * from json_line_of. style_json_text builds the same shape in reverse, and write_style_json saves
 * it.
 */
#include "interchange/style_json.h"

#include "library/atomic_file.h"
#include "library/json_io.h"
#include "shell/i18n.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

// A member that must be text when present; `out` stays empty when it is missing or null.
bool text_member(const json::Object& object, std::string_view key, QString& out)
{
    // A missing member and a JSON null are treated alike and leave `out` as the caller set it; a
    // number, array or object makes the whole entry fail.
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) {
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = QString::fromStdString(value->as_string());
    return true;
}

// The style of one entry, or nullopt when the entry has another shape.
std::optional<ImportItem> style_of(const json::Value& entry)
{
    const json::Object& object = entry.as_object();
    const json::Value* name = object.find("name");
    if (!entry.is_object() || name == nullptr || !name->is_string()) {
        return std::nullopt;
    }
    ImportItem style{QString::fromStdString(name->as_string()), {}, {}};
    // "prompt" wins when both keys are present; "positive_prompt" is read only when "prompt" is
    // absent.
    const char* prompt_key = object.contains("prompt") ? "prompt" : "positive_prompt";
    if (!text_member(object, prompt_key, style.text) || !text_member(object, "negative_prompt", style.neg)) {
        return std::nullopt;
    }
    return style;
}

}  // namespace

bool is_style_list(const json::Value& value)
{
    // An empty array is a style list, and anything that is not an array is not one.
    if (!value.is_array() || value.as_array().empty()) {
        return value.is_array();
    }
    const json::Value& first = value.as_array().front();
    if (!first.is_object()) {
        return false;
    }
    // {"weight": 3, "text": "cat"} starts a weighted wildcard list, not a style list.
    const json::Object& object = first.as_object();
    // Examples: {"text": "cat"} gives false; {"name": "a", "text": "b"} gives true; {"weight": 3}
    // has none of the three keys and gives true.
    return object.contains("name") || !(object.contains("text") || object.contains("content"));
}

bool read_style_list(const JsonFile& file, const QString& path, ImportNode& node, ReadContext& context)
{
    if (!file.value.is_array()) {
        // The top-level value is not an array, so the empty step list points at the line where the
        // document's value begins.
        context.problem(path, json_line_of(file.text, {}), t(u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s));
        return false;
    }
    const json::Array& entries = file.value.as_array();
    FileItems styles;
    int asked = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Asked every STOP_CHECK_EVERY entries; on a stop it returns without a problem, since the
        // plan is already marked cancelled.
        if (context.stop_requested_every(asked)) {
            return false;
        }
        std::optional<ImportItem> style = style_of(entries[i]);
        if (!style) {
            // The step {i} leads to the i-th array element, so the problem names the line where
            // that entry begins.
            context.problem(path, json_line_of(file.text, {i}),
                            t(u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s));
            return false;
        }
        styles.add(std::move(*style));
    }
    return styles.commit(path, node, context);
}

ImportPlan read_style_json(const QString& path)
{
    ImportPlan plan;
    plan.root.name = QFileInfo(path).completeBaseName();
    ReadContext context(plan);
    if (const std::optional<JsonFile> file = load_json_file(path, context)) {
        read_style_list(*file, path, plan.root, context);
    }
    return plan;
}

std::string style_json_text(const std::vector<ImportItem>& styles)
{
    json::Array list;
    list.reserve(styles.size());
    for (const ImportItem& style : styles) {
        json::Object object;
        // All three keys are always written, empty texts included, so the file reads back through
        // style_of with no nulls.
        object.set("name", json::Value(style.title.toStdString()));
        object.set("prompt", json::Value(style.text.toStdString()));
        object.set("negative_prompt", json::Value(style.neg.toStdString()));
        list.emplace_back(std::move(object));
    }
    std::string text = json::to_text(json::Value(std::move(list)));
    // The serializer's text gets one line break appended at the end.
    text += '\n';
    return text;
}

void write_style_json(const std::vector<ImportItem>& styles, const QString& path)
{
    write_file_atomically(path, style_json_text(styles));
}

}  // namespace sorvane::interchange
