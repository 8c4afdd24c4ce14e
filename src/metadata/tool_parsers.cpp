// Reading the one-field layouts: A1111 parameters text and the JSON objects
// of NovelAI, InvokeAI and Fooocus.
#include "metadata/tool_parsers.h"

#include "library/json_io.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

// Scalars as text; nullopt for arrays, objects and null.
std::optional<QString> scalar_text(const json::Value& value)
{
    if (value.is_string()) {
        return qtext(value.as_string());
    }
    if (value.is_bool()) {
        return value.as_bool() ? u"true"_s : u"false"_s;
    }
    if (value.is_number()) {
        return qtext(json::number_text(value));
    }
    return std::nullopt;
}

QString member_text(const json::Object& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    return value != nullptr && value->is_string() ? qtext(value->as_string()) : QString();
}

// A value holding a comma is quoted the way A1111 quotes it.
QString setting_value(const QString& value)
{
    if (!value.contains(u',') && !value.contains(u'"')) {
        return value;
    }
    QString quoted = value;
    quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return u'"' + quoted + u'"';
}

QString a1111_tool(const QList<Setting>& settings)
{
    for (const auto& [key, value] : settings) {
        if (key == u"App"_s && value.contains(u"SD.Next"_s)) {
            return u"SD.Next"_s;
        }
        if (key == u"Version"_s && value.size() > 1 && value[0] == u'f' && value[1].isDigit()) {
            return u"Forge"_s;
        }
    }
    return u"A1111"_s;
}

bool has_steps(const QList<Setting>& settings)
{
    return std::any_of(settings.begin(), settings.end(), [](const Setting& s) { return s.first == u"Steps"_s; });
}

QString join_line(const QString& text, const QString& line)
{
    return text.isEmpty() ? line : text + u'\n' + line;
}

// The older InvokeAI prompt: text, or a list of {prompt, weight}.
QString invoke_image_prompt(const json::Value& prompt)
{
    if (prompt.is_string()) {
        return qtext(prompt.as_string());
    }
    QStringList parts;
    for (const json::Value& part : prompt.as_array()) {
        const QString text = member_text(part.as_object(), "prompt");
        if (!text.isEmpty()) {
            parts << text;
        }
    }
    return parts.join(u' ');
}

}  // namespace

QList<Setting> settings_pairs(const QString& line)
{
    static const QRegularExpression pair(uR"(\s*(\w[\w \-/]+):\s*("(?:\\.|[^\\"])+"|[^,]*)(?:,|$))"_s);
    QList<Setting> settings;
    for (const QRegularExpressionMatch& match : pair.globalMatch(line)) {
        QString value = match.captured(2).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            value = value.mid(1, value.size() - 2);
            value.replace(QRegularExpression(uR"(\\(.))"_s), u"\\1"_s);
        }
        settings.append({match.captured(1).trimmed(), value});
    }
    return settings;
}

std::optional<GenerationData> read_a1111(const QString& parameters)
{
    QStringList lines = parameters.trimmed().split(u'\n');
    const QString last = lines.takeLast();
    const QList<Setting> settings = settings_pairs(last);
    if (settings.size() < 3 || !has_steps(settings)) {
        return std::nullopt;
    }
    GenerationData data{a1111_tool(settings), {}, {}, last.trimmed()};
    bool negative = false;
    for (QString line : std::as_const(lines)) {
        line = line.trimmed();
        if (line.startsWith(u"Negative prompt:"_s)) {
            negative = true;
            line = line.mid(16).trimmed();
        }
        QString& target = negative ? data.negative : data.prompt;
        target = join_line(target, line);
    }
    return data;
}

std::optional<QString> field_text(const std::vector<TextField>& fields, const QString& key)
{
    for (const TextField& field : fields) {
        if (field.key == key) {
            return field.text;
        }
    }
    return std::nullopt;
}

