// The image metadata reader with arbitrary bytes. The first byte picks where
// the rest goes, so the tool layouts get fuzzed behind valid containers too:
// 'a' a PNG `parameters` text chunk, 'p' ComfyUI `prompt`, 'w' `workflow`,
// 'n' NovelAI `Comment`, 'i' `invokeai_metadata`, 's' `sd-metadata`,
// 'f' Fooocus `parameters` with its scheme, 'e' a JPEG EXIF block, 'u' a
// JPEG UserComment, 'x' a WebP XMP chunk; any other byte: the whole input is
// the file. Whatever the bytes, the reader ends, says Unreadable exactly for
// what is no PNG, JPEG, WebP, TIFF, GIF or BMP file, and gives data only
// with a known tool.
#include "fuzz_check.h"
#include "metadata/generation_data.h"
#include "metadata/image_text.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

#include <zlib.h>

using sorvane::fuzz::require;
namespace metadata = sorvane::metadata;

namespace {

QByteArray big_endian_32(quint32 value)
{
    return QByteArray{} + char(value >> 24) + char(value >> 16) + char(value >> 8) + char(value);
}

QByteArray little_endian_32(quint32 value)
{
    return QByteArray{} + char(value) + char(value >> 8) + char(value >> 16) + char(value >> 24);
}

QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray body = type + data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    return big_endian_32(quint32(data.size())) + body + big_endian_32(quint32(crc));
}

QByteArray png(const QList<QByteArray>& chunks)
{
    const QByteArray header = png_chunk("IHDR", QByteArray("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + header + chunks.join() + png_chunk("IEND", {});
}

QByteArray text(const char* key, const QByteArray& value)
{
    return png_chunk("tEXt", QByteArray(key) + '\0' + value);
}

// A TIFF block whose Exif IFD holds the bytes as a UserComment.
QByteArray exif_with_comment(const QByteArray& comment)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0\x69\x87\x04\0\x01\0\0\0\x1A\0\0\0\0\0\0\0", 18);
    tiff += QByteArray("\x01\0\x86\x92\x07\0", 6) + little_endian_32(quint32(comment.size())) +
        QByteArray("\x2C\0\0\0\0\0\0\0", 8);
    return tiff + comment;
}

QByteArray jpeg_exif(const QByteArray& tiff)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff.left(65000);
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) + payload + "\xFF\xD9";
}

QByteArray webp_xmp(const QByteArray& packet)
{
    QByteArray chunk = "XMP " + little_endian_32(quint32(packet.size())) + packet;
    if (packet.size() % 2 == 1) {
        chunk += '\0';
    }
    const QByteArray body = "WEBP" + chunk;
    return "RIFF" + little_endian_32(quint32(body.size())) + body;
}

QByteArray file_for(char mode, const QByteArray& rest)
{
    switch (mode) {
    case 'a':
        return png({text("parameters", rest)});
    case 'p':
        return png({text("prompt", rest)});
    case 'w':
        return png({text("workflow", rest)});
    case 'n':
        return png({text("Comment", rest)});
    case 'i':
        return png({text("invokeai_metadata", rest)});
    case 's':
        return png({text("sd-metadata", rest)});
    case 'f':
        return png({text("parameters", rest), text("fooocus_scheme", "fooocus")});
    case 'e':
        return jpeg_exif(rest);
    case 'u':
        return jpeg_exif(exif_with_comment(rest));
    case 'x':
        return webp_xmp(rest);
    default:
        return {};
    }
}

metadata::ReadResult read(const QByteArray& file)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return metadata::read_generation_data(buffer);
}

bool is_image(const QByteArray& file)
{
    return file.startsWith("\xFF\xD8") || file.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8)) ||
        (file.startsWith("RIFF") && file.mid(8, 4) == "WEBP" && file.size() >= 12) ||
        file.startsWith(QByteArray("II*\0", 4)) || file.startsWith(QByteArray("MM\0*", 4)) || file.startsWith("GI") ||
        file.startsWith("BM");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray file = input.isEmpty() ? QByteArray() : file_for(input[0], input.mid(1));
    if (file.isEmpty()) {
        file = input;
    }
    const metadata::ReadResult result = read(file);
    require((result.status == metadata::ReadStatus::Unreadable) == !is_image(file),
            "Unreadable does not match whether the bytes are an image");
    // An unreadable file says why; a file without data may say why (a text block
    // that could not be read); a file with data says nothing.
    require(result.status != metadata::ReadStatus::Unreadable || !result.message.isEmpty(),
            "an unreadable file without a message");
    require(result.status != metadata::ReadStatus::Ok || result.message.isEmpty(), "a message with the data");
    const QStringList tools{QStringLiteral("A1111"),   QStringLiteral("Forge"),   QStringLiteral("SD.Next"),
                            QStringLiteral("ComfyUI"), QStringLiteral("NovelAI"), QStringLiteral("InvokeAI"),
                            QStringLiteral("Fooocus")};
    require(result.status != metadata::ReadStatus::Ok || tools.contains(result.data.tool), "data without a known tool");
    require(result.status == metadata::ReadStatus::Ok || result.data == metadata::GenerationData{},
            "data for a file without generation data");
    require(read(file).data == result.data, "two reads of the same bytes differ");
    return 0;
}
