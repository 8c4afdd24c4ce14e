#include "library/atomic_file.h"

#include "library/data_store.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sorvane {

namespace {

std::string native_path(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void throw_save_error(const QString& what, int error)
{
    throw SaveError(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

void write_all(int fd, const std::string& bytes, const QString& tmp_path)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_save_error(tmp_path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_file_atomically(const QString& path, const std::string& bytes)
{
    const QString tmp_path = path + QStringLiteral(".tmp");
    const std::string tmp = native_path(tmp_path);
    // O_NOFOLLOW: a symlink planted at the temporary name is not written through.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        throw_save_error(tmp_path, errno);
    }
    try {
        write_all(fd, bytes, tmp_path);
        if (::fsync(fd) != 0) {
            throw_save_error(tmp_path, errno);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        throw_save_error(tmp_path, error);
    }
    if (::rename(tmp.c_str(), native_path(path).c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        throw_save_error(path, error);
    }
    const int dir_fd = ::open(native_path(QFileInfo(path).absolutePath()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace sorvane
