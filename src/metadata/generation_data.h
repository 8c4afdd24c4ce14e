#pragma once

#include <QIODevice>
#include <QString>

#include <optional>

// The prompt that made an image, read from the data the generating tool
// embedded in the file: A1111 / Forge / SD.Next, ComfyUI, NovelAI, InvokeAI
// and Fooocus layouts in PNG text chunks, JPEG and WebP EXIF, and XMP.
namespace sorvane::metadata {

struct GenerationData {
    QString tool;  // "A1111", "Forge", "SD.Next", "ComfyUI", "NovelAI", "InvokeAI", "Fooocus"
    QString prompt;
    QString negative;
    QString settings;  // the tool's settings as one line of "Key: value" pairs

    friend bool operator==(const GenerationData&, const GenerationData&) = default;
};

enum class ReadStatus {
    Ok,  // a known layout was found; `data` holds it
    // A readable image without generation data of a known tool. `message`
    // says why when text blocks that may have held it could not be read
    // (larger than MAX_BLOCK_BYTES, damaged, cut short); it is empty otherwise.
    NoData,
    Unreadable,  // the file cannot be opened or is no PNG, JPEG, WebP, GIF, BMP or TIFF image; `message` says why
};

struct ReadResult {
    ReadStatus status = ReadStatus::NoData;
    GenerationData data;
    QString message;
};

// Reads the generation data of the image file at `path`. Only the metadata
// parts of the file are read; what is read and inflated is capped, so a
// damaged or hostile file costs bounded time and memory.
ReadResult read_generation_data(const QString& path);

// The same for an image held by an open device (a file, a buffer).
ReadResult read_generation_data(QIODevice& device);

// Generation data copied as text from a web UI or an image site, read by the
// same layouts as an image's fields: A1111 / Forge text (prompt lines, the
// lines from "Negative prompt:", the settings line), the JSON object of
// NovelAI, InvokeAI or Fooocus, or a ComfyUI graph. A copy without its
// settings line still counts when it has a "Negative prompt:" line; its tool
// and settings are empty then. nullopt when the text is none of these.
std::optional<GenerationData> read_generation_text(const QString& text);

}  // namespace sorvane::metadata
