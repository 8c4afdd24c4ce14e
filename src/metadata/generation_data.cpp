// Which tool wrote an image: its fields are tried against each layout in
// turn, the ones with a telling key first.
#include "metadata/generation_data.h"

#include "library/json_io.h"
#include "metadata/comfy_graph.h"
#include "metadata/image_text.h"
#include "metadata/tool_parsers.h"
#include "shell/i18n.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

std::optional<GenerationData> read_a1111_fields(const std::vector<TextField>& fields)
{
    for (const TextField& field : fields) {
        if (field.key == u"parameters"_s || field.key == u"UserComment"_s) {
            if (std::optional<GenerationData> data = read_a1111(field.text)) {
                return data;
            }
        }
    }
    return std::nullopt;
}

// The ComfyUI editor graph counts only where the API graph is missing or
// gives no prompt.
std::optional<GenerationData> read_comfyui(const std::vector<TextField>& fields)
{
    if (const std::optional<json::Value> prompt = field_object(fields, u"prompt"_s)) {
        if (std::optional<GenerationData> data = read_comfy_prompt(*prompt)) {
            return data;
        }
    }
    if (const std::optional<json::Value> workflow = field_object(fields, u"workflow"_s)) {
        return read_comfy_workflow(*workflow);
    }
    return std::nullopt;
}

std::optional<GenerationData> recognise(const std::vector<TextField>& fields)
{
    using Reader = std::optional<GenerationData> (*)(const std::vector<TextField>&);
    for (Reader reader : {read_novelai, read_invokeai, read_fooocus, read_a1111_fields, read_comfyui}) {
        if (std::optional<GenerationData> data = reader(fields)) {
            return data;
        }
    }
    return std::nullopt;
}

// The field a tool keeps a JSON object like this one in, told by the members
// only one layout has; a ComfyUI graph, which has none of them, last.
std::vector<TextField> json_fields(const QString& text)
{
    json::Value value;
    try {
        value = json::parse(text.toStdString());
    } catch (const json::ParseError&) {
        return {};
    }
    if (!value.is_object()) {
        return {};
    }
    const json::Object& object = value.as_object();
    if (object.contains("uc")) {
        return {{u"Comment"_s, text}};
    }
    if (object.contains("positive_prompt")) {
        return {{u"invokeai_metadata"_s, text}};
    }
    if (object.contains("negative_prompt") || object.contains("full_prompt")) {
        return {{u"parameters"_s, text}};
    }
    if (object.contains("prompt") && object.find("prompt")->is_string()) {
        return {{u"Comment"_s, text}};
    }
    return {{u"prompt"_s, text}, {u"workflow"_s, text}};
}

// Prompt lines and a "Negative prompt:" line without a settings line.
std::optional<GenerationData> read_prompt_lines(const QString& text)
{
    const qsizetype at = text.startsWith(u"Negative prompt:"_s) ? 0 : text.indexOf(u"\nNegative prompt:"_s);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype negative = at == 0 ? 16 : at + 17;
    return GenerationData{{}, text.left(at).trimmed(), text.mid(negative).trimmed(), {}};
}

ReadResult unreadable(const QString& message)
{
    return ReadResult{ReadStatus::Unreadable, {}, message};
}

}  // namespace

ReadResult read_generation_data(QIODevice& device)
{
    QStringList problems;
    const std::optional<std::vector<TextField>> fields = read_text_fields(device, &problems);
    if (!fields) {
        return unreadable(t(u"画像ファイルではありません（PNG・JPEG・WebP・GIF・BMP・TIFF）"_s));
    }
    if (std::optional<GenerationData> data = recognise(*fields)) {
        return ReadResult{ReadStatus::Ok, std::move(*data), {}};
    }
    // Text blocks that could not be read may have held the data: say why they were not.
    return ReadResult{ReadStatus::NoData, {}, problems.join(u'\n')};
}

ReadResult read_generation_data(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return unreadable(t(u"画像を開けませんでした: {reason}"_s, {{u"reason"_s, file.errorString()}}));
    }
    return read_generation_data(file);
}

std::optional<GenerationData> read_generation_text(const QString& text)
{
    QString lines = text;
    lines.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    lines = lines.trimmed();
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    if (lines.startsWith(u'{')) {
        if (const std::vector<TextField> fields = json_fields(lines); !fields.empty()) {
            return recognise(fields);
        }
        // Not JSON: a prompt may well start with a brace.
    }
    std::optional<GenerationData> data = recognise({{u"parameters"_s, lines}});
    if (!data) {
        return read_prompt_lines(lines);
    }
    // Blank lines a site's copy leaves between its parts are no part of the prompts.
    data->prompt = data->prompt.trimmed();
    data->negative = data->negative.trimmed();
    return data;
}

}  // namespace sorvane::metadata
