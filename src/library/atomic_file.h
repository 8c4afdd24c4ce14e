#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvane {

// A save that could not be written; the previous file is left as it was.
class SaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a whole file atomically: the bytes go to `path` + ".tmp", which is
// flushed to disk and renamed over `path`; then the folder is flushed so the
// rename survives a crash. On failure the temporary file is removed, the old
// file is left as it was, and SaveError is thrown.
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

private:
    QString path_;
    QString tmp_path_;
    int fd_ = -1;
    bool committed_ = false;
};

// The whole file in one go.
void write_file_atomically(const QString& path, std::string_view bytes);

}  // namespace sorvane
