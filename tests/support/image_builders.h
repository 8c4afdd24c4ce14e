#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPair>
#include <QString>

#include <zlib.h>

// Image files with metadata blocks in the layouts the tools write: a real
// image from Qt's writers, with PNG chunks, JPEG segments or RIFF chunks
// put in by hand where Qt has no way to write them.
namespace image_builders {

using Texts = QList<QPair<QString, QString>>;

inline QByteArray big_endian_32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    }
    return bytes;
}

inline QByteArray little_endian_32(quint32 value)
{
    QByteArray bytes = big_endian_32(value);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

inline QByteArray written_image(const char* format, const Texts& texts = {})
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    for (const auto& [key, text] : texts) {
        writer.setText(key, text);
    }
    writer.write(image);
    return buffer.data();
}

// A PNG written by Qt with these text fields.
inline QByteArray png_with_texts(const Texts& texts)
{
    return written_image("png", texts);
}

// One PNG chunk: length, type, data, CRC of type and data.
inline QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray body = type + data;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    return big_endian_32(quint32(data.size())) + body + big_endian_32(quint32(crc));
}

// zlib data as PNG and zlib readers expect it (qCompress puts a length before it).
inline QByteArray zlib(const QByteArray& bytes)
{
    return qCompress(bytes).mid(4);
}

inline QByteArray text_chunk(const QByteArray& key, const QByteArray& text)
{
    return png_chunk("tEXt", key + '\0' + text);
}

inline QByteArray compressed_text_chunk(const QByteArray& key, const QByteArray& text)
{
    return png_chunk("zTXt", key + '\0' + '\0' + zlib(text));
}

inline QByteArray international_text_chunk(const QByteArray& key, const QByteArray& utf8, bool compressed)
{
    const QByteArray head = key + '\0' + char(compressed ? 1 : 0) + '\0' + "ja" + '\0' + '\0';
    return png_chunk("iTXt", head + (compressed ? zlib(utf8) : utf8));
}

// A PNG from Qt with the chunks put in right after its header chunk.
inline QByteArray png_with_chunks(const QList<QByteArray>& chunks)
{
    QByteArray png = written_image("png");
    const qsizetype after_header = 8 + 8 + 13 + 4;
    for (qsizetype i = chunks.size() - 1; i >= 0; --i) {
        png.insert(after_header, chunks[i]);
    }
    return png;
}

// A UserComment value: the 8-byte character code, then the text.
inline QByteArray user_comment(const QByteArray& code, const QByteArray& text)
{
    QByteArray value = code;
    value.resize(8, '\0');
    return value + text;
}

inline QByteArray utf16(const QString& text, bool big_endian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += big_endian ? QByteArray{} + high + low : QByteArray{} + low + high;
    }
    return bytes;
}

// A TIFF block: IFD0 points to an Exif IFD that holds the UserComment.
inline QByteArray exif_block(const QByteArray& comment, bool big_endian)
{
    const auto u16 = [big_endian](quint16 v) {
        return big_endian ? QByteArray{} + char(v >> 8) + char(v & 0xFF) : QByteArray{} + char(v & 0xFF) + char(v >> 8);
    };
    const auto u32 = [big_endian](quint32 v) { return big_endian ? big_endian_32(v) : little_endian_32(v); };
    QByteArray tiff = QByteArray(big_endian ? "MM" : "II") + u16(42) + u32(8);
    // IFD0 at 8: one entry, the Exif IFD pointer; next IFD none. The Exif IFD follows at 26.
    tiff += u16(1) + u16(0x8769) + u16(4) + u32(1) + u32(26) + u32(0);
    // Exif IFD at 26: UserComment, UNDEFINED, its value at 44.
    tiff += u16(1) + u16(0x9286) + u16(7) + u32(quint32(comment.size())) + u32(44) + u32(0);
    return tiff + comment;
}

// A JPEG from Qt with these segments (marker, length, payload) right after its start marker.
inline QByteArray jpeg_with_segments(const QList<QByteArray>& segments)
{
    QByteArray jpeg = written_image("jpeg");
    jpeg.insert(2, segments.join());
    return jpeg;
}

inline QByteArray jpeg_segment(uchar marker, const QByteArray& payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray{} + char(0xFF) + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

inline QByteArray exif_segment(const QByteArray& tiff)
{
    return jpeg_segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

inline QByteArray riff_chunk(const QByteArray& fourcc, const QByteArray& data)
{
    QByteArray chunk = fourcc + little_endian_32(quint32(data.size())) + data;
    if (data.size() % 2 == 1) {
        chunk += '\0';
    }
    return chunk;
}

// A WebP container: an extended-format header chunk and the given chunks.
inline QByteArray webp_with_chunks(const QList<QByteArray>& chunks)
{
    const QByteArray vp8x = riff_chunk("VP8X", QByteArray("\x08\0\0\0\x03\0\0\x03\0\0", 10));
    const QByteArray body = "WEBP" + vp8x + chunks.join();
    return "RIFF" + little_endian_32(quint32(body.size())) + body;
}

// A grey PNG of any size, written a row at a time: a picture far larger than
// memory allows to build as a QImage stays a small file (12,000 x 12,000 is
// about 150 KB).
inline QByteArray grey_png(quint32 width, quint32 height)
{
    QByteArray header = big_endian_32(width) + big_endian_32(height);
    header += QByteArray("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    QByteArray row(qsizetype(width) + 1, char(0x80));
    row[0] = 0;  // no filter
    QByteArray compressed;
    char buffer[65536];
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", compressed) +
        png_chunk("IEND", {});
}

}  // namespace image_builders
