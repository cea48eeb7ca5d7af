/*
 * Runs an IPv4 TCP server on one epoll set, watched by a single main-loop notifier; the listener
 * carries tag 0 and each connection its own id. Each wake-up drains up to 256 events. Listener
 * readiness accepts up to 64 clients; connection readiness first flushes pending output, then
 * reads what is queued and hands it to OnClientRead. Closes are deferred: ScheduleClose marks a
 * connection Closing and queues it, and CloseScheduled runs CloseNow after the pass or on the next
 * loop turn. When descriptors run out, the listener is silenced and a single-shot timer resumes
 * it.
 */
#include "platform/TServerSocket.h"

#include <QSocketNotifier>
#include <algorithm>
#include <string_view>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ApplicationErrors.h"
#include "platform/Escuta.h"
#include "platform/SocketErrors.h"
#include "platform/Warnings.h"

namespace {

// A tag of 0 in an event means the listener; any other tag is looked up as a connection id.
constexpr quint64 kListenerTag = 0;
constexpr int kAcceptsPerPass = 64;  // others wait for the next pass, so clients are served meanwhile
constexpr int kEventsPerPass = 256;
// FScratch is sized to this, and a read that fills it is taken as a sign that more bytes wait.
constexpr qsizetype kReadChunk = 64 * 1024;

ESocketError ApiError(int code, const char* api) { return ESocketError(SocketErrorText(ErrnoText(code), code, api)); }

// After these errors an immediate retry would fail the same way, so the listener pauses instead of
// spinning the loop.
bool OutOfDescriptors(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == ENOSPC;
}

}  // namespace

TServerSocket::TServerSocket(int port, QObject* parent) : QObject(parent), FPort(port)
{
    // Only readiness of the epoll descriptor itself wakes the main loop; the sockets are never
    // watched by Qt directly.
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (FEpoll < 0)
        throw ApiError(errno, "epoll_create1");
    FNotifier = new QSocketNotifier(FEpoll, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Guarded([this] { EventsReady(); }); });
    FAcceptRetry.setSingleShot(true);
    connect(&FAcceptRetry, &QTimer::timeout, this, [this] { Guarded([this] { ResumeAccept(); }); });
    FScratch.resize(kReadChunk);
}

// Descriptors are closed directly and OnClientDisconnect is not called; FServer set to null tells
// connections still referenced elsewhere that their server is gone.
TServerSocket::~TServerSocket()
{
    // No events now: the handlers' owner may already be half gone.
    for (auto& [id, conn] : FConnections) {
        ::close(conn->FHandle);
        conn->FHandle = -1;
        conn->FState = TServerSocketConnection::State::Gone;
        conn->FServer = nullptr;
    }
    FConnections.clear();
    for (auto& conn : FToClose)
        conn->FServer = nullptr;
    FToClose.clear();
    if (FListen >= 0)
        ::close(FListen);
    delete FNotifier;
    ::close(FEpoll);
}

void TServerSocket::CheckInactive() const
{
    if (Active())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
}

void TServerSocket::SetPort(int port)
{
    CheckInactive();
    FPort = port;
}

void TServerSocket::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active) {
        Open();
        if (OnListen)
            OnListen(*this, nullptr);
    } else {
        CloseAll();
    }
}

void TServerSocket::Open()
{
    if (FPort < 0 || FPort > 65535)
        throw ESocketError(QStringLiteral("Invalid port %1").arg(FPort));
    TEscuta e = AbreEscuta(QHostAddress(QHostAddress::AnyIPv4), FPort, kListenBacklog);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag;
    // A listener that cannot join the epoll set is closed and reported like a failed listen, with
    // errno and the call name.
    if (e.Descritor >= 0 && ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, e.Descritor, &ev) < 0) {
        e.Erro = errno;
        e.Chamada = "epoll_ctl";
        ::close(e.Descritor);
    }
    if (e.Chamada) {
        // Only a bind failure is advised to the user, under a key naming the port, which a later
        // successful Open on that port clears.
        if (e.Chamada == std::string_view("bind"))
            Advise(QStringLiteral("TServerSocket"), QStringLiteral("Open"),
                   QStringLiteral("The server cannot listen on port %1: %2%3")
                       .arg(FPort)
                       .arg(ErrnoText(e.Erro), DicaEscuta(e.Erro)),
                   QStringLiteral("listening on %1").arg(FPort));
        throw ApiError(e.Erro, e.Chamada);
    }
    ClearAdvice(QStringLiteral("listening on %1").arg(FPort));
    FListen = e.Descritor;
    FLocalPort = e.Porta;
    FAcceptPaused = false;
}

