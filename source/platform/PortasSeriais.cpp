#include "platform/PortasSeriais.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

namespace {

// The 8250 driver registers its ttyS names whether or not a UART answers there; the kernel
// marks the empty ones as of type 0 (unknown).
bool SemUart(const QString& nome)
{
    QFile tipo(QStringLiteral("/sys/class/tty/") + nome + QStringLiteral("/type"));
    return tipo.open(QIODevice::ReadOnly) && tipo.readAll().trimmed() == "0";
}

}  // namespace

QStringList PortasSeriais(const QString& byIdFolder)
{
    QStringList portas;
    const QDir byId(byIdFolder);
    for (const QString& entrada : byId.entryList(QDir::System | QDir::Files, QDir::Name))
        portas << byId.filePath(entrada);
    QStringList dispositivos;
    for (const QSerialPortInfo& porta : QSerialPortInfo::availablePorts())
        if (!SemUart(porta.portName()))
            dispositivos << porta.systemLocation();
    dispositivos.sort();
    portas += dispositivos;
    portas.removeDuplicates();
    return portas;
}
