#pragma once

#include <QByteArray>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// A scale that answers only when asked: each complete request it finds in what came gets one
// answer. Driven from the test's waits, on the main thread.
class TPolledScale {
public:
    TPolledScale(QByteArray request, QByteArray answer) : FRequest(std::move(request)), FAnswer(std::move(answer)) {}
    // Takes what the server wrote to fd (a socket or a pseudo-terminal's master, non-blocking)
    // and answers each request there.
    void Serve(int fd)
    {
        if (fd < 0)
            return;
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 ||
                        (n < 0 && errno == ENOTSOCK && (n = ::read(fd, buffer, sizeof buffer)) > 0);) {
            FReceived += n;
            FPending.append(buffer, n);
        }
        for (qsizetype at; (at = FPending.indexOf(FRequest)) >= 0;) {
            FPending.remove(0, at + FRequest.size());
            ++Requests;
            (void)!::write(fd, FAnswer.constData(), size_t(FAnswer.size()));
        }
    }
    int Requests = 0;
    qint64 Received() const { return FReceived; }

private:
    QByteArray FRequest;
    QByteArray FAnswer;
    QByteArray FPending;
    qint64 FReceived = 0;
};