void TServerSocket::CloseAll()
{
    FAcceptRetry.stop();
    if (FResting)
        EndRest(QStringLiteral("stopped resting at the server's stop"));
    ::close(FListen);  // also leaves the epoll set
    FListen = -1;
    FLocalPort = 0;
    FAcceptPaused = false;

    // The references are copied first because CloseNow erases from FConnections while this loop
    // runs.
    std::vector<TConnectionRef> all;
    all.reserve(FConnections.size());
    for (auto& [id, conn] : FConnections)
        all.push_back(conn);
    // In the order of their accept, as a user reading the log expects.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->FId < b->FId; });
    // Every connection is closed even when a disconnect handler raises; only the first error is
    // rethrown, after all are done.
    std::exception_ptr first;
    for (auto& conn : all) {
        try {
            CloseNow(conn);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    // Scheduled connections were in FConnections too and are now Gone, so only the references are
    // dropped.
    FToClose.clear();
    if (first)
        std::rethrow_exception(first);
}

void TServerSocket::EventsReady()
{
    epoll_event events[kEventsPerPass];
    // A timeout of 0 never blocks, since the notifier already reported readiness; with
    // level-triggered events, any beyond 256 wake the loop again.
    const int n = ::epoll_wait(FEpoll, events, kEventsPerPass, 0);
    for (int i = 0; i < n; ++i) {
        const quint64 tag = events[i].data.u64;
        if (tag == kListenerTag) {
            if (FListen >= 0 && !FAcceptPaused)
                Guarded([this] { AcceptPending(); });
            continue;
        }
        const auto found = FConnections.find(tag);
        if (found == FConnections.end())
            continue;  // closed by an earlier event of this pass
        const TConnectionRef conn = found->second;  // keeps it alive through its handlers
        Guarded([&] { ConnectionReady(conn, events[i].events); });
    }
    // Closes requested by this pass's handlers run after the loop, so no connection is freed while
    // a later event of the pass still refers to it.
    CloseScheduled();
}

void TServerSocket::AcceptPending()
{
    // FListen is rechecked on each turn because an OnClientConnect handler may stop the server.
    for (int i = 0; i < kAcceptsPerPass && FListen >= 0; ++i) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern only one pending connection, so the loop tries the next.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // Out of descriptors: the listener rests (the connection waits in the backlog)
            // instead of waking the loop again at once; connected clients are still served.
            if (OutOfDescriptors(errno))
                PauseAccept(errno);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const quint64 id = FNextId++;
        epoll_event ev{};
        // Reading only; EPOLLOUT is added by WatchWrite while output waits.
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = id;
        if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev) < 0) {
            const int error = errno;
            ::close(fd);
            if (OutOfDescriptors(error))
                PauseAccept(error);
            return;
        }
        if (FResting)
            EndRest(QStringLiteral("accepts again"));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        auto conn = std::make_shared<TServerSocketConnection>(this, fd, id, QString::fromLatin1(text),
                                                              int(ntohs(addr.sin_port)));
        FConnections.emplace(id, conn);
        if (OnClientConnect)
            OnClientConnect(*this, conn.get());
    }
}

void TServerSocket::PauseAccept(int error)
{
    // One record when the rest begins; the retries of the same rest are only counted.
    if (FResting) {
        ++FRestRetries;
    } else {
        FResting = true;
        FRestRetries = 0;
        Warn(QStringLiteral("TServerSocket"), QStringLiteral("AcceptPending"),
             QStringLiteral("Port %1: no descriptor for a new connection (%2); the listener rests and "
                            "retries every %3 ms while connected clients are served")
                 .arg(FLocalPort)
                 .arg(ErrnoText(error))
                 .arg(kAcceptRetryMs));
    }
    epoll_event ev{};
    // An event mask of 0 keeps the listener in the set but silent, so the waiting backlog no
    // longer wakes the loop.
    ev.events = 0;
    ev.data.u64 = kListenerTag;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
    FAcceptPaused = true;
    FAcceptRetry.start(kAcceptRetryMs);
}

void TServerSocket::EndRest(const QString& how)
{
    Warn(QStringLiteral("TServerSocket"), QStringLiteral("AcceptPending"),
         QStringLiteral("Port %1: the listener %2 after %3 retries").arg(FLocalPort).arg(how).arg(FRestRetries));
    FResting = false;
    FRestRetries = 0;
}

void TServerSocket::ResumeAccept()
{
    // Called both by the retry timer and by every CloseNow; it does nothing unless accepting is
    // paused.
    if (!FAcceptPaused || FListen < 0)
        return;
    FAcceptRetry.stop();
    FAcceptPaused = false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
}

void TServerSocket::ConnectionReady(const TConnectionRef& conn, unsigned events)
{
    if (conn->FState != TServerSocketConnection::State::Open)
        return;
    // Output is sent before input is read; when Flush returns false, no read follows for this
    // event.
    if ((events & EPOLLOUT) && !conn->Flush())
        return;
    // Hang-up and error events also lead to a read, so that recv reports the end or the error and
    // schedules the close.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        ReadFrom(conn);
}