std::optional<json::Value> field_object(const std::vector<TextField>& fields, const QString& key)
{
    const std::optional<QString> text = field_text(fields, key);
    if (!text || !text->trimmed().startsWith(u'{')) {
        return std::nullopt;
    }
    try {
        json::Value value = json::parse(text->toStdString());
        if (value.is_object()) {
            return value;
        }
    } catch (const json::ParseError&) {
    }
    return std::nullopt;
}

QString scalar_settings(const json::Object& object, const QStringList& skip)
{
    QStringList parts;
    for (const auto& [key, value] : object) {
        const QString name = qtext(key);
        if (skip.contains(name)) {
            continue;
        }
        if (const std::optional<QString> text = scalar_text(value)) {
            parts << name + u": "_s + setting_value(*text);
        }
    }
    return parts.join(u", "_s);
}

std::optional<GenerationData> read_novelai(const std::vector<TextField>& fields)
{
    const std::optional<json::Value> comment = field_object(fields, u"Comment"_s);
    if (!comment || !comment->as_object().contains("prompt")) {
        return std::nullopt;
    }
    const json::Object& object = comment->as_object();
    return GenerationData{u"NovelAI"_s, member_text(object, "prompt"), member_text(object, "uc"),
                          scalar_settings(object, {u"prompt"_s, u"uc"_s})};
}

std::optional<GenerationData> read_invokeai(const std::vector<TextField>& fields)
{
    if (const std::optional<json::Value> metadata = field_object(fields, u"invokeai_metadata"_s)) {
        const json::Object& object = metadata->as_object();
        QString settings = scalar_settings(object, {u"positive_prompt"_s, u"negative_prompt"_s});
        if (const json::Value* model = object.find("model"); model != nullptr && model->is_object()) {
            const QString name = member_text(model->as_object(), "name");
            settings = name.isEmpty() ? settings : join_line(u"model: "_s + setting_value(name), settings);
            settings.replace(u'\n', u", "_s);
        }
        return GenerationData{u"InvokeAI"_s, member_text(object, "positive_prompt"),
                              member_text(object, "negative_prompt"), settings};
    }
    const std::optional<json::Value> legacy = field_object(fields, u"sd-metadata"_s);
    const json::Value* image = legacy ? legacy->as_object().find("image") : nullptr;
    if (image == nullptr || !image->is_object()) {
        return std::nullopt;
    }
    const json::Object& object = image->as_object();
    const json::Value* prompt = object.find("prompt");
    return GenerationData{u"InvokeAI"_s, prompt != nullptr ? invoke_image_prompt(*prompt) : QString(), {},
                          scalar_settings(object, {u"prompt"_s})};
}

std::optional<GenerationData> read_fooocus(const std::vector<TextField>& fields)
{
    // PNG keeps the JSON in `parameters`, JPEG in the EXIF UserComment.
    for (const QString& key : {u"parameters"_s, u"UserComment"_s}) {
        const std::optional<json::Value> parameters = field_object(fields, key);
        if (!parameters || !parameters->as_object().contains("prompt")) {
            continue;
        }
        const json::Object& object = parameters->as_object();
        const QStringList skip{u"prompt"_s, u"negative_prompt"_s, u"full_prompt"_s, u"full_negative_prompt"_s};
        return GenerationData{u"Fooocus"_s, member_text(object, "prompt"), member_text(object, "negative_prompt"),
                              scalar_settings(object, skip)};
    }
    const QString scheme = field_text(fields, u"fooocus_scheme"_s).value_or(field_text(fields, u"MakerNote"_s).value_or(QString()));
    if (scheme.trimmed() != u"a1111"_s) {
        return std::nullopt;
    }
    const QString text = field_text(fields, u"parameters"_s).value_or(field_text(fields, u"UserComment"_s).value_or(QString()));
    std::optional<GenerationData> data = read_a1111(text);
    if (data) {
        data->tool = u"Fooocus"_s;
    }
    return data;
}

}  // namespace sorvane::metadata
