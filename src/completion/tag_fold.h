#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The one form in which tags, aliases, library pieces and typed text are
// compared: Unicode case folding, with `_` and space made alike (both become
// a space). Everything is UTF-8; ASCII takes a table, the rest QString.
namespace sorvane::completion {

// The folded form of an ASCII byte; bytes from 0x80 up are kept.
inline constexpr std::array<unsigned char, 256> FOLD_TABLE = [] {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'A' + 'a');
    }
    table['_'] = ' ';
    return table;
}();

inline unsigned char fold_byte(char c)
{
    return FOLD_TABLE[static_cast<unsigned char>(c)];
}

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// The folded form of a UTF-8 text.
std::string fold_key(std::string_view text);
std::string fold_key(const QString& text);

// True when `key` (ASCII in any case, or already folded) starts with the
// folded `prefix`.
bool key_starts_with(std::string_view key, std::string_view prefix);

// The first `n` code points of a folded UTF-8 text, packed 21 bits each
// (0 where the text is shorter), and how many it had.
std::uint64_t packed_prefix(std::string_view key, int n, int* found = nullptr);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace sorvane::completion
