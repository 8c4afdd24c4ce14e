#include "shell/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane::single_instance {

namespace {

int held_fd = -1;

QString& lock_path_storage()
{
    static QString path =
        default_lock_path(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), static_cast<uint>(::getuid()));
    return path;
}

}  // namespace

QString default_lock_path(const QString& runtime_dir, const QString& temp_dir, uint uid)
{
    if (!runtime_dir.isEmpty() && QDir::isAbsolutePath(runtime_dir) && QFileInfo(runtime_dir).isDir()) {
        return QDir(runtime_dir).filePath(QString::fromLatin1(LOCK_NAME));
    }
    return QDir(temp_dir).filePath(QStringLiteral("sorvane-%1.lock").arg(uid));
}

QString LOCK_PATH()
{
    return lock_path_storage();
}

bool acquire()
{
    if (held_fd >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(LOCK_PATH());
    // O_NOFOLLOW: a symlink planted at the fixed name must not make us write through it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No lock file possible: start without single-instance protection.
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        // Refused by another holder; any other failure means locking is unavailable here.
        return error != EWOULDBLOCK;
    }
    held_fd = fd;
    const std::string pid = std::to_string(::getpid());
    if (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
        // Drop leftovers of a longer pid written by an earlier holder.
        [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(pid.size()));
    }
    return true;
}

void release()
{
    if (held_fd < 0) {
        return;
    }
    ::close(held_fd);
    held_fd = -1;
}

void set_lock_path_for_testing(const QString& path)
{
    lock_path_storage() = path;
}

}  // namespace sorvane::single_instance
