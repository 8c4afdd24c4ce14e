// Which tool wrote an image: its fields are tried against each layout in
// turn, the ones with a telling key first.
#include "metadata/generation_data.h"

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

}  // namespace sorvane::metadata
