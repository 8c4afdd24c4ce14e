#pragma once

#include <QIODevice>
#include <QString>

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

}  // namespace sorvane::metadata
