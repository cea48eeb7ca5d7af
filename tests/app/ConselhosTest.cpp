/*
 * Checks that four failures a user can mend each leave exactly one warning record and one matching
 * line for the user. Each table entry provokes its failure in a fresh temporary folder while the
 * recording user interface, the warning recorder and a notice sink are live. The single warning is
 * then compared with the expected text, either whole or by prefix when a system message follows.
 * The notice line must equal that warning without its source.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "app/TFormServidor.h"
#include "config/TIniFile.h"
#include "platform/TComPort.h"
#include "platform/TServerSocket.h"
#include "support/FileBytes.h"
#include "support/LoopbackListener.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"

namespace {

// Failures a user can mend say what to do: a WARNING record and the same line for the user
// (headless standard error), beside the texts the system shows anyway, which stay as they are.
TEST(ConselhosTest, FailuresTheUserCanMendSayWhatToDo)
{
    struct Caso {
        const char* Nome;
        std::function<void(const QTemporaryDir&)> Provoca;
        QString Linha;  // the whole line, or its start where it holds a system text
        // When true, Linha is only the start of the warning, because a system text follows it.
        bool Inicio;
    };
    // Static so the capture-less lambda below can reach it; the listener holds a port so the
    // server's listen on it fails.
    static TListener ocupada;  // a port somebody holds
    const Caso casos[] = {
        {"a Windows port name",
         [](const QTemporaryDir&) {
             TComPort port;
             port.SetPort(QStringLiteral("COM7"));
             EXPECT_THROW(port.Open(), EComPort);
         },
         "TComPort.Open: COM7 is a Windows port name: on Linux give the device, such as /dev/ttyS0, "
         "/dev/ttyUSB0, /dev/ttyACM0 or a stable /dev/serial/by-id/... name",
         false},
        {"a port that is taken",
         [](const QTemporaryDir&) {
             TServerSocket server(ocupada.Port());
             EXPECT_THROW(server.SetActive(true), ESocketError);
         },
         QStringLiteral("TServerSocket.Open: The server cannot listen on port %1: ").arg(ocupada.Port()), true},
        {"a settings file that cannot be written",
         [](const QTemporaryDir& dir) {
             // A regular file named "arquivo" means "arquivo/ConfigSerial.ini" cannot be created,
             // so the write throws.
             WriteBytes(dir.filePath("arquivo"), "x");
             TIniFile ini(dir.filePath("arquivo/ConfigSerial.ini"));
             EXPECT_THROW(ini.WriteString("GERAL", "PortaHost", "9191"), EIniFileException);
         },
         "TIniFile.WriteString: Unable to write to ", true},
        {"a server port out of range",
         [](const QTemporaryDir& dir) {
             // 70000 is above 65535, so IniciaServidor refuses the port and the form stays not
             // started.
             WriteBytes(dir.filePath("ConfigSerial.ini"), "[GERAL]\r\nPortaHost=70000\r\nTipoLeituraOrigem_BL1=X\r\n");
             TFormServidor form(dir.path(), dir.path());
             form.FormCreate();
             form.IniciaServidor();
             EXPECT_FALSE(form.Iniciado());
         },
         "TFormServidor.IniciaServidor: PortaHost \"70000\" in [GERAL] is not a port number from 1 to 65535",
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        TRecordingUserInterface ui;
        TRecordingWarnings warnings;
        QStringList linhas;
        // The sink is set only around the case, so it captures that case's lines and nothing
        // refers to linhas once the iteration ends.
        SetNoticeSink([&](const QString& linha) { linhas << linha; });
        c.Provoca(dir);
        SetNoticeSink(nullptr);
        // Asserted so that Lines[0] below is only read when exactly one record exists.
        ASSERT_EQ(warnings.Lines.size(), 1) << warnings.Lines.join('\n').toStdString();
        if (c.Inicio)
            EXPECT_TRUE(warnings.Lines[0].startsWith(c.Linha)) << warnings.Lines[0].toStdString();
        else
            EXPECT_EQ(warnings.Lines[0], c.Linha);
        ASSERT_EQ(linhas.size(), 1);
        // section(": ", 1) keeps everything after the first ": ", so "TComPort.Open: COM7 is ..."
        // becomes "COM7 is ...".
        EXPECT_EQ(linhas[0], warnings.Lines[0].section(": ", 1));  // the record without its source
    }
}

}  // namespace
