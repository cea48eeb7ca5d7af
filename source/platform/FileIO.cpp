/*
 * Wraps POSIX read, write, stat and fsync in the loops and checks the rest of the program relies
 * on. ReadUpTo does the reading for both ReadToEnd and ReadRegularFile. ReadRegularFile checks the
 * file's kind once by path and again on the opened descriptor. WriteWithoutBlocking makes its own
 * non-blocking handle for pipes and terminals. Failures are reported as errno, or as text built
 * from it before a later call can overwrite it.
 */
#include "platform/FileIO.h"

#include <algorithm>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString NotRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return SystemError(EISDIR);
    // A directory gets the system's own wording; other kinds are named, e.g. "Not a regular file
    // (a FIFO)".
    return QStringLiteral("Not a regular file (%1)").arg(FileKind(mode));
}

// Up to `limit` bytes (all of them when negative) from the descriptor.
bool ReadUpTo(int fd, QByteArray& bytes, qsizetype limit)
{
    char buffer[65536];
    while (limit < 0 || bytes.size() < limit) {
        // Each read asks for no more than the space left under the limit: with a limit of 100000,
        // it reads 65536 bytes, then 34464.
        const qsizetype quer = limit < 0 ? qsizetype(sizeof buffer)
                                         : std::min<qsizetype>(qsizetype(sizeof buffer), limit - bytes.size());
        const ssize_t n = ::read(fd, buffer, size_t(quer));
        // End of file; with a negative limit, this and an error are the only ways out of the loop.
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, n);
    }
    return true;
}

}  // namespace

QString FileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a file of an unknown kind");
}

bool ReadToEnd(int fd, QByteArray& bytes) { return ReadUpTo(fd, bytes, -1); }

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write of 0 would loop for ever, so it is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

TReadResult ReadRegularFile(const QByteArray& path, QByteArray& bytes, QString& why, qsizetype limit)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        // An absent file is Missing, not Failed; the open below treats a file removed in the
        // meantime the same way.
        if (errno == ENOENT)
            return TReadResult::Missing;
        why = SystemError(errno);
        return TReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        why = NotRegular(st.st_mode);
        return TReadResult::Failed;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO put in the file's place after the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TReadResult::Missing;
        why = SystemError(errno);
        return TReadResult::Failed;
    }
    // What was opened may have been put in the file's place after the first look.
    QString reason;
    bytes.clear();
    if (::fstat(fd, &st) != 0)
        reason = SystemError(errno);
    else if (!S_ISREG(st.st_mode))
        reason = NotRegular(st.st_mode);
    else if (!ReadUpTo(fd, bytes, limit))
        reason = SystemError(errno);
    ::close(fd);
    if (!reason.isEmpty()) {
        // No partial content is handed back on failure.
        bytes.clear();
        why = reason;
        return TReadResult::Failed;
    }
    return TReadResult::Read;
}

bool WriteWithoutBlocking(int fd, const char* data, qsizetype size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // A file takes its bytes at once; reopened, it would lose its append mode.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
        return WriteAll(fd, data, size);
    // A pipe or a terminal is opened again, as a file description of our own that may be
    // non-blocking; up to the pipe's atomic size a write then goes whole or not at all.
    const bool socket = S_ISSOCK(st.st_mode);
    int own = fd;
    if (!socket) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own < 0)
            return false;
    }
    ssize_t n = -1;
    do {
        // A socket needs no reopening: MSG_DONTWAIT makes this one send non-blocking, and
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        n = socket ? ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(own, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (!socket)
        ::close(own);
    // A short write also counts as a failure.
    return n == ssize_t(size);
}

bool SyncFolder(const QString& folder)
{
    // O_DIRECTORY makes the open fail on anything that is not a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
