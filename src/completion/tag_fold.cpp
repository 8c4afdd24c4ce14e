/*
 * Folds UTF-8 text into the one key form used for comparing, and reads keys back. ASCII text goes
 * byte by byte through FOLD_TABLE, and any other text through QString case folding with
 * underscores made spaces, so both paths agree on ASCII. packed_prefix packs a key's first code
 * points into one integer for hashing and binary search. decode_at assumes well-formed text, while
 * is_valid_utf8 checks it strictly.
 */
#include "completion/tag_fold.h"

#include <algorithm>
#include <cstring>

namespace sorvane::completion {

bool is_ascii(std::string_view text)
{
    // Eight bytes at a time: any byte from 0x80 up sets one of the high bits.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::uint64_t any = 0;
    // Any high byte survives the OR, so one test at the end covers every word; memcpy reads the
    // bytes even where they are unaligned.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        any |= word;
    }
    // The last size % 8 bytes, e.g. 3 of an 11-byte text.
    for (; i < text.size(); ++i) {
        any |= static_cast<unsigned char>(text[i]);
    }
    return (any & high_bits) == 0;
}

std::string fold_key(std::string_view text)
{
    // Full Unicode folding is needed here, which the byte table cannot give.
    if (!is_ascii(text)) {
        return fold_key(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    std::string key(text);
    for (char& c : key) {
        c = static_cast<char>(fold_byte(c));
    }
    return key;
}

std::string fold_key(const QString& text)
{
    QString folded = text.toCaseFolded();
    // Matches the table's mapping of '_' to ' ', so a text folds alike on either path.
    folded.replace(u'_', u' ');
    const QByteArray bytes = folded.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool key_starts_with(std::string_view key, std::string_view prefix)
{
    if (key.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the key is folded here; the prefix must already be folded.
        if (fold_byte(key[i]) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// The code point starting at `i` of well-formed UTF-8, and its byte length.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t* length)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte gives the length; the mask below keeps its payload bits, e.g. 0x7F >> 2 = 0x1F
    // for a two-byte lead.
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is decoded from the bytes that remain.
    n = std::min(n, text.size() - i);
    char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    *length = n;
    return cp;
}

}  // namespace

std::uint64_t packed_prefix(std::string_view key, int n, int* found)
{
    std::uint64_t packed = 0;
    std::size_t i = 0;
    int got = 0;
    for (int k = 0; k < n; ++k) {
        char32_t cp = 0;
        if (i < key.size()) {
            std::size_t length = 1;
            cp = decode_at(key, i, &length);
            // Only ASCII is folded here; other code points are taken as already folded.
            cp = cp < 0x80 ? fold_byte(static_cast<char>(cp)) : cp;
            i += length;
            ++got;
        }
        // 21 bits hold any code point up to U+10FFFF, and three fill 63 bits. A missing character
        // adds 0, so "ab" with n = 3 packs as 'a' << 42 | 'b' << 21.
        packed = (packed << 21) | cp;
    }
    if (found != nullptr) {
        *found = got;
    }
    return packed;
}

bool is_valid_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        char32_t cp = 0;
        char32_t least = 0;
        // Leads C0 and C1 could only start overlong two-byte forms, and leads past F4 only values
        // past U+10FFFF, so they fall to the else.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The lead and its n continuation bytes need n + 1 bytes from i.
        if (size - i <= n) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Catches overlong three- and four-byte forms, values past U+10FFFF and UTF-16 surrogates.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace sorvane::completion
