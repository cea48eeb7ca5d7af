#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// A blocking connection to 127.0.0.1:port with Nagle off, or -1 (errno set) when it cannot be
// made. `source`: the loopback address it comes from (127.0.0.2 plays a second machine);
// `receiveBuffer`: set before the connect, so the window follows it. The client below and the
// bench programs' clients start from here.
inline int ConectaLoopback(int port, const char* source = nullptr, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    auto falha = [fd] {
        const int erro = errno;
        ::close(fd);
        errno = erro;
        return -1;
    };
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
        // Its port, once closed, must not keep a server on every address from binding it.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) < 0)
            return falha();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return falha();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A plain client on 127.0.0.1 for server tests. It runs on the test's thread: every wait pumps
// the Qt loop, so the server under test keeps working while the client waits.
class TLoopbackClient {
public:
    // `source`: the loopback address the connection comes from (127.0.0.2 plays a second machine).
    explicit TLoopbackClient(int port, int receiveBuffer = 0, const char* source = nullptr)
    {
        // Completes from the backlog; the server accepts on its next loop turn.
        FHandle = ConectaLoopback(port, source, receiveBuffer);
        if (FHandle < 0)
            throw std::runtime_error("connect failed");
    }
    ~TLoopbackClient() { Close(); }
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

    void Send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(10000);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::send(FHandle, bytes.constData() + done, size_t(bytes.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error("send failed");
            else
                Pump();
        }
    }

    // Reads until `count` bytes have arrived or the deadline passes.
    QByteArray Read(qsizetype count, int timeoutMs = 10000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            if (!TakeAvailable(got))
                break;
            if (got.size() < count)
                Pump();
        }
        return got;
    }

    // Everything that arrives within `ms`: for asserting that nothing (more) came.
    QByteArray ReadFor(int ms)
    {
        QByteArray got;
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (!TakeAvailable(got))
                break;
            Pump();
        }
        return got;
    }

    // True once the server has closed its end (within the deadline).
    bool WaitClosedByPeer(int timeoutMs = 10000)
    {
        QByteArray ignored;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (!TakeAvailable(ignored))
                return true;
            Pump();
        }
        return false;
    }

    void ShutdownWrite() { ::shutdown(FHandle, SHUT_WR); }
    // Closes with a reset instead of an orderly close.
    void Reset()
    {
        linger hard{1, 0};
        ::setsockopt(FHandle, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    void Close()
    {
        if (FHandle >= 0)
            ::close(FHandle);
        FHandle = -1;
    }
    int LocalPort() const
    {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

private:
    static void Pump()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    // Appends what is there now; false when the connection has ended.
    bool TakeAvailable(QByteArray& into)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(FHandle, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                into.append(buffer, n);
                continue;
            }
            if (n == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    int FHandle = -1;
};
