/*
 * Runs a serial reader on a pseudo terminal that a thread floods with 28-digit readings, which the
 * backtracking weight expression cannot decide cheaply. Meanwhile a loopback client sends twenty
 * requests to a TProtocoloCliente on the same server. Requests start only once the bounded-effort
 * warning has been recorded, so they are answered while extractions keep reaching the bound. The
 * writer thread is stopped and joined before the reader is terminated.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/TServerSocket.h"
#include "platform/TStatusLog.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"
#include "support/LoopbackClient.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"
#include "support/Wait.h"

// A backtracking weight expression on a fast serial scale: the extraction runs on the main
// thread within its bound, leaves its warning, and the clients keep getting their answers.
TEST(ExpressaoPeso, ABacktrackingExpressionLeavesAWarningAndRequestsAreAnswered)
{
    TRecordingWarnings warnings;
    TRecordingUserInterface ui;
    TServerSocket server(0);
    TStatusLog status;
    ui.Watch(status);
    std::unique_ptr<TPacote> pacote;
    std::shared_ptr<TPesoEstavel> peso =
        std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("(\\d+)+\\D"));
    TPseudoTerminal pty;
    auto serial = std::make_shared<TConfiguracaoSerial>();
    serial->SetPort(pty.DevicePath());
    const std::shared_ptr<TLeSerial> balanca1 = TLeSerial::Create(serial, nullptr, peso, 50, status);
    // Only scale 1 exists: the second reader is left empty and nBalanca is 1.
    const std::shared_ptr<TLeSerial> balanca2;
    const int nBalanca = 1;
    const bool eco = false;
    TProtocoloCliente protocolo({server, status, pacote, balanca1, balanca2, nBalanca, eco, {}, {}});
    server.SetActive(true);
    // Create leaves the reader suspended, so it reads only from here, after the server is
    // listening.
    balanca1->Resume();

    std::atomic<bool> stop{false};
    // Writes a new reading every 5 ms until stop is set.
    std::thread scale([&] {
        while (!stop) {
            pty.Write("1234567890123456789012345678\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        TLoopbackClient client(server.LocalPort());
        EXPECT_TRUE(WaitUntil([&] { return !warnings.Lines.isEmpty(); }, 30000));
        for (int i = 0; i < 20; ++i) {
            client.Send("PSB1");
            // Every request must get the two-character answer within 30 seconds, even though the
            // expression keeps hitting its bound.
            EXPECT_EQ(client.Read(2, 30000), "S0") << i;
        }
    }
    EXPECT_TRUE(warnings.Lines.value(0).startsWith(QStringLiteral("TPesoEstavel.LimpaPeso: Bascula1: ")));
    // The writer is stopped and joined first, so nothing writes to the terminal while the reader
    // shuts down.
    stop = true;
    scale.join();
    balanca1->DoTerminate();
    EXPECT_TRUE(WaitUntil([&] { return balanca1->Finished(); }, 30000));
    server.SetActive(false);
    // No message box was raised anywhere in the run.
    EXPECT_TRUE(ui.Boxes.empty());
}
