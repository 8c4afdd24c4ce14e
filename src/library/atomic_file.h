#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvane {

// A save that could not be written; the previous file is left as it was.
class SaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A hash of a file's bytes, fed in pieces of any size: the same bytes give
// the same value however they were cut. Not for security; for telling
// whether a file's contents changed.
class ContentHasher final {
public:
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    void hash_block(const char* data, std::size_t size);

    static constexpr std::size_t BLOCK = std::size_t{64} << 10;
    std::string pending_;
    std::uint64_t hash_ = 0;
    std::uint64_t length_ = 0;
};

// What a file looked like when it was last read or written: enough to tell
// that someone else wrote it since (size, modification time in ns, inode
// and device), and a hash of its bytes to tell a rewrite of the same bytes
// from a change.
struct FileStamp {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::uint64_t hash = 0;

    // The stamp of the file at `path` now, without its hash; a missing file
    // gives exists == false. A folder or a link loop at the path is reported
    // as present with size -1, so it never looks like the file last seen.
    static FileStamp of(const QString& path);
    // True when size, time, inode and device agree (the hash is not compared).
    bool same_file_state(const FileStamp& other) const;
};

// The path a save writes to: when `path` is a symbolic link (or a chain of
// them) to an existing file, the final target, so the link stays a link;
// otherwise `path` itself (a dangling link or a loop is replaced as a file).
QString save_target(const QString& path);

// Writes a whole file atomically: the bytes go to the target + ".tmp", which
// is flushed to disk and renamed over the target; then the folder is flushed
// so the rename survives a crash. The target is save_target(path): a link is
// followed and stays. On failure the temporary file is removed, the old file
// is left as it was, and SaveError is thrown.
class AtomicFileWriter final {
public:
    // Creates the temporary file afresh: a leftover file or symlink at its name
    // is removed first (a symlink's target is never touched); a folder there
    // makes the save fail.
    explicit AtomicFileWriter(const QString& path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes);
    // Flushes, closes and renames the temporary file over the target.
    void commit();
    // The path written to (the link's target when `path` was a link).
    const QString& target() const noexcept { return path_; }
    // The written file's stamp, hash included; valid after commit().
    const FileStamp& stamp() const noexcept { return stamp_; }

private:
    QString path_;
    FileStamp stamp_;
    ContentHasher hasher_;
    QString tmp_path_;
    int fd_ = -1;
    bool committed_ = false;
};

// The whole file in one go.
void write_file_atomically(const QString& path, std::string_view bytes);

}  // namespace sorvane
