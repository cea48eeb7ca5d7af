/*
 * Holds one client's side of the server's I/O: the peer address kept from the accept, the bytes
 * the server's read event leaves in the input buffer, and a queue of replies the kernel has not
 * taken yet. SendBuf tries one direct non-blocking send when nothing is queued, queues the rest up
 * to kMaxPendingOutput and asks the server to watch the socket for writing. The server then calls
 * Flush, which drains the queue and stops the watch once it is empty. On failure the connection is
 * scheduled for closing before the error is reported.
 */
#include "platform/TServerSocketConnection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/AnsiText.h"
#include "platform/TServerSocket.h"
#include "platform/FechosPorLimite.h"
#include "platform/Warnings.h"

TServerSocketConnection::TServerSocketConnection(TServerSocket* server, int handle, quint64 id,
                                                 QString address, int port)
    : FServer(server), FHandle(handle), FId(id), FAddress(std::move(address)), FPort(port)
{
}

TServerSocketConnection::~TServerSocketConnection()
{
    // A handle below 0 means no descriptor is owned; otherwise it is closed here, so the socket
    // lives as long as the last shared reference.
    if (FHandle >= 0)
        ::close(FHandle);
}

QString TServerSocketConnection::RemoteAddress() const
{
    return FState == State::Gone ? QString() : FAddress;
}

int TServerSocketConnection::RemotePort() const
{
    return FState == State::Gone ? 0 : FPort;
}

QByteArray TServerSocketConnection::ReceiveBuf()
{
    // std::exchange hands the buffer over and leaves it empty, so a second call in the same event
    // returns nothing.
    return std::exchange(FInput, QByteArray());
}

QString TServerSocketConnection::ReceiveText()
{
    return AnsiToString(ReceiveBuf());
}

int TServerSocketConnection::SendText(const QString& text)
{
    return SendBuf(StringToAnsi(text));
}

int TServerSocketConnection::SendBuf(QByteArrayView bytes)
{
    if (FState != State::Open || bytes.isEmpty())
        return 0;
    qsizetype taken = 0;
    // A direct send is tried only while nothing is queued: sending now would put the new bytes
    // ahead of older queued ones.
    if (FOutput.isEmpty()) {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE;
            // MSG_DONTWAIT keeps the main thread from waiting.
            const ssize_t n = ::send(FHandle, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                taken = n;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            const int error = errno;
            // Scheduled before reporting: ReportError raises when the handler leaves a code other
            // than 0, and the close must still happen.
            FServer->ScheduleClose(*this);
            FServer->ReportError(this, TSocketErrorKind::Send, error);
            return 0;
        }
    }
    const qsizetype rest = bytes.size() - taken;
    if (rest == 0)
        return int(taken);
    // Example: 600 of 1000 bytes sent leaves 400; with 65,300 already queued, 65,700 passes
    // 65,536, so the connection closes and 600 is returned.
    if (FOutput.size() + rest > kMaxPendingOutput) {
        // A client that does not read its replies is let go: dropping one reply instead would
        // pair every later reply with the wrong request.
        FechaPorLimite(TLadoConexao::Raw, TMotivoFecho::SlowReader, QStringLiteral("TServerSocketConnection"),
                       QStringLiteral("SendBuf"),
                       QStringLiteral("Closed the connection of %1:%2: its unsent replies would pass %3 bytes")
                           .arg(FAddress)
                           .arg(FPort)
                           .arg(kMaxPendingOutput));
        FServer->ScheduleClose(*this);
        return int(taken);
    }
    FOutput.append(bytes.sliced(taken));
    FServer->WatchWrite(*this, true);
    // Queued bytes count as taken, so the whole size is returned.
    return int(bytes.size());
}

bool TServerSocketConnection::Flush()
{
    while (!FOutput.isEmpty()) {
        const ssize_t n = ::send(FHandle, FOutput.constData(), size_t(FOutput.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            const int error = errno;
            FOutput.clear();
            FServer->ScheduleClose(*this);
            FServer->ReportError(this, TSocketErrorKind::Send, error);
            return false;
        }
        // A partial send drops only what the kernel took; the loop ends when the queue empties or
        // the kernel would block.
        FOutput.remove(0, n);
    }
    // Writing is watched only while bytes remain, so the server is not woken for a socket with
    // nothing to send.
    FServer->WatchWrite(*this, !FOutput.isEmpty());
    return true;
}
