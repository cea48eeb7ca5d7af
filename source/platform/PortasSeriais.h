#pragma once

#include <QString>
#include <QStringList>

// Where udev keeps a stable name for each serial device plugged in.
inline const QString kSerialByIdFolder = QStringLiteral("/dev/serial/by-id");

// The serial ports present now: the links in byIdFolder, then the devices the system's serial
// port enumeration reports (built-in UARTs with a chip behind them, USB adapters, ...).
QStringList PortasSeriais(const QString& byIdFolder = kSerialByIdFolder);