void TServerSocket::ReadFrom(const TConnectionRef& conn)
{
    ssize_t n;
    do {
        n = ::recv(conn->FHandle, FScratch.data(), size_t(FScratch.size()), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        const int error = errno;
        ScheduleClose(*conn);
        ReportError(conn.get(), TSocketErrorKind::Receive, error);
        return;
    }
    if (n == 0) {
        // Closed or half-closed by the peer: the connection ends.
        ScheduleClose(*conn);
        return;
    }
    // For example, a 65 536-byte read with FIONREAD reporting 10 000 more grows the input to 75
    // 536 bytes for one non-blocking recv; a failed recv shrinks it back to 65 536.
    QByteArray input(FScratch.constData(), n);
    if (n == FScratch.size()) {
        // More may be queued: take what is there now, no more, so a flood holds only what it sent.
        int more = 0;
        if (::ioctl(conn->FHandle, FIONREAD, &more) == 0 && more > 0) {
            const qsizetype had = input.size();
            input.resize(had + more);
            const ssize_t m = ::recv(conn->FHandle, input.data() + had, size_t(more), MSG_DONTWAIT);
            input.resize(had + std::max<ssize_t>(m, 0));
        }
    }
    conn->FInput = std::move(input);
    // The input is visible only during OnClientRead, and it is cleared on every exit, including an
    // exception from the handler.
    struct DropUnread {
        TServerSocketConnection& conn;
        ~DropUnread() { conn.FInput.clear(); }
    } dropUnread{*conn};
    if (OnClientRead)
        OnClientRead(*this, conn.get());
}

void TServerSocket::WatchWrite(TServerSocketConnection& conn, bool on)
{
    // FWantWrite changes only when epoll_ctl succeeds, so a failed change is attempted again on
    // the next call.
    if (conn.FWantWrite == on || conn.FState == TServerSocketConnection::State::Gone)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
    ev.data.u64 = conn.FId;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_MOD, conn.FHandle, &ev) == 0)
        conn.FWantWrite = on;
}

void TServerSocket::ScheduleClose(TServerSocketConnection& conn)
{
    if (conn.FState != TServerSocketConnection::State::Open)
        return;
    conn.FState = TServerSocketConnection::State::Closing;
    // The shared reference keeps the connection alive until CloseScheduled, even if the handlers
    // drop theirs.
    FToClose.push_back(conn.shared_from_this());
    // Sends may fail outside an epoll pass too; the close then follows on the next loop turn.
    if (!FCloseQueued) {
        FCloseQueued = true;
        QMetaObject::invokeMethod(this, [this] { CloseScheduled(); }, Qt::QueuedConnection);
    }
}

void TServerSocket::CloseScheduled()
{
    FCloseQueued = false;
    // The loop repeats because disconnect handlers may schedule further closes while a batch runs.
    while (!FToClose.empty()) {
        std::vector<TConnectionRef> batch;
        batch.swap(FToClose);
        for (auto& conn : batch)
            Guarded([&] { CloseNow(conn); });
    }
}

void TServerSocket::CloseNow(const TConnectionRef& conn)
{
    using State = TServerSocketConnection::State;
    if (conn->FState == State::Gone)
        return;
    // Erasing first makes later events of the same pass skip the connection.
    FConnections.erase(conn->FId);
    conn->FState = State::Closing;
    if (!conn->FOutput.isEmpty())  // a last try for replies still queued; errors no longer matter
        ::send(conn->FHandle, conn->FOutput.constData(), size_t(conn->FOutput.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The Release destructor runs even if OnClientDisconnect throws, so the descriptor is always
    // closed and accepting may resume.
    struct Release {
        TServerSocket& server;
        TServerSocketConnection& conn;
        ~Release()
        {
            ::close(conn.FHandle);
            conn.FHandle = -1;
            conn.FState = State::Gone;
            conn.FOutput.clear();
            conn.FInput.clear();
            conn.FServer = nullptr;
            server.ResumeAccept();  // a descriptor is free again
        }
    } release{*this, *conn};
    if (OnClientDisconnect)
        OnClientDisconnect(*this, conn.get());
}

void TServerSocket::ReportError(TServerSocketConnection* conn, TSocketErrorKind kind, int code)
{
    if (OnClientError)
        OnClientError(*this, conn, kind, code);
    // The exception follows the handler whenever the code is non-zero, so a receive error reaches
    // the caller through Guarded after the close is scheduled.
    if (code != 0)
        throw ESocketError(QStringLiteral("Asynchronous socket error %1").arg(code));
}
