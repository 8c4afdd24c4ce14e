// Walking the blocks of PNG, JPEG and WebP files to their text fields. Only
// metadata blocks are read; image data is skipped.
#include "metadata/image_text.h"

#include "metadata/exif_text.h"
#include "shell/i18n.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

#include <zlib.h>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

// Reads exact amounts from a device, skipping what is not needed. On a
// device that can seek, the first HEAD_READ_BYTES come in one read and the
// blocks inside them are taken from memory; past them a block is read from
// the device where it is, so skipping image data costs no system call.
class BlockReader {
public:
    // The size is asked once: a file's size() is a system call each time.
    explicit BlockReader(QIODevice& device)
        : device_(device), sequential_(device.isSequential()), size_(sequential_ ? 0 : device.size()),
          start_(sequential_ ? 0 : device.pos()), pos_(start_)
    {
        if (!sequential_ && size_ > start_) {
            head_ = device_.read(std::min(HEAD_READ_BYTES, size_ - start_));
        }
    }

    // `n` bytes into `out`; false when the device ends first or `n` is
    // negative or larger than what is left.
    bool read(qint64 n, QByteArray& out)
    {
        if (n < 0) {
            return false;
        }
        if (sequential_) {
            out = device_.read(n);
            return out.size() == n;
        }
        if (n > size_ - pos_) {
            return false;
        }
        const qint64 in_head = pos_ - start_;
        if (in_head + n <= head_.size()) {
            out = head_.mid(in_head, n);
        } else {
            if (device_.pos() != pos_ && !device_.seek(pos_)) {
                return false;
            }
            out = device_.read(n);
        }
        pos_ += out.size();
        return out.size() == n;
    }

    // Up to `n` bytes, fewer where the device ends.
    QByteArray read_at_most(qint64 n)
    {
        if (sequential_) {
            return device_.read(n);
        }
        QByteArray out;
        read(std::clamp<qint64>(size_ - pos_, 0, n), out);
        return out;
    }

    bool skip(qint64 n)
    {
        if (n < 0) {
            return false;
        }
        if (!sequential_) {
            if (n > size_ - pos_) {
                return false;
            }
            pos_ += n;
            return true;
        }
        return device_.skip(n) == n;
    }

private:
    QIODevice& device_;
    bool sequential_;
    qint64 size_;
    qint64 start_;       // where the device stood when reading began
    qint64 pos_;         // where the next read starts, on a device that can seek
    QByteArray head_;    // the bytes from start_ on, read at once
};

quint32 big_endian_32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint32 little_endian_32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[3]) << 24) | (quint32(u[2]) << 16) | (quint32(u[1]) << 8) | quint32(u[0]);
}

// Counts what the fields hold as they are added, so that a file of many
// small blocks stops at the caps without going over the list again each time.
class FieldBudget {
public:
    bool spent(const std::vector<TextField>& fields)
    {
        for (; counted_ < fields.size(); ++counted_) {
            total_ += fields[counted_].text.size() * 2;
        }
        return total_ >= MAX_TOTAL_BYTES || fields.size() >= MAX_FIELDS;
    }

private:
    std::size_t counted_ = 0;
    qint64 total_ = 0;
};

// The sentences saying why text blocks were skipped, each said once; a
// reader that was given no list says nothing.
class Problems {
public:
    explicit Problems(QStringList* list) : list_(list) { }

    void too_large(const QString& key)
    {
        add(t(u"テキストブロック「{key}」が {limit} MiB を超えているため読みませんでした"_s, values(key)));
    }
    void inflate_failed(const QString& key, bool too_large)
    {
        add(too_large
                ? t(u"テキストブロック「{key}」は展開すると {limit} MiB を超えるため読みませんでした"_s, values(key))
                : t(u"テキストブロック「{key}」の圧縮データが壊れています"_s, values(key)));
    }
    void damaged(const QString& key)
    {
        add(t(u"テキストブロック「{key}」が壊れています（チェックサムが合いません）"_s, values(key)));
    }
    void not_utf8(const QString& key) { add(t(u"テキストブロック「{key}」が UTF-8 として読めません"_s, values(key))); }
    void cut_short(const QString& key)
    {
        add(t(u"テキストブロック「{key}」の途中でファイルが終わっています"_s, values(key)));
    }

private:
    static TValues values(const QString& key)
    {
        return {{u"key"_s, key}, {u"limit"_s, MAX_BLOCK_BYTES / (1024 * 1024)}};
    }
    void add(const QString& sentence)
    {
        if (list_ != nullptr && !list_->contains(sentence)) {
            *list_ << sentence;
        }
    }

    QStringList* list_;
};

// Longest keyword of a PNG text chunk, by the format.
constexpr qsizetype MAX_KEYWORD = 79;

// The keyword a text chunk starts with (up to its NUL), or the chunk's type
// when none can be read: what a sentence about the chunk names.
QString keyword_of(const QByteArray& data, const QByteArray& type)
{
    const qsizetype zero = data.indexOf('\0');
    const QByteArray keyword = data.left(zero < 0 ? std::min(data.size(), MAX_KEYWORD) : zero);
    return keyword.isEmpty() ? QString::fromLatin1(type).trimmed() : QString::fromLatin1(keyword);
}

