#pragma once

#include "completion/tag_index.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>

// A built tag index kept in a cache file, so that a start with unchanged tag
// lists reads the index back in one read instead of parsing the lists again.
//
// The file holds the index's arrays as they are in memory, after a header
// (a magic word, the format version, a checksum of the whole file) and
// a table of where each array starts. It is keyed by the lists it was built
// from: each *.csv of the folder by name, size and modification time in
// nanoseconds. A file of another version, made from other lists, damaged or
// made up is not used: reading it gives null and the caller parses the
// lists. The file is written on the worker thread that parsed the lists, by
// an atomic rename, and only for this machine (native byte order).
namespace sorvane::completion {

// The lists of a folder as the cache is keyed by: each *.csv, in name order,
// with its size and modification time. Empty when there is none.
QByteArray tag_sources_key(const QString& dir);

// The bytes of a cache file for the index built from lists keyed `sources`.
QByteArray tag_cache_bytes(const TagIndex& index, std::string_view sources);

// The index held by a cache file's bytes, when they were made from lists
// keyed `sources` by this format and are sound; null otherwise. `bytes` must
// start on an 8-byte boundary and stay alive as long as `owner` does; the
// index keeps `owner`.
std::shared_ptr<const TagIndex> read_tag_cache(std::string_view bytes, std::string_view sources,
                                               std::shared_ptr<const void> owner);

// The checksum the header of a cache file holds for `bytes`, the header's
// own checksum counted as zero (zero when they are shorter than a header).
std::uint64_t tag_cache_checksum(std::string_view bytes);

// The same from a file, in one read; null when it is missing or unusable.
std::shared_ptr<const TagIndex> read_tag_cache_file(const QString& path, std::string_view sources);

// Writes the cache file atomically, making its folder when needed; false
// when it cannot be written (the next start then parses the lists again).
bool write_tag_cache_file(const QString& path, const TagIndex& index, std::string_view sources);

}  // namespace sorvane::completion
