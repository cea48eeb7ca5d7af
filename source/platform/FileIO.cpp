#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadToEnd(int fd, QByteArray& bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, n);
    }
}

bool WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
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
        n = socket ? ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(own, data, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (!socket)
        ::close(own);
    return n == ssize_t(size);
}