// A tEXt text is Latin-1 by the format, but some writers put UTF-8 there;
// valid UTF-8 is taken as such.
QString latin1_or_utf8(QByteArrayView bytes)
{
    if (std::optional<QString> text = strict_utf8(bytes)) {
        return *text;
    }
    return QString::fromLatin1(bytes);
}

// keyword\0text
std::optional<TextField> text_chunk(const QByteArray& data)
{
    const qsizetype zero = data.indexOf('\0');
    if (zero <= 0) {
        return std::nullopt;
    }
    return TextField{QString::fromLatin1(data.left(zero)), latin1_or_utf8(part(data, zero + 1))};
}

// keyword\0 method compressed-text
std::optional<TextField> compressed_text_chunk(const QByteArray& data, Problems& problems)
{
    const qsizetype zero = data.indexOf('\0');
    if (zero <= 0 || zero + 2 > data.size() || data[zero + 1] != 0) {
        return std::nullopt;
    }
    bool too_large = false;
    const std::optional<QByteArray> text = inflate_capped(part(data, zero + 2), MAX_BLOCK_BYTES, &too_large);
    if (!text) {
        problems.inflate_failed(QString::fromLatin1(data.left(zero)), too_large);
        return std::nullopt;
    }
    return TextField{QString::fromLatin1(data.left(zero)), latin1_or_utf8(*text)};
}

// keyword\0 flag method language\0 translated-keyword\0 text (UTF-8)
std::optional<TextField> international_text_chunk(const QByteArray& data, Problems& problems)
{
    const qsizetype zero = data.indexOf('\0');
    if (zero <= 0 || zero + 3 > data.size()) {
        return std::nullopt;
    }
    const bool compressed = data[zero + 1] != 0;
    const qsizetype language_end = data.indexOf('\0', zero + 3);
    const qsizetype translated_end = language_end < 0 ? -1 : data.indexOf('\0', language_end + 1);
    if (translated_end < 0 || (compressed && data[zero + 2] != 0)) {
        return std::nullopt;
    }
    const QString key = QString::fromLatin1(data.left(zero));
    const QByteArrayView body = part(data, translated_end + 1);
    bool too_large = false;
    const std::optional<QByteArray> bytes =
        compressed ? inflate_capped(body, MAX_BLOCK_BYTES, &too_large) : body.toByteArray();
    if (!bytes) {
        problems.inflate_failed(key, too_large);
        return std::nullopt;
    }
    const std::optional<QString> text = strict_utf8(*bytes);
    if (!text) {
        problems.not_utf8(key);
        return std::nullopt;
    }
    return TextField{key, *text};
}

bool crc_matches(const QByteArray& type, const QByteArray& data, const QByteArray& crc)
{
    uLong sum = crc32(0L, reinterpret_cast<const Bytef*>(type.constData()), 4);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    return quint32(sum) == big_endian_32(crc.constData());
}

void append_png_chunk(const QByteArray& type, const QByteArray& data, std::vector<TextField>& fields,
                      Problems& problems)
{
    std::optional<TextField> field;
    if (type == "tEXt") {
        field = text_chunk(data);
    } else if (type == "zTXt") {
        field = compressed_text_chunk(data, problems);
    } else if (type == "iTXt") {
        field = international_text_chunk(data, problems);
    } else if (type == "eXIf") {
        append_exif_fields(data, fields);
    }
    if (field) {
        fields.push_back(std::move(*field));
    }
}

bool is_png_metadata(const QByteArray& type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "eXIf";
}

