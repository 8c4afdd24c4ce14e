#include "library/library_lock.h"

#include "library/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sorvane {

QString LibraryLock::lock_path_for(const QString& library_path)
{
    const QFileInfo target(save_target(QFileInfo(library_path).absoluteFilePath()));
    return target.absoluteDir().filePath(u'.' + target.fileName() + QStringLiteral(".lock"));
}

LibraryLock::LibraryLock(const QString& library_path)
{
    const QByteArray path = QFile::encodeName(lock_path_for(library_path));
    // Read-only is enough for flock, so another user who may write the
    // library but not this lock file (made by the first user) still locks it.
    // O_NOFOLLOW: a link planted at the name is not written through.
    fd_ = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        state_ = State::unavailable;
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::held;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::busy : State::unavailable;
    ::close(fd_);
    fd_ = -1;
}

LibraryLock::~LibraryLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace sorvane
