#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// What the service manager sees of the program: readiness, a watchdog that the main loop pets
// (so a hung loop is restarted), a status line and the stop. Nothing is sent unless the
// manager asked for it through NOTIFY_SOCKET.
class TSystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit TSystemdNotifier(QObject* parent = nullptr);

    bool Active() const { return FActive; }
    // The server listens.
    void Ready();
    // Sent when it differs from the last one.
    void Status(const QString& text);
    void Stopping();
    // Pets from the main loop at half the interval the manager asks for; 0 when it asks none.
    int WatchdogIntervalMs() const { return FWatchdogMs; }

private:
    void Send(const QByteArray& state);

    bool FActive = false;
    int FWatchdogMs = 0;
    QString FStatus;
    QTimer FWatchdog;
};

// Raises the soft limit of open descriptors to the hard one, so clients beyond about 1,000 are
// not turned away by a default meant for interactive shells.
void RaiseDescriptorLimit();
