// Reading the one-field layouts: A1111 parameters text and the JSON objects
// of NovelAI, InvokeAI and Fooocus.
#include "metadata/tool_parsers.h"

#include "library/json_io.h"

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

// Turns the text fields that image-generation tools leave in a file into GenerationData: a tool
// name, a prompt, a negative prompt and one settings line. A1111 text is split into prompt lines
// and a last settings line, which settings_pairs cuts into key/value pairs with read_value and
// next_of; the text is accepted only when that line has at least three pairs, one of them Steps.
// The JSON readers find a field with field_text, parse it with field_object, take the prompt
// members by key and fold every other scalar member into a settings line through scalar_settings
// and setting_value. read_fooocus tries its JSON form first, then falls back to read_a1111 and
// relabels the result.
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
    // A missing key and a non-string member both give an empty string, so callers cannot tell an
    // absent prompt from an empty one.
    return value != nullptr && value->is_string() ? qtext(value->as_string()) : QString();
}

// A value holding a comma is quoted the way A1111 quotes it.
QString setting_value(const QString& value)
{
    // A value with neither a comma nor a double quote stays bare; with either, it is wrapped in
    // quotes, so a, b becomes "a, b", which read_value reads back as a, b.
    if (!value.contains(u',') && !value.contains(u'"')) {
        return value;
    }
    QString quoted = value;
    // Backslashes are doubled before quotes are escaped; in the other order the backslash added
    // before each quote would be doubled too. Example: say "hi" becomes "say \"hi\"".
    quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return u'"' + quoted + u'"';
}

// The position of the first of `stops` at or after `at`, or the line's size.
qsizetype next_of(const QString& line, qsizetype at, QStringView stops)
{
    // With no stop character left, the result is line.size(), which callers treat as not found.
    while (at < line.size() && !stops.contains(line[at])) {
        ++at;
    }
    return at;
}

// A key as A1111 writes them: a word character, then word characters,
// spaces, '-' or '/'.
bool is_setting_key(const QString& key)
{
    const auto word = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    // Needs at least two characters, so one letter before a colon in prose is not taken as a key;
    // an empty key fails the same test. Example: CFG scale and Model hash pass, a fails.
    return key.size() >= 2 && word(key[0]) &&
        std::all_of(key.begin(), key.end(), [&](QChar c) { return word(c) || c == u' ' || c == u'-' || c == u'/'; });
}

// A quoted value up to its closing quote (backslash escapes a character), or
// a plain one up to the next comma; `at` moves past the comma that ends it.
// One pass over the line, so a long line costs linear time.
QString read_value(const QString& line, qsizetype& at)
{
    // Only a value opening with a quote takes the quoted path. If no closing quote follows, it
    // falls through to the plain reading below, which keeps the opening quote and stops at the
    // first comma.
    if (at < line.size() && line[at] == u'"') {
        QString value;
        for (qsizetype i = at + 1; i < line.size(); ++i) {
            // A backslash at the very end of the line has nothing to escape, so the else branch
            // keeps it as a plain character.
            if (line[i] == u'\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == u'"') {
                // Text between the closing quote and the next comma is dropped. at lands one past
                // that comma, or one past the end when no comma follows.
                at = next_of(line, i + 1, u","_s) + 1;
                return value;
            } else {
                value += line[i];
            }
        }
    }
    const qsizetype comma = next_of(line, at, u","_s);
    const QString value = line.mid(at, comma - at).trimmed();
    // at can become line.size() + 1 here; the caller's test at < line.size() then ends the scan.
    at = comma + 1;
    return value;
}

