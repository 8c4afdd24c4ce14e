#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stdexcept>

// Whole-file reads and writes for tests.
namespace test_files {

// Thrown when a test cannot make the files or folders it starts from, where
// no check can end the test (a fixture's constructor). QtTest reports it as a
// failure of the running test, with the path, and stops: a test that went on
// would check something other than what it set up.
class FixtureError : public std::runtime_error {
public:
    explicit FixtureError(const QString& path)
        : std::runtime_error("cannot write the test's file or folder " + path.toStdString())
    {
    }
};

// The file's bytes, or empty when it cannot be read.
inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content (creating its folder); true when every byte was written.
[[nodiscard]] inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Makes the folder and its parents, or throws FixtureError.
inline void make_folder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        throw FixtureError(path);
    }
}

// Writes the file as write_file does, or throws FixtureError.
inline void make_file(const QString& path, const QByteArray& bytes)
{
    if (!write_file(path, bytes)) {
        throw FixtureError(path);
    }
}

}  // namespace test_files
