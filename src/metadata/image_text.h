#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The text fields an image file carries, in file order: PNG tEXt, zTXt and
// iTXt chunks (keyword → text), EXIF strings and the UserComment of JPEG,
// WebP and PNG eXIf, and the known properties of an XMP packet.
namespace sorvane::metadata {

struct TextField {
    QString key;
    QString text;
};

// Largest text chunk, EXIF or XMP block that is read, and the largest text
// a compressed chunk may inflate to; larger ones are skipped.
inline constexpr qint64 MAX_BLOCK_BYTES = 16 * 1024 * 1024;
// Largest sum of all field texts of one file (in bytes of UTF-16); reading stops there.
inline constexpr qint64 MAX_TOTAL_BYTES = 64 * 1024 * 1024;
// Most fields read from one file; reading stops there.
inline constexpr std::size_t MAX_FIELDS = 10000;
// A file is read from its start in one piece of up to this many bytes: a
// small image whole, or the blocks at the start of a large one, where the
// metadata usually is. Blocks beyond it are read where they are.
inline constexpr qint64 HEAD_READ_BYTES = 64 * 1024;

// The fields of a PNG, JPEG, WebP or TIFF image (none for GIF and BMP,
// which have no place for them), or nullopt when the device holds no image
// of these kinds. Damaged parts (truncated or oversized blocks, bad CRCs,
// broken compression, text that is not valid UTF-8 where UTF-8 is required)
// are skipped; reading stops at the first block that runs past the end.
// Each text block skipped so adds a sentence saying why to `problems`.
std::optional<std::vector<TextField>> read_text_fields(QIODevice& device, QStringList* problems = nullptr);

// Inflates zlib data to at most `cap` bytes; nullopt when the data is broken
// or inflates to more (`too_large`, when given, tells which).
std::optional<QByteArray> inflate_capped(QByteArrayView compressed, qint64 cap, bool* too_large = nullptr);

// The bytes from `from` on (at most `length` of them, all for -1), clipped
// to the view: empty when `from` lies beyond it.
QByteArrayView part(QByteArrayView bytes, qsizetype from, qsizetype length = -1);

// UTF-8 text when the bytes are valid UTF-8, nullopt otherwise.
std::optional<QString> strict_utf8(QByteArrayView bytes);

}  // namespace sorvane::metadata
