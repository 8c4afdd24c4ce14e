#include "library/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sorvane {

namespace {

QByteArray native_path(const QString& path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void throw_save_error(const QString& what, int error)
{
    throw SaveError(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path)
    : path_(path), tmp_path_(path + QStringLiteral(".tmp"))
{
    const QByteArray tmp = native_path(tmp_path_);
    // A temporary file left by an interrupted save, or a symlink planted at its
    // name, would otherwise block every later save. unlink removes a link
    // itself, never what it points to; a folder there is not removed (unlink
    // fails on it) and the exclusive create below reports it.
    const int unlink_error = ::unlink(tmp.constData()) == 0 ? 0 : errno;
    fd_ = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        // "Is a directory" tells the user more than "File exists".
        const int error = errno;
        throw_save_error(tmp_path_,
                         error == EEXIST && unlink_error != 0 && unlink_error != ENOENT ? unlink_error : error);
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(native_path(tmp_path_).constData());
    }
}

void AtomicFileWriter::write(std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_save_error(tmp_path_, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::commit()
{
    if (::fsync(fd_) != 0) {
        throw_save_error(tmp_path_, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        throw_save_error(tmp_path_, errno);
    }
    if (::rename(native_path(tmp_path_).constData(), native_path(path_).constData()) != 0) {
        throw_save_error(path_, errno);
    }
    committed_ = true;
    // Make the rename itself durable.
    const int dir_fd = ::open(native_path(QFileInfo(path_).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

void write_file_atomically(const QString& path, std::string_view bytes)
{
    AtomicFileWriter writer(path);
    writer.write(bytes);
    writer.commit();
}

}  // namespace sorvane
