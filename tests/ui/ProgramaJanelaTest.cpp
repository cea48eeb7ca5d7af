// The real program with its window on the offscreen platform: a signal ends it at once, as
// "Cerrar" does, with status 0, no stop, nothing saved and a complete log file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <signal.h>

#include "support/FileBytes.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/ProgramFolder.h"
#include "support/Wait.h"

namespace {

constexpr int kLong = 30000;

struct CasoSinal {
    const char* Nome;
    int Sinal;
};

void PrintTo(const CasoSinal& c, std::ostream* os) { *os << c.Nome; }

class ProgramaJanelaTest : public ::testing::TestWithParam<CasoSinal> {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // QProcess's clone is invisible to ThreadSanitizer (see the headless program's tests).
        GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    }
};

TEST_P(ProgramaJanelaTest, ASignalEndsTheWindowedProgramAtOnceWithoutStopOrSave)
{
    const TProgramFolder pasta({}, true);
    ASSERT_TRUE(QFile::exists(pasta.Binary()));
    const int porta = FreeLoopbackPort();
    const QByteArray ini = "[GERAL]\r\nInicializar=1\r\nPortaHost=" + QByteArray::number(porta) +
                           "\r\nTipoLeituraOrigem_BL1=N\r\nTipoLeituraOrigem_BL2=N\r\n";
    WriteBytes(pasta.Path("ConfigSerial.ini"), ini);
    WriteBytes(pasta.Path("krlog.config"),
               "STARTUP.handlers=TKrJsonFileHandler\r\nTKrJsonFileHandler.formatter=TKrJsonTextFormatter\r\n");

    QProcess programa;
    QProcessEnvironment env = pasta.Environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    programa.setProcessEnvironment(env);
    programa.setWorkingDirectory(pasta.Folder());
    programa.start(pasta.Binary(), {});
    ASSERT_TRUE(programa.waitForStarted(kLong));
    struct TFim {
        QProcess& p;
        ~TFim()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(kLong);
            }
        }
    } fim{programa};

    // Started automatically, in the tray: the server answers.
    QByteArray resposta;
    ASSERT_TRUE(WaitUntil([&] {
        if (programa.state() != QProcess::Running)
            return false;
        try {
            TLoopbackClient cliente(porta);
            cliente.Send("CFGB");
            resposta = cliente.ReadFor(200);
        } catch (const std::exception&) {
            return false;  // not listening yet
        }
        return resposta == "1";
    }, kLong)) << programa.readAllStandardError().toStdString();

    ::kill(pid_t(programa.processId()), GetParam().Sinal);
    ASSERT_TRUE(WaitUntil([&] { return programa.state() == QProcess::NotRunning; }, kLong));
    EXPECT_EQ(programa.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(programa.exitCode(), 0);
    // The window has no standard-output log; nothing of a stop reaches it either way.
    EXPECT_FALSE(programa.readAllStandardOutput().contains("Desactivado"));
    EXPECT_EQ(ReadBytes(pasta.Path("ConfigSerial.ini")), ini.toStdString());
    const QStringList logs = QDir(pasta.Path("log")).entryList({"STARTUP*.LOG"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const std::string log = ReadBytes(pasta.Path("log/" + logs[0]));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), ']') << log;
}

INSTANTIATE_TEST_SUITE_P(Janela, ProgramaJanelaTest,
                         ::testing::Values(CasoSinal{"Sigterm", SIGTERM}, CasoSinal{"Sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.Nome); });

}  // namespace
