#pragma once

#include "library/json_value.h"
#include "metadata/generation_data.h"
#include "metadata/image_text.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The layouts of the tools that keep their data as text or as a JSON object
// in one field: A1111 / Forge / SD.Next, NovelAI, InvokeAI and Fooocus.
namespace sorvane::metadata {

using Setting = std::pair<QString, QString>;

// The "Key: value" pairs of an A1111 settings line; a quoted value keeps its
// commas and loses its quotes.
QList<Setting> settings_pairs(const QString& line);

// A1111 `parameters`: the prompt lines, the lines from the one starting
// "Negative prompt:", and the last line when it holds at least three
// settings among them Steps. Without such a line the text is not A1111's.
std::optional<GenerationData> read_a1111(const QString& parameters);

// The text of the first field with this key, or nullopt.
std::optional<QString> field_text(const std::vector<TextField>& fields, const QString& key);

// The field text as a JSON object, or nullopt when absent or not one.
std::optional<json::Value> field_object(const std::vector<TextField>& fields, const QString& key);

// NovelAI: `Comment` JSON with prompt, uc and the settings.
std::optional<GenerationData> read_novelai(const std::vector<TextField>& fields);

// InvokeAI: `invokeai_metadata` (positive_prompt, negative_prompt) or the
// older `sd-metadata` (image.prompt as text or a list of weighted prompts).
std::optional<GenerationData> read_invokeai(const std::vector<TextField>& fields);

// Fooocus: `parameters` as JSON (prompt, negative_prompt), or A1111 text
// with `fooocus_scheme` (a MakerNote in JPEG) naming the a1111 scheme.
std::optional<GenerationData> read_fooocus(const std::vector<TextField>& fields);

// "key: value, key: value" of the scalar members of an object, leaving out `skip`.
QString scalar_settings(const json::Object& object, const QStringList& skip);

}  // namespace sorvane::metadata
