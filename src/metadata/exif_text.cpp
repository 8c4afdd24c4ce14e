// EXIF (a TIFF structure) and XMP (RDF/XML) to text fields.
#include "metadata/exif_text.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::metadata {

namespace {

// Tag numbers that are read. TAG_EXIF_IFD's value is the offset of the EXIF sub-IFD, not text.
constexpr quint16 TAG_IMAGE_DESCRIPTION = 0x010E;
constexpr quint16 TAG_MAKE = 0x010F;
constexpr quint16 TAG_MODEL = 0x0110;
constexpr quint16 TAG_SOFTWARE = 0x0131;
constexpr quint16 TAG_EXIF_IFD = 0x8769;
constexpr quint16 TAG_USER_COMMENT = 0x9286;
constexpr quint16 TAG_MAKER_NOTE = 0x927C;
// An IFD with more entries than this is taken as damaged.
constexpr quint32 MAX_IFD_ENTRIES = 1000;

// Reads numbers of the block's byte order, refusing offsets outside it.
class Tiff {
public:
    explicit Tiff(QByteArrayView block) : block_(block) { }

    // The 8-byte header is II (little endian) or MM (big endian), then 42 in that order. The
    // caller reads the first IFD offset at byte 4.
    bool open()
    {
        if (block_.size() < 8 || (block_.first(2) != "II" && block_.first(2) != "MM")) {
            return false;
        }
        // This is set before u16(2) is read, because u16 uses this byte order.
        big_endian_ = block_.first(2) == "MM";
        return u16(2) == 42;
    }
    bool big_endian() const { return big_endian_; }
    bool fits(qint64 offset, qint64 length) const
    {
        // Written as length <= size - offset so the sum cannot overflow. For example, size 10 fits
        // offset 6 with length 4, but not with length 5.
        return offset >= 0 && length >= 0 && offset <= block_.size() && length <= block_.size() - offset;
    }
    quint16 u16(qint64 at) const { return quint16(number(at, 2)); }
    quint32 u32(qint64 at) const { return quint32(number(at, 4)); }
    QByteArrayView bytes(qint64 at, qint64 length) const { return part(block_, at, length); }

private:
    quint64 number(qint64 at, int width) const
    {
        // Reads outside the block give 0 rather than failing, so a cut block reads as zeros.
        if (!fits(at, width)) {
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            // Builds the value from the most significant byte down. Big endian takes the bytes in
            // order and little endian from the last. For example, II bytes 2A 00 give 42.
            const quint64 byte = uchar(block_[at + (big_endian_ ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    QByteArrayView block_;
    bool big_endian_ = false;
};

struct Entry {
    quint16 tag;
    QByteArrayView value;
};

qint64 type_size(quint16 type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
        return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
        return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default:
        // Unknown types give length 0, so ifd_entries drops their entries.
        return 0;
    }
}

// The entries of the IFD at `offset` whose values lie inside the block.
std::vector<Entry> ifd_entries(const Tiff& tiff, qint64 offset)
{
    std::vector<Entry> entries;
    // After the 2-byte count, each entry takes 12 bytes: tag, type, count, then the value itself
    // or its offset.
    const quint32 count = tiff.u16(offset);
    if (!tiff.fits(offset + 2, qint64(count) * 12) || count > MAX_IFD_ENTRIES) {
        return entries;
    }
    for (quint32 i = 0; i < count; ++i) {
        const qint64 at = offset + 2 + qint64(i) * 12;
        // Length is type size times count. A quint32 count times at most 8 cannot overflow qint64.
        const qint64 length = type_size(tiff.u16(at + 2)) * qint64(tiff.u32(at + 4));
        // Values of 4 bytes or fewer sit in the entry's last field. For example, 3 ASCII bytes sit
        // at at + 8. Longer values lie at the offset stored there.
        const qint64 value_at = length <= 4 ? at + 8 : qint64(tiff.u32(at + 8));
        // Entries with zero length or with values outside the block are left out, not returned
        // empty.
        if (length > 0 && tiff.fits(value_at, length)) {
            entries.push_back({tiff.u16(at), tiff.bytes(value_at, length)});
        }
    }
    return entries;
}

QByteArrayView without_trailing_zeros(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && bytes.back() == '\0') {
        bytes.chop(1);
    }
    return bytes;
}

QString byte_text(QByteArrayView bytes)
{
    // Trailing NULs of C strings are dropped first. Text that strict_utf8 rejects is read as
    // Latin-1.
    bytes = without_trailing_zeros(bytes);
    if (std::optional<QString> text = strict_utf8(bytes)) {
        return *text;
    }
    return QString::fromLatin1(bytes);
}

// Which byte order UTF-16 text has: a byte-order mark says so; otherwise the
// zero bytes of Latin characters sit first in big endian; else the file's order.
bool utf16_big_endian(QByteArrayView text, bool big_endian_file)
{
    if (text.size() >= 2 && uchar(text[0]) == 0xFE && uchar(text[1]) == 0xFF) {
        return true;
    }
    if (text.size() >= 2 && uchar(text[0]) == 0xFF && uchar(text[1]) == 0xFE) {
        return false;
    }
    qsizetype zero_first = 0;
    qsizetype zero_second = 0;
    // Counts zero bytes in even and odd positions over at most the first 512 bytes. For example, A
    // as 00 41 puts its zero first, which means big endian.
    for (qsizetype i = 0; i + 1 < text.size() && i < 512; i += 2) {
        zero_first += text[i] == '\0';
        zero_second += text[i + 1] == '\0';
    }
    // A tie, as with empty text or text without Latin characters, falls back to the file's byte
    // order.
    return zero_first == zero_second ? big_endian_file : zero_first > zero_second;
}

QString utf16_text(QByteArrayView text, bool big_endian_file)
{
    const bool big = utf16_big_endian(text, big_endian_file);
    QStringDecoder decoder(big ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE);
    // An odd trailing byte is dropped so only whole code units are decoded.
    QString decoded = decoder.decode(text.first(text.size() & ~qsizetype(1)));
    // A byte-order mark decodes as U+FEFF and is removed. Trailing NUL units are padding.
    if (decoded.startsWith(QChar(0xFEFF))) {
        decoded.remove(0, 1);
    }
    while (decoded.endsWith(QChar(0))) {
        decoded.chop(1);
    }
    return decoded;
}

// ComfyUI writes its graphs into EXIF strings as "prompt:{…}" and "workflow:{…}".
void append_prefixed(const QString& text, std::vector<TextField>& fields)
{
    // Both keys are checked. For example, prompt:{…} gives a field prompt with {…}.
    for (const QString& key : {u"prompt"_s, u"workflow"_s}) {
        if (text.startsWith(key + u':')) {
            fields.push_back({key, text.mid(key.size() + 1)});
        }
    }
}

void append_entry(const Tiff& tiff, const Entry& entry, std::vector<TextField>& fields)
{
    switch (entry.tag) {
    case TAG_USER_COMMENT:
        // UTF-16 without a byte-order mark falls back to the file's byte order.
        fields.push_back({u"UserComment"_s, user_comment_text(entry.value, tiff.big_endian())});
        break;
    case TAG_MAKER_NOTE:
        fields.push_back({u"MakerNote"_s, byte_text(entry.value)});
        break;
    case TAG_SOFTWARE:
        fields.push_back({u"Software"_s, byte_text(entry.value)});
        break;
    case TAG_IMAGE_DESCRIPTION:
        fields.push_back({u"ImageDescription"_s, byte_text(entry.value)});
        // The description is kept whole and may also give a prompt or workflow field.
        append_prefixed(byte_text(entry.value), fields);
        break;
    case TAG_MAKE:
    // Make and Model give fields only when they carry one of the prefixes.
    case TAG_MODEL:
        append_prefixed(byte_text(entry.value), fields);
        break;
    default:
        break;
    }
}

// The local names of XMP properties worth reading.
bool known_property(QStringView name)
{
    static const QStringList names{u"parameters"_s,  u"prompt"_s,        u"workflow"_s,
                                   u"UserComment"_s, u"Comment"_s,       u"invokeai_metadata"_s,
                                   u"sd-metadata"_s, u"fooocus_scheme"_s};
    return names.contains(name);
}

}  // namespace

QString user_comment_text(QByteArrayView value, bool big_endian_file)
{
    // The first 8 bytes name the character code. A shorter value has no text.
    if (value.size() < 8) {
        return {};
    }
    const QByteArrayView code = value.first(8);
    const QByteArrayView text = part(value, 8);
    if (code == QByteArrayView("UNICODE\0", 8)) {
        return utf16_text(text, big_endian_file);
    }
    // An all-zero (undefined) code is read like ASCII.
    if (code == QByteArrayView("ASCII\0\0\0", 8) || code == QByteArrayView("\0\0\0\0\0\0\0\0", 8)) {
        return byte_text(text);
    }
    return {};  // JIS and unknown codes are not read
}

void append_exif_fields(QByteArrayView block, std::vector<TextField>& fields)
{
    Tiff tiff(block);
    if (!tiff.open()) {
        return;
    }
    // Only the first IFD and the EXIF sub-IFD it points to are read. The next-IFD offset after the
    // entries is not followed.
    const qint64 first = tiff.u32(4);
    for (const Entry& entry : ifd_entries(tiff, first)) {
        if (entry.tag == TAG_EXIF_IFD && entry.value.size() == 4) {
            // entry.value points into block, so the subtraction gives its offset. Reading it
            // through tiff applies the block's byte order.
            const qint64 exif_ifd = tiff.u32(entry.value.data() - block.data());
            // Sub-IFD entries go straight to append_entry, so a pointer found there is not
            // followed again.
            for (const Entry& inner : ifd_entries(tiff, exif_ifd)) {
                append_entry(tiff, inner, fields);
            }
        } else {
            append_entry(tiff, entry, fields);
        }
    }
}

void append_xmp_fields(QByteArrayView packet, std::vector<TextField>& fields)
{
    QXmlStreamReader xml(packet.toByteArray());
    // Parsing stops at the first XML error, and fields found before it remain.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::Invalid) {
        if (!xml.isStartElement()) {
            continue;
        }
        // A property may be an attribute of an element or an element of its own. Both forms are
        // matched by local name, whatever the namespace.
        for (const QXmlStreamAttribute& attribute : xml.attributes()) {
            if (known_property(attribute.name())) {
                fields.push_back({attribute.name().toString(), attribute.value().toString()});
            }
        }
        if (known_property(xml.name())) {
            const QString name = xml.name().toString();
            // Gathers the text of nested elements, such as a list of alternatives, and moves the
            // reader to the end element. The field is added only when no error occurred.
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (!xml.hasError()) {
                fields.push_back({name, text});
            }
        }
    }
}

}  // namespace sorvane::metadata