QString a1111_tool(const QList<Setting>& settings)
{
    for (const auto& [key, value] : settings) {
        // The first matching setting decides the tool; with no match the result is A1111.
        if (key == u"App"_s && value.contains(u"SD.Next"_s)) {
            return u"SD.Next"_s;
        }
        // A Forge version reads like f2.0.1: an f followed by a digit.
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
    // Avoids a leading newline when the first line is joined onto an empty text.
    return text.isEmpty() ? line : text + u'\n' + line;
}

// The older InvokeAI prompt: text, or a list of {prompt, weight}.
QString invoke_image_prompt(const json::Value& prompt)
{
    if (prompt.is_string()) {
        return qtext(prompt.as_string());
    }
    QStringList parts;
    // Any non-string prompt is read as an array of objects. Entries without a string prompt member
    // are skipped, and weights are ignored.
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
    QList<Setting> settings;
    qsizetype at = 0;
    while (at < line.size()) {
        // Looks for the next colon or comma. A comma found first means the piece has no key.
        const qsizetype colon = next_of(line, at, u":,"_s);
        // No colon is left, so trailing text without a key ends the scan.
        if (colon == line.size()) {
            break;
        }
        if (line[colon] == u',') {  // a piece without a key
            at = colon + 1;
            continue;
        }
        // Example: in Steps: 20, Sampler: Euler a, the first key is Steps and read_value returns
        // 20. at then rests on the space before Sampler, which the next trim removes.
        const QString key = line.mid(at, colon - at).trimmed();
        at = colon + 1;
        while (at < line.size() && line[at].isSpace()) {
            ++at;
        }
        const QString value = read_value(line, at);
        // A pair whose key fails is_setting_key is still consumed, so a colon in prose does not
        // stop the scan of the pairs after it.
        if (is_setting_key(key)) {
            settings.append({key, value});
        }
    }
    return settings;
}

std::optional<GenerationData> read_a1111(const QString& parameters)
{
    // split always returns at least one element, so takeLast is safe even for empty text.
    QStringList lines = parameters.trimmed().split(u'\n');
    const QString last = lines.takeLast();
    const QList<Setting> settings = settings_pairs(last);
    // Rejects ordinary prompts that contain colons. Example: style: anime, mood: calm gives two
    // pairs and no Steps, so it returns nullopt.
    if (settings.size() < 3 || !has_steps(settings)) {
        return std::nullopt;
    }
    // The settings are kept as the trimmed last line itself, not rebuilt from the pairs.
    GenerationData data{a1111_tool(settings), {}, {}, last.trimmed()};
    bool negative = false;
    for (QString line : std::as_const(lines)) {
        line = line.trimmed();
        // Once the marker line is seen, it and every later line go to the negative prompt. mid(16)
        // drops the 16-character marker.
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
        // The first match wins; later fields with the same key are ignored.
        if (field.key == key) {
            return field.text;
        }
    }
    return std::nullopt;
}

std::optional<json::Value> field_object(const std::vector<TextField>& fields, const QString& key)
{
    const std::optional<QString> text = field_text(fields, key);
    // Text that does not start with a brace is rejected before parsing, so plain A1111 text in the
    // same field never reaches the JSON parser.
    if (!text || !text->trimmed().startsWith(u'{')) {
        return std::nullopt;
    }
    // Parse errors and valid JSON that is not an object both end in nullopt.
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
    // Members follow the object's own iteration order. Arrays, objects and null are left out
    // because scalar_text gives nullopt for them.
    for (const auto& [key, value] : object) {
        const QString name = qtext(key);
        if (skip.contains(name)) {
            continue;
        }
        if (const std::optional<QString> text = scalar_text(value)) {
            // Example: a string member sampler holding a, b becomes sampler: "a, b".
            parts << name + u": "_s + setting_value(*text);
        }
    }
    return parts.join(u", "_s);
}

std::optional<GenerationData> read_novelai(const std::vector<TextField>& fields)
{
    const std::optional<json::Value> comment = field_object(fields, u"Comment"_s);
    // A Comment object without a prompt member is not read as NovelAI's.
    if (!comment || !comment->as_object().contains("prompt")) {
        return std::nullopt;
    }
    const json::Object& object = comment->as_object();
    // uc fills the negative slot. Both prompt and uc are kept out of the settings line.
    return GenerationData{u"NovelAI"_s, member_text(object, "prompt"), member_text(object, "uc"),
                          scalar_settings(object, {u"prompt"_s, u"uc"_s})};
}

std::optional<GenerationData> read_invokeai(const std::vector<TextField>& fields)
{
    // When invokeai_metadata is present it wins, and sd-metadata is not looked at.
    if (const std::optional<json::Value> metadata = field_object(fields, u"invokeai_metadata"_s)) {
        const json::Object& object = metadata->as_object();
        QString settings = scalar_settings(object, {u"positive_prompt"_s, u"negative_prompt"_s});
        if (const json::Value* model = object.find("model"); model != nullptr && model->is_object()) {
            const QString name = member_text(model->as_object(), "name");
            // model is an object, so scalar_settings skipped it; its name is put in front of the
            // other settings. The newline join_line inserts is turned into the list separator on
            // the next line.
            settings = name.isEmpty() ? settings : join_line(u"model: "_s + setting_value(name), settings);
            settings.replace(u'\n', u", "_s);
        }
        return GenerationData{u"InvokeAI"_s, member_text(object, "positive_prompt"),
                              member_text(object, "negative_prompt"), settings};
    }
    const std::optional<json::Value> legacy = field_object(fields, u"sd-metadata"_s);
    // A missing sd-metadata field, or one without an image object, ends in nullopt.
    const json::Value* image = legacy ? legacy->as_object().find("image") : nullptr;
    if (image == nullptr || !image->is_object()) {
        return std::nullopt;
    }
    const json::Object& object = image->as_object();
    const json::Value* prompt = object.find("prompt");
    // This older layout yields no negative prompt, and only prompt is left out of the settings.
    return GenerationData{u"InvokeAI"_s,
                          prompt != nullptr ? invoke_image_prompt(*prompt) : QString(),
                          {},
                          scalar_settings(object, {u"prompt"_s})};
}

std::optional<GenerationData> read_fooocus(const std::vector<TextField>& fields)
{
    // PNG keeps the JSON in `parameters`, JPEG in the EXIF UserComment.
    for (const QString& key : {u"parameters"_s, u"UserComment"_s}) {
        // The first of the two keys holding a JSON object with a prompt member wins.
        const std::optional<json::Value> parameters = field_object(fields, key);
        if (!parameters || !parameters->as_object().contains("prompt")) {
            continue;
        }
        const json::Object& object = parameters->as_object();
        // The full_ variants are kept out of the settings along with the plain prompts.
        const QStringList skip{u"prompt"_s, u"negative_prompt"_s, u"full_prompt"_s, u"full_negative_prompt"_s};
        return GenerationData{u"Fooocus"_s, member_text(object, "prompt"), member_text(object, "negative_prompt"),
                              scalar_settings(object, skip)};
    }
    // fooocus_scheme is preferred over MakerNote. With neither, the scheme is empty and the
    // function returns nullopt.
    const QString scheme =
        field_text(fields, u"fooocus_scheme"_s).value_or(field_text(fields, u"MakerNote"_s).value_or(QString()));
    if (scheme.trimmed() != u"a1111"_s) {
        return std::nullopt;
    }
    // The text is looked up in the same order: parameters first, then UserComment. An empty text
    // gives no settings pairs, so read_a1111 returns nullopt.
    const QString text =
        field_text(fields, u"parameters"_s).value_or(field_text(fields, u"UserComment"_s).value_or(QString()));
    std::optional<GenerationData> data = read_a1111(text);
    if (data) {
        // read_a1111 names the tool from the settings; here that name is replaced with Fooocus.
        data->tool = u"Fooocus"_s;
    }
    return data;
}

}  // namespace sorvane::metadata
