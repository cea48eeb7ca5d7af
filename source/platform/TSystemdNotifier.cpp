/*
 * Reports readiness, status, watchdog pets and the stop to the service manager through sd_notify,
 * and only when NOTIFY_SOCKET is set and not empty. The constructor takes the watchdog interval,
 * Ready starts the pets, and Stopping ends them.
 */
#include "platform/TSystemdNotifier.h"

#include <cstdlib>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

TSystemdNotifier::TSystemdNotifier(QObject* parent) : QObject(parent)
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    FActive = socket && *socket;
    uint64_t usec = 0;
    if (FActive && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        FWatchdogMs = int(std::max<uint64_t>(usec / 2000, 1));
    FWatchdog.setInterval(FWatchdogMs);
    connect(&FWatchdog, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
}

void TSystemdNotifier::Ready()
{
    Send("READY=1");
    // The first pet goes at once because the timer fires only after one interval; a repeated Ready
    // does not restart it.
    if (FWatchdogMs > 0 && !FWatchdog.isActive()) {
        Send("WATCHDOG=1");
        FWatchdog.start();
    }
}

void TSystemdNotifier::Status(const QString& text)
{
    if (text == FStatus)
        return;
    FStatus = text;
    QString line = text;
    // Each notify assignment is one line, so a newline would cut the status short.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Send("STATUS=" + line.toUtf8());
}

void TSystemdNotifier::Stopping()
{
    FWatchdog.stop();
    Send("STOPPING=1");
}

void TSystemdNotifier::Send(const QByteArray& state)
{
    if (FActive)
        sd_notify(0, state.constData());
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    // Raised only while below the hard limit; a failed setrlimit leaves the old limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
