/*
 * Connects and exchanges data over a non-blocking TCP socket while callers see blocking calls.
 * Every wait is a poll on the socket together with an eventfd, so Close from another thread can
 * wake the wait by writing to the eventfd. FLock guards the descriptor, FActive, FBusy and
 * FCloseRequested. While FBusy is nonzero, Close only shuts the socket down and signals, and the
 * last waiting operation closes the descriptor. Failures in receive and send close the connection
 * before raising.
 */
#include "platform/TClientSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

TClientSocket::TClientSocket()
{
    // Non-blocking, so Open's drain of a stale wake-up returns at once when none is pending; one
    // read clears every earlier write.
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        throw ESocketError(SocketErrorText(ErrnoText(errno), errno, "eventfd"));
}

TClientSocket::~TClientSocket()
{
    Close();
    std::lock_guard lock(FLock);
    if (FFd >= 0)
        ::close(FFd);
    ::close(FWakeFd);
}

void TClientSocket::CheckInactive() const
{
    if (Active())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
}

void TClientSocket::SetHost(const QString& host)
{
    CheckInactive();
    FHost = host;
}

void TClientSocket::SetAddress(const QString& address)
{
    CheckInactive();
    FAddress = address;
}

void TClientSocket::SetPort(int port)
{
    CheckInactive();
    FPort = port;
}

bool TClientSocket::Active() const
{
    std::lock_guard lock(FLock);
    return FActive;
}

void TClientSocket::Fail(const char* api, int error)
{
    throw ESocketError(SocketErrorText(ErrnoText(error), error, api));
}

void TClientSocket::Open(const std::function<bool()>& keepGoing)
{
    if (Active())
        return;
    const QString target = FAddress.isEmpty() ? FHost : FAddress;
    if (FPort < 1 || FPort > 65535)
        throw ESocketError(SocketErrorText(QStringLiteral("Invalid port %1").arg(FPort), EINVAL, "connect"));

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(FPort));
    // A numeric IPv4 address is used as it is. Otherwise the name is resolved and only the first
    // IPv4 result is taken.
    if (::inet_pton(AF_INET, target.toLatin1().constData(), &peer.sin_addr) != 1) {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(target.toUtf8().constData(), nullptr, &hints, &found);
        if (rc != 0 || !found)
            throw ESocketError(SocketErrorText(QString::fromLocal8Bit(::gai_strerror(rc)), rc, "getaddrinfo"));
        peer.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }

    int fd = -1;
    {
        std::lock_guard lock(FLock);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            Fail("socket", errno);
        FFd = fd;
        FCloseRequested = false;
        // Marks the connect as a waiting operation, so a concurrent Close defers closing the
        // descriptor to this thread.
        FBusy = 1;
        std::uint64_t stale = 0;
        (void)!::read(FWakeFd, &stale, sizeof stale);  // a wake-up left by an earlier close
    }
    try {
        // From here a Close wakes the attempt; a close that came before is seen here.
        if (keepGoing && !keepGoing())
            throw ESocketError(SocketErrorText(ErrnoText(ECANCELED), ECANCELED, "connect"));
        // A non-blocking connect normally returns EINPROGRESS; its outcome is read from SO_ERROR
        // once the socket polls writable.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            if (errno != EINPROGRESS)
                Fail("connect", errno);
            if (!WaitFor(fd, POLLOUT))
                throw ESocketError(SocketErrorText(ErrnoText(ECANCELED), ECANCELED, "connect"));
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                Fail("getsockopt", errno);
            if (error != 0)
                Fail("connect", error);
        }
    } catch (...) {
        // Any failure or cancel closes the descriptor here and clears FBusy before the exception
        // goes on.
        std::lock_guard lock(FLock);
        ::close(FFd);
        FFd = -1;
        FBusy = 0;
        throw;
    }
    std::lock_guard lock(FLock);
    FBusy = 0;
    // A Close that came after the connect finished but before this lock still cancels the open,
    // and the descriptor is closed here because Close left it.
    if (FCloseRequested) {
        ::close(FFd);
        FFd = -1;
        throw ESocketError(SocketErrorText(ErrnoText(ECANCELED), ECANCELED, "connect"));
    }
    FActive = true;
}

