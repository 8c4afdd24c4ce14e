#pragma once

#include <QString>

#include <string>

namespace sorvane {

// Writes a whole file atomically: the bytes go to `path` + ".tmp", which is
// flushed to disk and renamed over `path`; then the folder is flushed so the
// rename survives a crash. On failure the temporary file is removed, the old
// file is left as it was, and SaveError is thrown.
void write_file_atomically(const QString& path, const std::string& bytes);

}  // namespace sorvane
