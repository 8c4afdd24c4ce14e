#include "library/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

void fill_stamp(FileStamp& stamp, const struct stat& info)
{
    stamp.exists = true;
    stamp.size = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
    stamp.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
}

}  // namespace

void ContentHasher::add(std::string_view bytes)
{
    length_ += bytes.size();
    // Whole blocks are hashed straight from the caller's bytes once the
    // pending partial block is filled, so large pieces are not copied.
    if (!pending_.empty()) {
        const std::size_t take = std::min(BLOCK - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() < BLOCK) {
            return;
        }
        hash_block(pending_.data(), pending_.size());
        pending_.clear();
    }
    while (bytes.size() >= BLOCK) {
        hash_block(bytes.data(), BLOCK);
        bytes.remove_prefix(BLOCK);
    }
    pending_.append(bytes);
}

std::uint64_t ContentHasher::value() const
{
    std::uint64_t hash = hash_;
    if (!pending_.empty()) {
        hash = qHashBits(pending_.data(), pending_.size(), static_cast<size_t>(hash));
    }
    return hash ^ (length_ * 0x9E3779B97F4A7C15ULL);
}

void ContentHasher::hash_block(const char* data, std::size_t size)
{
    hash_ = qHashBits(data, size, static_cast<size_t>(hash_ * 0x100000001B3ULL + 1));
}

FileStamp FileStamp::of(const QString& path)
{
    FileStamp stamp;
    struct stat info {};
    const QByteArray native = native_path(path);
    if (::stat(native.constData(), &info) == 0) {
        fill_stamp(stamp, info);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A link loop or a folder we may not enter: something is there.
        stamp.exists = true;
        stamp.size = -1;
    } else if (::lstat(native.constData(), &info) == 0) {
        // A dangling link: nothing to read, as with no file.
        stamp.exists = false;
    }
    return stamp;
}

bool FileStamp::same_file_state(const FileStamp& other) const
{
    return exists == other.exists &&
           (!exists || (size == other.size && mtime_ns == other.mtime_ns && inode == other.inode &&
                        device == other.device));
}

QString save_target(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    // canonicalFilePath follows the whole chain; it is empty for a dangling
    // link or a loop, which are then replaced like any file.
    const QString target = info.canonicalFilePath();
    return target.isEmpty() || QFileInfo(target).isDir() ? path : target;
}

AtomicFileWriter::AtomicFileWriter(const QString& path)
    : path_(save_target(path)), tmp_path_(path_ + QStringLiteral(".tmp"))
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
    hasher_.add(bytes);
}

void AtomicFileWriter::commit()
{
    if (::fsync(fd_) != 0) {
        throw_save_error(tmp_path_, errno);
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        fill_stamp(stamp_, info);
        stamp_.hash = hasher_.value();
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