bool TClientSocket::WaitFor(int fd, short events)
{
    // The wake-up is checked first, so a close wins even when the socket is ready too. The eventfd
    // is not read here, so it stays readable and wakes later waits until the next Open drains it.
    pollfd waits[2] = {{fd, events, 0}, {FWakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Fail("poll", errno);
        }
        if (waits[1].revents != 0)
            return false;
        if (waits[0].revents != 0)
            return true;
    }
}

void TClientSocket::Close()
{
    std::lock_guard lock(FLock);
    // Cleared at once, so any later BeginOperation fails with ENOTCONN even while the descriptor
    // is still open.
    FActive = false;
    if (FFd < 0)
        return;
    if (FBusy > 0) {
        // The waiting thread closes the descriptor when it wakes.
        FCloseRequested = true;
        ::shutdown(FFd, SHUT_RDWR);
        const std::uint64_t one = 1;
        (void)!::write(FWakeFd, &one, sizeof one);
        return;
    }
    ::close(FFd);
    FFd = -1;
}

int TClientSocket::BeginOperation(const char* api)
{
    std::lock_guard lock(FLock);
    if (!FActive || FFd < 0)
        throw ESocketError(SocketErrorText(ErrnoText(ENOTCONN), ENOTCONN, api));
    ++FBusy;
    return FFd;
}

void TClientSocket::EndOperation()
{
    std::lock_guard lock(FLock);
    --FBusy;
    // Only the last operation to finish closes the descriptor, so no other waiting operation sees
    // it freed.
    if (FCloseRequested && FBusy == 0 && FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

QByteArray TClientSocket::ReceiveBuf(int maxCount)
{
    const int fd = BeginOperation("recv");
    // A negative maxCount gives a zero-size buffer.
    QByteArray data(std::max(maxCount, 0), Qt::Uninitialized);
    ssize_t got = 0;
    int error = 0;
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (waits[1].revents != 0) {
            // An empty result, the same as when the peer ends the connection.
            got = 0;  // woken by Close
            break;
        }
        // Readiness can be spurious, so the receive does not block; EAGAIN goes back to poll.
        got = ::recv(fd, data.data(), data.size(), MSG_DONTWAIT);
        if (got >= 0)
            break;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            break;
        }
    }
    EndOperation();
    // EndOperation runs before Close so that FBusy is zero and Close closes the descriptor
    // directly.
    if (error != 0) {
        Close();
        Fail("recv", error);
    }
    data.truncate(got);
    return data;
}

int TClientSocket::BytesWaiting()
{
    int fd = -1;
    {
        // Held like a receive, so a close meanwhile leaves the descriptor ours until the end.
        std::lock_guard lock(FLock);
        if (!FActive || FFd < 0)
            return 0;
        ++FBusy;
        fd = FFd;
    }
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    EndOperation();
    return waiting;
}

bool TClientSocket::SendBuf(const QByteArray& data, int waitMs)
{
    const int fd = BeginOperation("send");
    qsizetype done = 0;
    int error = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a broken connection into the error EPIPE instead of the signal
        // SIGPIPE.
        const ssize_t sent = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            done += sent;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            break;
        }
        if (done == 0)
            break;  // nothing went: the request is skipped, not cut in two
        // Part went: the rest must follow, within the bound.
        pollfd waits[2] = {{fd, POLLOUT, 0}, {FWakeFd, POLLIN, 0}};
        // waitMs bounds each wait, not the whole send; any progress starts a new wait. Example:
        // with waitMs 200 and 1000 of 3000 bytes sent, no room for 200 ms gives ETIMEDOUT, then
        // closes and raises.
        const int ready = ::poll(waits, 2, std::max(waitMs, 0));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || waits[1].revents != 0) {
            error = ready < 0 ? errno : ready == 0 ? ETIMEDOUT : ECANCELED;
            break;
        }
    }
    EndOperation();
    if (error != 0) {
        Close();
        Fail("send", error);
    }
    // False only in the case where nothing was sent; every other exit either sent all bytes or
    // raised.
    return done == data.size();
}