std::vector<TextField> png_fields(BlockReader& reader, Problems& problems)
{
    std::vector<TextField> fields;
    FieldBudget budget;
    QByteArray header;
    while (!budget.spent(fields) && reader.read(8, header)) {
        const qint64 length = big_endian_32(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (type == "IEND") {
            break;
        }
        if (!is_png_metadata(type)) {
            if (!reader.skip(length + 4)) {
                break;
            }
            continue;
        }
        if (length > MAX_BLOCK_BYTES) {
            // Only the keyword is read, to say which block was left out.
            const QByteArray start = reader.read_at_most(MAX_KEYWORD + 1);
            problems.too_large(keyword_of(start, type));
            if (!reader.skip(length - start.size() + 4)) {
                break;
            }
            continue;
        }
        QByteArray data;
        QByteArray crc;
        if (!reader.read(length, data) || !reader.read(4, crc)) {
            problems.cut_short(keyword_of(data.isEmpty() ? reader.read_at_most(MAX_KEYWORD + 1) : data, type));
            break;
        }
        if (crc_matches(type, data, crc)) {
            append_png_chunk(type, data, fields, problems);
        } else {
            problems.damaged(keyword_of(data, type));
        }
    }
    return fields;
}

// A JPEG APP1 segment: EXIF or an XMP packet.
void append_app1(const QByteArray& payload, std::vector<TextField>& fields)
{
    static const QByteArray exif("Exif\0\0", 6);
    static const QByteArray xmp("http://ns.adobe.com/xap/1.0/\0", 29);
    if (payload.startsWith(exif)) {
        append_exif_fields(part(payload, exif.size()), fields);
    } else if (payload.startsWith(xmp)) {
        append_xmp_fields(part(payload, xmp.size()), fields);
    }
}

// Segments up to the start of the image data; metadata lives before it.
std::vector<TextField> jpeg_fields(BlockReader& reader)
{
    std::vector<TextField> fields;
    FieldBudget budget;
    QByteArray marker;
    while (!budget.spent(fields) && reader.read(2, marker) && uchar(marker[0]) == 0xFF) {
        const uchar kind = uchar(marker[1]);
        if (kind == 0xD9 || kind == 0xDA) {
            break;
        }
        if (kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7) || kind == 0xFF) {
            continue;
        }
        QByteArray length_bytes;
        if (!reader.read(2, length_bytes)) {
            break;
        }
        const qint64 length = ((static_cast<qint64>(uchar(length_bytes[0])) << 8) | uchar(length_bytes[1])) - 2;
        QByteArray payload;
        if (kind != 0xE1) {
            if (!reader.skip(length)) {
                break;
            }
        } else if (reader.read(length, payload)) {
            append_app1(payload, fields);
        } else {
            break;
        }
    }
    return fields;
}

// RIFF chunks of a WebP file: EXIF and XMP.
std::vector<TextField> webp_fields(BlockReader& reader, Problems& problems)
{
    std::vector<TextField> fields;
    FieldBudget budget;
    QByteArray header;
    while (!budget.spent(fields) && reader.read(8, header)) {
        const QByteArray type = header.left(4);
        const qint64 length = little_endian_32(header.constData() + 4);
        const qint64 padded = length + (length & 1);
        const bool metadata = type == "EXIF" || type == "XMP ";
        QByteArray data;
        if (!metadata || length > MAX_BLOCK_BYTES) {
            if (metadata) {
                problems.too_large(QString::fromLatin1(type).trimmed());
            }
            if (!reader.skip(padded)) {
                break;
            }
            continue;
        }
        if (!reader.read(length, data) || !reader.skip(padded - length)) {
            // The last chunk may lack its padding byte; keep what it holds.
            if (data.size() != length) {
                problems.cut_short(QString::fromLatin1(type).trimmed());
                break;
            }
        }
        if (type == "EXIF") {
            const bool marked = data.startsWith(QByteArray("Exif\0\0", 6));
            append_exif_fields(part(data, marked ? 6 : 0), fields);
        } else {
            append_xmp_fields(data, fields);
        }
    }
    return fields;
}

// A TIFF file is itself an EXIF-style block: its IFDs hold the same tags.
// Only its first MAX_BLOCK_BYTES are read; offsets beyond are ignored.
std::optional<std::vector<TextField>> tiff_fields(const QByteArray& start, BlockReader& reader)
{
    QByteArray magic;
    if (!reader.read(2, magic) || (start == "II" ? magic != QByteArray("*\0", 2) : magic != QByteArray("\0*", 2))) {
        return std::nullopt;
    }
    const QByteArray block = start + magic + reader.read_at_most(MAX_BLOCK_BYTES - 4);
    std::vector<TextField> fields;
    append_exif_fields(block, fields);
    return fields;
}

}  // namespace

QByteArrayView part(QByteArrayView bytes, qsizetype from, qsizetype length)
{
    if (from < 0 || from >= bytes.size()) {
        return {};
    }
    const qsizetype left = bytes.size() - from;
    return bytes.sliced(from, length < 0 || length > left ? left : length);
}

std::optional<QString> strict_utf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QByteArray> inflate_capped(QByteArrayView compressed, qint64 cap, bool* too_large)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray out;
    std::array<char, 65536> buffer{};
    int status = Z_OK;
    while (status == Z_OK && out.size() <= cap) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    if (too_large != nullptr) {
        *too_large = out.size() > cap;
    }
    if (status != Z_STREAM_END || out.size() > cap) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<TextField>> read_text_fields(QIODevice& device, QStringList* problems_out)
{
    Problems problems(problems_out);
    BlockReader reader(device);
    QByteArray start;
    if (!reader.read(2, start)) {
        return std::nullopt;
    }
    if (start == "\xFF\xD8") {
        return jpeg_fields(reader);
    }
    QByteArray rest;
    if (start == "\x89P" && reader.read(6, rest) && rest == "NG\r\n\x1A\n") {
        return png_fields(reader, problems);
    }
    if (start == "RI" && reader.read(10, rest) && rest.startsWith("FF") && rest.mid(6) == "WEBP") {
        return webp_fields(reader, problems);
    }
    if (start == "II" || start == "MM") {
        return tiff_fields(start, reader);
    }
    // Images that carry no text fields of their own.
    if (start == "GI" || start == "BM") {
        return std::vector<TextField>{};
    }
    return std::nullopt;
}

}  // namespace sorvane::metadata
