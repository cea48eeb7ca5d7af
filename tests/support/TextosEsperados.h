#pragma once

#include <QString>

// Status lines as the user reads them, shared by the core's tests and the program's.
inline const QString kListen = QStringLiteral("Servidor ::> Servidor em Listen!");
inline const QString kActivado = QStringLiteral("Servidor ::> Servidor Activado!");
inline const QString kDesactivado = QStringLiteral("Servidor ::> Servidor Desactivado!");
inline const QString kErroInicio = QStringLiteral("Error de inicialización del Servidor ");
inline const QString kRevise = QStringLiteral("Por favor, revise la configuración de los puertos serial");
// A serial device that exists nowhere.
inline const QString kMissing = QStringLiteral("/dev/ttyNaoExiste9");

// The entry of a serial port that would not open; headless output breaks it with LF alone.
inline QString ErroPorta(const QString& port, const QString& lineBreak = QStringLiteral("\r\n"))
{
    return QStringLiteral("Error al abrir la puerta ") + port + lineBreak + kRevise;
}
