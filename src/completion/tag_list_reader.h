#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Reader of tag lists in the completion extension's CSV form: one tag a row,
// `name,category,count,"alias1,alias2"`, no header, UTF-8, RFC 4180 quoting
// within a row. Count and aliases may be empty; a count column holding words
// instead of a number is kept as the tag's note. A row that cannot be read is
// skipped and reported; the rest of the file still loads.
namespace sorvane::completion {

// Rows longer than this are skipped unread, and files larger than
// MAX_LIST_BYTES are not read at all, so a broken file cannot exhaust memory.
// (The largest lists in use are a few MiB.)
inline constexpr std::size_t MAX_ROW_BYTES = 64 * 1024;
// A file stops being read after MAX_LIST_ROWS tags.
inline constexpr qint64 MAX_LIST_BYTES = 64LL * 1024 * 1024;
inline constexpr std::size_t MAX_LIST_ROWS = 1'000'000;

// One tag of a list. The texts point into the TagList that holds the row.
struct TagRecord {
    std::string_view name;     // as the list writes it (underscores kept)
    std::string_view aliases;  // comma-separated, unquoted
    std::string_view note;     // words written in place of the count
    std::int64_t count = 0;
    int category = 0;
    bool ascii = true;  // the whole row is ASCII
};

// The rows read from one or more files, with the bytes they point into, and
// one "file:line: reason" text per skipped row.
class TagList final {
public:
    TagList() = default;
    TagList(TagList&&) noexcept = default;
    TagList& operator=(TagList&&) noexcept = default;
    TagList(const TagList&) = delete;
    TagList& operator=(const TagList&) = delete;

    std::vector<TagRecord> records;
    QStringList problems;

    // Keeps the bytes that records point into alive with the list.
    void keep_bytes(QByteArray bytes) { bytes_.push_back(std::move(bytes)); }
    // Keeps a text made while reading (a field with "" in it) and gives a view of it.
    std::string_view keep_text(std::string text);
    // Appends the rows and problems of another list, taking over its bytes.
    void append(TagList&& other);

private:
    std::vector<QByteArray> bytes_;
    // Deques never move their elements, so views into them stay valid when
    // lists are moved or appended.
    std::vector<std::deque<std::string>> unquoted_;
};

// Reads the rows of one file's bytes; `file_name` names it in the problems.
TagList read_tag_list(QByteArray bytes, const QString& file_name);

// Reads one file; an unreadable or oversized file is one problem.
TagList read_tag_list_file(const QString& path);

}  // namespace sorvane::completion
