#pragma once

// The real program run headless in a temporary program folder of its own, and the settings
// the tests give it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/ChildProcess.h"
#include "support/LoopbackClient.h"
#include "support/ProgramFolder.h"
#include "support/Wait.h"

// Sanitizer builds start slowly: every wait is generous and polled.
inline constexpr int kLong = 30000;

// GERAL as the program writes it, with the given values instead of the defaults.
inline QByteArray Geral(int porta, const QByteArray& extra = {})
{
    return "[GERAL]\r\n" + extra + "Inicializar=0\r\nPortaHost=" + QByteArray::number(porta) +
           "\r\nExpRegular=\\d\\d\\d\\d\\d+\r\nTempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=0\r\n"
           "UtilizaTolerancia=0\r\nPassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
           "PosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n";
}

inline QByteArray SerialPanel(int scale, const QString& device)
{
    return "[frameConfiguracaoSerialBL" + QByteArray::number(scale) + "]\r\nPort=" + device.toUtf8() + "\r\n";
}

// A program folder of its own, and the program run there.
class TPrograma : public TChild, public TProgramFolder {
public:
    using TProgramFolder::TProgramFolder;
    void Run(const QStringList& arguments = {"--headless"}, const QList<QPair<QString, QString>>& extra = {})
    {
        QProcessEnvironment env = Environment();
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        Start(Binary(), arguments, Folder(), env);
    }
    // Headless, started by the given command (which runs the program in its own process).
    void RunUnder(const QStringList& command)
    {
        Start(command.first(), command.mid(1) + QStringList{Binary(), "--headless"}, Folder(), Environment());
    }
};

// Asks until the reply is the expected one (the scale needs a few polls) or the deadline passes.
inline QByteArray AskUntil(int port, const QByteArray& request, const QByteArray& expected, int ms = kLong)
{
    TLoopbackClient client(port);
    QByteArray reply;
    WaitUntil(
        [&] {
            client.Send(request);
            reply = client.ReadFor(200);
            return reply == expected;
        },
        ms);
    return reply;
}

