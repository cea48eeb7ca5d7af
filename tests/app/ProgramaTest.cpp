// The real program, run headless in a temporary program folder against the simulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <QRegularExpression>
#include <cstring>

#include "platform/TComPort.h"
#include "journal/TDiarioPesagens.h"
#include "support/ArquivoIlegivel.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/PrintQString.h"
#include "support/ProgramFolder.h"
#include "support/ProgramaEmPasta.h"
#include "support/TextosEsperados.h"
#include "support/Wait.h"

namespace {

class ProgramaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // QProcess starts children with a clone that ThreadSanitizer does not see, which
        // corrupts its view of the tests that follow; the program is checked in the other builds.
        GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    }
};

TEST_F(ProgramaTest, SerialScaleAnswersItsStableWeight)
{
    TPrograma programa;
    TSimulator scale({"--serial", programa.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
    ASSERT_FALSE(scale.ReadyLine.isEmpty());
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta, "VisualizarLeituras=1\r\n") + SerialPanel(1, scale.ReadyLine));
    programa.Run();

    ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
    EXPECT_EQ(programa.OutLines().mid(0, 3), QStringList({"Lease puerta " + scale.ReadyLine, kListen, kActivado}));
    EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");
    // "Muestra Lecturas ?" saved as on: the new weight's line.
    EXPECT_TRUE(programa.WaitOut("Bascula1 1520\n"));
    EXPECT_TRUE(programa.Err().isEmpty()) << programa.Err().toStdString();
}

TEST_F(ProgramaTest, TwoScalesSerialAndEthernet)
{
    TPrograma programa;
    TSimulator serial({"--serial", programa.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
    TSimulator ethernet({"--tcp", "0", "--weights", "3450", "--interval-ms", "50"});
    ASSERT_FALSE(serial.ReadyLine.isEmpty());
    ASSERT_FALSE(ethernet.ReadyLine.isEmpty());
    const int porta = FreeLoopbackPort();
    QByteArray ini = Geral(porta, "NBalanca=2\r\nTipoLeituraOrigem_BL2=E\r\n") + SerialPanel(1, serial.ReadyLine) +
                     "[frameConfiguracaoSocketBl2]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" + ethernet.ReadyLine.toUtf8() +
                     "\r\n";
    programa.Write("ConfigSerial.ini", ini);
    programa.Run();

    ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
    EXPECT_EQ(programa.OutLines().mid(0, 4), QStringList({"Lease puerta " + serial.ReadyLine,
                                                          "Lease puerta 127.0.0.1:" + ethernet.ReadyLine, kListen,
                                                          kActivado}));
    EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");
    EXPECT_EQ(AskUntil(porta, "PSB2", "S3450"), "S3450");
    EXPECT_EQ(AskUntil(porta, "CFGB", "2"), "2");
}

// The silent test of a serial scale 2 at start: a working port starts scale 2, a missing one
// or one held by another program writes the box and the two lines, and the server starts anyway.
TEST_F(ProgramaTest, PortTestOfSerialScale2AtStart)
{
    enum TCaso { Free, Missing, Held };
    for (TCaso caso : {Free, Missing, Held}) {
        SCOPED_TRACE(caso);
        TPrograma programa;
        TSimulator scale1({"--serial", programa.Path("balanca1"), "--weights", "1520", "--interval-ms", "50"});
        TSimulator scale2({"--serial", programa.Path("balanca2"), "--weights", "3450", "--interval-ms", "50"});
        ASSERT_FALSE(scale1.ReadyLine.isEmpty());
        ASSERT_FALSE(scale2.ReadyLine.isEmpty());
        const QString device2 = caso == Missing ? kMissing : scale2.ReadyLine;
        TComPort holder;  // another program holding scale 2's port
        if (caso == Held) {
            holder.SetPort(device2);
            holder.Open();
        }
        const int porta = FreeLoopbackPort();
        programa.Write("ConfigSerial.ini",
                       Geral(porta, "NBalanca=2\r\n") + SerialPanel(1, scale1.ReadyLine) + SerialPanel(2, device2));
        programa.Run();

        ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
        const QString lease1 = "Lease puerta " + scale1.ReadyLine;
        if (caso == Free) {
            EXPECT_EQ(programa.OutLines().mid(0, 4),
                      QStringList({lease1, "Lease puerta " + device2, kListen, kActivado}));
            EXPECT_EQ(AskUntil(porta, "PSB2", "S3450"), "S3450");
            EXPECT_TRUE(programa.Err().isEmpty()) << programa.Err().toStdString();
        } else {
            EXPECT_EQ(programa.OutLines().mid(0, 5),
                      QStringList({lease1, "Error al abrir la puerta " + device2,
                                   "Por favor, revise la configuración de los puertos serial", kListen, kActivado}));
            EXPECT_EQ(programa.Err(), "Error al conectar al puerto: " + device2 + "\n");
        }
        EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");
    }
}

TEST_F(ProgramaTest, MissingDeviceIsRestartedByTheWatchdogAndTheServerKeepsAnswering)
{
    TPrograma programa;
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta, "TempoLeituraCom=200\r\n") + SerialPanel(1, kMissing));
    programa.Run();

    const QString lease = "Lease puerta " + kMissing;
    ASSERT_TRUE(WaitUntil([&] { return programa.OutLines().count(lease) >= 3; }, kLong))
        << programa.Out().toStdString();
    const QString erro = ErroPorta(kMissing, "\n");
    const QString out = programa.Out();
    const qsizetype activado = out.indexOf(kActivado);
    ASSERT_GE(activado, 0);
    // The first start's lines, then each restart's "Lease puerta " line after the last failure.
    EXPECT_TRUE(out.startsWith(lease + "\n"));
    qsizetype at = activado;
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        const qsizetype failed = out.indexOf(erro, at);
        ASSERT_GT(failed, at);
        at = out.indexOf(lease, failed);
        ASSERT_GT(at, failed);
    }
    EXPECT_EQ(out.count(kActivado), 1);
    // The reader's own reason goes to standard error, so a user sees why.
    EXPECT_FALSE(programa.Err().isEmpty());
    EXPECT_TRUE(programa.Running());
    TLoopbackClient client(porta);
    client.Send("PSB1");
    const QByteArray reply = client.Read(2);
    EXPECT_TRUE(reply == "N0" || reply == "S0") << reply.toStdString();
}

TEST_F(ProgramaTest, FirstStartThatFailsEndsWithStatus2)
{
    TListener ocupado;
    const struct {
        const char* Name;
        QByteArray Porta;
        QString Box;
        QByteArray Web = {};
    } cases[] = {
        {"not a number", "91a", "Error de inicialización del Servidor '91a' is not a valid integer value\n"},
        {"in use", QByteArray::number(ocupado.Port()), "Error de inicialización del Servidor "},
        {"web port in use", QByteArray::number(FreeLoopbackPort()),
         QStringLiteral("Error de inicialización del Servidor The web side cannot listen on 127.0.0.1 port %1: ")
             .arg(ocupado.Port()),
         "PortaHttp=" + QByteArray::number(ocupado.Port()) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPrograma programa;
        QByteArray ini = Geral(0, "PortaHost=" + c.Porta + "\r\n" + c.Web);
        programa.Write("ConfigSerial.ini", ini + SerialPanel(1, kMissing));
        programa.Run();
        EXPECT_EQ(programa.WaitExit(), 2);
        EXPECT_TRUE(programa.Err().contains(c.Box)) << programa.Err().toStdString();
        EXPECT_TRUE(programa.Out().contains("Error de inicialización del Servidor \n"));
        EXPECT_FALSE(programa.Out().contains(kActivado));
    }
}

// A settings file that is a FIFO or a folder never holds the program up: the program, --check
// and --probe each name it with the reason and end with their failure status, and leave it as
// it was. krlog.config as a FIFO gives the default logging and one line.
TEST_F(ProgramaTest, SettingsFilesThatCannotBeReadAreNamedAndNeverWaitedFor)
{
    for (const auto tipo : {TArquivoIlegivel::TTipo::Fifo, TArquivoIlegivel::TTipo::Pasta}) {
        const struct {
            QStringList Argumentos;
            int Status;
        } modos[] = {{{"--headless"}, 2}, {{"--check"}, 1}, {{"--probe", "1"}, 1}};
        for (const auto& modo : modos) {
            TPrograma programa;
            TArquivoIlegivel arquivo(tipo, programa.Path("ConfigSerial.ini"));
            SCOPED_TRACE(std::string(arquivo.Nome()) + " " + modo.Argumentos.join(' ').toStdString());
            const QByteArray antes = arquivo.Estado();
            programa.Run(modo.Argumentos);
            EXPECT_EQ(programa.WaitExit(), modo.Status);
            const QString razao = "Unable to read " + programa.Path("ConfigSerial.ini") + ": " + arquivo.Razao();
            EXPECT_TRUE((programa.Out() + programa.Err()).contains(razao))
                << programa.Out().toStdString() << programa.Err().toStdString();
            EXPECT_FALSE(programa.Out().contains(kActivado));
            EXPECT_EQ(arquivo.Estado(), antes);
        }
    }

    TPrograma programa;
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta) + SerialPanel(1, kMissing));
    TArquivoIlegivel krlog(TArquivoIlegivel::TTipo::Fifo, programa.Path("krlog.config"));
    programa.Run();
    ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
    EXPECT_TRUE(programa.Err().contains(programa.Path("krlog.config") + ": Not a regular file (a FIFO)"))
        << programa.Err().toStdString();
    programa.Signal(SIGTERM);
    EXPECT_EQ(programa.WaitExit(), 0);
}

// Advice on standard error comes once per cause, not at every restart: a first start says once
// where the default file is and what helps; a Windows port name is advised once while the
// watchdog retries it.
TEST_F(ProgramaTest, HintsComeOncePerCause)
{
    {
        TPrograma programa;
        programa.Run();
        // The defaults listen on 9191, which another program may hold: the hint comes first either way.
        const QString hint = "First start: the default settings were written to " + programa.Path("ConfigSerial.ini");
        ASSERT_TRUE(WaitUntil([&] { return programa.Err().contains(hint); }, kLong)) << programa.Err().toStdString();
        ASSERT_TRUE(WaitUntil([&] { return programa.Out().contains(kActivado) || !programa.Running(); }, kLong));
        EXPECT_EQ(programa.Err().count(hint), 1) << programa.Err().toStdString();
        EXPECT_TRUE(programa.Err().contains("--check") && programa.Err().contains("--probe 1") &&
                    programa.Err().contains("Settings reference"));
    }
    TPrograma programa;
    programa.Write("ConfigSerial.ini", Geral(FreeLoopbackPort(), "TempoLeituraCom=200\r\n") + SerialPanel(1, "COM1"));
    programa.Run();
    ASSERT_TRUE(WaitUntil([&] { return programa.OutLines().count("Lease puerta COM1") >= 4; }, kLong))
        << programa.Out().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return programa.Err().contains("COM1 is a Windows port name"); }, kLong));
    EXPECT_EQ(programa.Err().count("COM1 is a Windows port name"), 1) << programa.Err().toStdString();
    EXPECT_FALSE(programa.Err().contains("First start"));
    programa.Signal(SIGTERM);
    EXPECT_EQ(programa.WaitExit(), 0);
}

TEST_F(ProgramaTest, SecondCopyIsRefusedWhileTheFirstKeepsServing)
{
    TPrograma primeiro;
    TSimulator scale({"--serial", primeiro.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
    const int porta = FreeLoopbackPort();
    const QByteArray ini = Geral(porta) + SerialPanel(1, scale.ReadyLine);
    primeiro.Write("ConfigSerial.ini", ini);
    primeiro.Run();
    ASSERT_TRUE(primeiro.WaitOut(kActivado)) << primeiro.Err().toStdString();

    // The lock is the session's: a copy in another folder is refused too, and writes nothing.
    for (bool sameFolder : {true, false}) {
        SCOPED_TRACE(sameFolder);
        if (sameFolder) {
            TChild segundo;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", primeiro.RuntimeDir());
            segundo.Start(primeiro.Path("servidor-serial"), {"--headless"}, primeiro.Folder(), env);
            EXPECT_EQ(segundo.WaitExit(), 1);
            EXPECT_EQ(segundo.Err(), QString::fromUtf8("Atención: Atención el programa ya está abierto!\n"));
            EXPECT_TRUE(segundo.Out().isEmpty());
        } else {
            TPrograma outro(primeiro.RuntimeDir());
            outro.Run();
            EXPECT_EQ(outro.WaitExit(), 1);
            EXPECT_EQ(outro.Err(), QString::fromUtf8("Atención: Atención el programa ya está abierto!\n"));
            EXPECT_FALSE(QFile::exists(outro.Path("ConfigSerial.ini")));
        }
    }
    EXPECT_EQ(ReadBytes(primeiro.Path("ConfigSerial.ini")), ini.toStdString());
    EXPECT_TRUE(primeiro.Running());
    EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");

    // After the first copy ended, also when killed, a copy runs normally.
    primeiro.Signal(SIGKILL);
    primeiro.WaitExit();
    TPrograma depois(primeiro.RuntimeDir());
    depois.Write("ConfigSerial.ini", Geral(FreeLoopbackPort()) + SerialPanel(1, kMissing));
    depois.Run();
    EXPECT_TRUE(depois.WaitOut(kActivado)) << depois.Err().toStdString();
}

TEST_F(ProgramaTest, SigtermStopsTheServerAndCompletesTheJsonLog)
{
    TPrograma programa;
    TSimulator scale({"--serial", programa.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta) + SerialPanel(1, scale.ReadyLine));
    programa.Write("krlog.config",
                   "STARTUP.handlers=TKrJsonFileHandler\r\nTKrJsonFileHandler.formatter=TKrJsonTextFormatter\r\n");
    programa.Run();
    ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
    EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");

    programa.Signal(SIGTERM);
    EXPECT_EQ(programa.WaitExit(), 0);
    EXPECT_TRUE(programa.Out().endsWith("Suspendiendo puerta " + scale.ReadyLine + "\nServidor ::> Servidor Desactivado!\n"))
        << programa.Out().toStdString();
    const QStringList logs = QDir(programa.Path("log")).entryList({"STARTUP*.LOG"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const std::string log = ReadBytes(programa.Path("log/" + logs[0]));
    EXPECT_EQ(log.rfind("[\r\n{\"Date\":", 0), 0u) << log;
    EXPECT_NE(log.find("\"Method\":\"IniciaServidor\",\"Msg\":\"Iniciando Servidor...\",Params:\"{}\"}]"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.back(), ']');
}

// Standard output is a pipe that nobody drains: the status lines of 3,000 connections cannot
// all be written, yet every request is answered, and the stop lines of a SIGTERM still come out
// once somebody reads.
TEST_F(ProgramaTest, AStalledStandardOutputNeverStopsTheServer)
{
    TPrograma programa;
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta) + SerialPanel(1, kMissing));
    const QString fifo = programa.Path("saida");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const int leitor = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(leitor, 0);
    programa.SetOutputFile(fifo);
    programa.Run();
    const auto escuta = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = TListener::Loopback(porta);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    };
    ASSERT_TRUE(WaitUntil(escuta, kLong)) << programa.Err().toStdString();

    int respondidas = 0;
    for (int i = 0; i < 3000; ++i) {
        TLoopbackClient client(porta);
        client.Send("CFGB");
        respondidas += client.Read(1, kLong) == "1";
    }
    EXPECT_EQ(respondidas, 3000);

    programa.Signal(SIGTERM);
    QByteArray saida;
    ASSERT_TRUE(WaitUntil([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(leitor, buf, sizeof buf)) > 0;)
            saida.append(buf, n);
        return !programa.Running();
    }, kLong));
    ::close(leitor);
    EXPECT_EQ(programa.WaitExit(), 0);
    EXPECT_TRUE(saida.endsWith("Servidor ::> Servidor Desactivado!\n")) << saida.right(300).toStdString();
    EXPECT_GT(saida.count("Conectado"), 500);
}

// The service manager's side: readiness once listening, the watchdog petted at half the
// interval asked for, a status line, and the stop; received on the test's own socket.
TEST_F(ProgramaTest, TellsTheServiceManagerReadinessWatchdogStatusAndStop)
{
    TPrograma programa;
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta) + SerialPanel(1, kMissing));
    const QString caminho = programa.Path("notify");
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, caminho.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    programa.Run({"--headless"}, {{"NOTIFY_SOCKET", caminho}, {"WATCHDOG_USEC", "400000"}});
    QStringList mensagens;
    auto recebe = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::recv(sock, buf, sizeof buf, 0)) > 0;)
            mensagens << QString::fromUtf8(buf, n);
    };
    ASSERT_TRUE(WaitUntil([&] { recebe(); return mensagens.count("WATCHDOG=1") >= 3; }, kLong))
        << mensagens.join('|').toStdString() << programa.Err().toStdString();
    ASSERT_FALSE(mensagens.isEmpty());
    EXPECT_EQ(mensagens.first(), "READY=1");
    EXPECT_TRUE(mensagens.contains(QStringLiteral("STATUS=Puerta %1; Bascula1 DOWN; Bascula2 DOWN").arg(porta)))
        << mensagens.join('|').toStdString();
    programa.Signal(SIGTERM);
    EXPECT_EQ(programa.WaitExit(), 0);
    recebe();
    EXPECT_TRUE(mensagens.contains("STOPPING=1")) << mensagens.join('|').toStdString();
    ::close(sock);
}

// Started with the soft limit of interactive shells, the program takes the hard limit.
TEST_F(ProgramaTest, RaisesItsSoftDescriptorLimitToTheHardOne)
{
    TPrograma programa;
    const int porta = FreeLoopbackPort();
    programa.Write("ConfigSerial.ini", Geral(porta) + SerialPanel(1, kMissing));
    // 65536 where the sandbox allows it; a lower hard limit of ours cannot be raised.
    rlimit proprio{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &proprio), 0);
    const rlim_t duro = std::min<rlim_t>(proprio.rlim_max, 65536);
    ASSERT_GT(duro, 1024u);
    programa.RunUnder({"prlimit", QStringLiteral("--nofile=1024:%1").arg(duro)});
    ASSERT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
    const QByteArray limites = ReadBytes(QStringLiteral("/proc/%1/limits").arg(programa.Pid())).c_str();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Max open files +%1 +%1 ").arg(duro))
                    .match(QString::fromLatin1(limites))
                    .hasMatch())
        << limites.constData();
    programa.Signal(SIGTERM);
    EXPECT_EQ(programa.WaitExit(), 0);
}

TEST_F(ProgramaTest, FirstStartInAnEmptyFolderWritesTheDefaults)
{
    TPrograma programa;
    programa.Run();
    // The defaults listen on 9191, which another program may hold: either way the file is there.
    ASSERT_TRUE(WaitUntil([&] { return programa.Out().contains(kActivado) || !programa.Running(); }, kLong));
    EXPECT_EQ(ReadBytes(programa.Path("ConfigSerial.ini")),
              "[GERAL]\r\nInicializar=0\r\nPortaHost=9191\r\nExpRegular=\\d\\d\\d\\d\\d+\r\n"
              "TempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=0\r\nUtilizaTolerancia=0\r\n"
              "PassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
              "PosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n");
    EXPECT_TRUE(programa.Out().startsWith("Lease puerta COM1\n")) << programa.Out().toStdString();
}

// Whether the dynamic loader's lines (LD_DEBUG=files) say it mapped the library.
bool Mapeada(const QString& linhas, const char* biblioteca)
{
    for (const QString& linha : linhas.split('\n'))
        if (linha.contains(biblioteca) && linha.endsWith("generating link map"))
            return true;
    return false;
}

// The desktop libraries are loaded only for a window: the headless service, --check and --probe
// never map them, even with the window's library beside the program and a platform named.
// Without that library a wanted window is refused by name, and headless runs from the program
// alone.
TEST_F(ProgramaTest, OnlyTheWindowLoadsTheDesktopLibraries)
{
    const struct {
        QStringList Argumentos;
        bool ComJanela;
        int Status;  // -1: runs until ended
        bool Desktop;
    } casos[] = {
        {{"--headless"}, true, -1, false},
        {{"--check"}, true, 1, false},  // the scale's port is missing
        {{"--probe", "1", "--seconds", "1"}, true, 1, false},
        {{}, true, -1, true},
        {{"--headless"}, false, -1, false},
        {{}, false, 2, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Argumentos.join(' ').toStdString() + (c.ComJanela ? " beside the window's library" : " alone"));
        TPrograma programa({}, c.ComJanela);
        programa.Write("ConfigSerial.ini", Geral(FreeLoopbackPort()) + SerialPanel(1, kMissing));
        // The dynamic loader names every library it maps on standard error.
        programa.Run(c.Argumentos, {{"LD_DEBUG", "files"}, {"QT_QPA_PLATFORM", "offscreen"}});
        if (c.Status >= 0) {
            EXPECT_EQ(programa.WaitExit(), c.Status) << programa.Err().toStdString();
        } else if (c.Desktop) {
            // The loader's lines come as it maps: wait for the last of them.
            EXPECT_TRUE(WaitUntil(
                [&] { return Mapeada(programa.Err(), "libQt6Gui") && Mapeada(programa.Err(), "libQt6Widgets"); },
                kLong));
        } else {
            EXPECT_TRUE(programa.WaitOut(kActivado)) << programa.Err().toStdString();
        }
        const QString carregadas = programa.Err();
        const auto mapeada = [&](const char* biblioteca) { return Mapeada(carregadas, biblioteca); };
        for (const char* biblioteca : {"libQt6Widgets", "libQt6Gui", SERVIDOR_MODULO_JANELA})
            EXPECT_EQ(mapeada(biblioteca), c.Desktop) << biblioteca;
        if (!c.Desktop) {
            EXPECT_FALSE(mapeada("libQt6Svg"));
        }
        if (!c.ComJanela && c.Status == 2) {
            EXPECT_TRUE(carregadas.contains("servidor-serial: the window cannot open: ")) << carregadas.toStdString();
        }
        if (programa.Running()) {
            programa.Signal(SIGTERM);
            programa.WaitExit();
        }
    }
}

// The journal's verification from the command line: only reads, prints what it proved and
// ends with 0 intact, 1 a bad record or an unproven head, 2 unreadable or a bad argument.
TEST_F(ProgramaTest, VerifyJournalProvesTheJournalOrNamesTheBadRecord)
{
    TPrograma programa;
    std::vector<TRegistroPesagem> feitos;
    {
        TDiarioPesagens diario(programa.Folder());
        for (const char* peso : {"1520", "3450", "880"}) {
            TRegistroPesagem r;
            r.Balanca = 1;
            r.Peso = peso;
            r.Resposta = std::string("E") + peso;
            r.Quem = "tcp 127.0.0.1:40000";
            const TDesfechoDiario d = diario.Registra(r);
            ASSERT_TRUE(d.Gravado) << d.Erro.toStdString();
            feitos.push_back(d.Registro);
        }
    }
    const QString cabeca = "3:" + feitos[2].HashHex();
    const QString falsa = "3:" + QString(64, '0');
    const struct {
        QStringList Argumentos;
        int Status;
        QString Mostra;  // a line the output holds
    } casos[] = {
        {{"--verify-journal"}, 0, "head 3 " + feitos[2].HashHex()},
        {{"--verify-journal"}, 0, "records 3, numbers 1 to 3"},
        {{"--verify-journal", "--head", cabeca}, 0, "head 3 " + feitos[2].HashHex()},
        {{"--verify-journal", "--head", falsa}, 1, "record 3"},
        {{"--verify-journal", "--show", "2"}, 0, "hash " + feitos[1].HashHex() + " (holds)"},
        {{"--verify-journal", "--show", "9"}, 1, "no record 9 in the journal"},
        {{"--verify-journal", "--show", "x"}, 2, "servidor-serial: --show needs a record number from 1"},
        {{"--verify-journal", "--head", "3:zz"}, 2, "servidor-serial: --head needs a head as printed"},
        {{"--head", cabeca}, 2, "servidor-serial: --head and --show go with --verify-journal"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Argumentos.join(' ').toStdString());
        programa.Run(c.Argumentos);
        EXPECT_EQ(programa.WaitExit(), c.Status);
        EXPECT_TRUE((programa.Out() + programa.Err()).contains(c.Mostra))
            << programa.Out().toStdString() << programa.Err().toStdString();
    }
    // No settings file and no log were written (SQLite's own -wal and -shm may be there).
    EXPECT_FALSE(QFile::exists(programa.Path("ConfigSerial.ini")));
    EXPECT_FALSE(QFile::exists(programa.Path("log")));

    TPrograma semDiario;
    semDiario.Run({"--verify-journal"});
    EXPECT_EQ(semDiario.WaitExit(), 2);
    EXPECT_TRUE(semDiario.Out().contains("cannot read the journal")) << semDiario.Out().toStdString();
    EXPECT_EQ(semDiario.Files(), QStringList({"servidor-serial"}));
}

TEST_F(ProgramaTest, HelpAndVersion)
{
    const struct {
        const char* Option;
        int Status;
        const char* Starts;
        bool OnOutput;
    } cases[] = {
        {"--help", 0, "Usage: servidor-serial", true},
        {"--version", 0, "servidor-serial " SERVIDOR_VERSION "\n", true},
        {"--nao-existe", 2, "servidor-serial: unknown option '--nao-existe'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        TPrograma programa;
        programa.Run({c.Option});
        EXPECT_EQ(programa.WaitExit(), c.Status);
        EXPECT_TRUE((c.OnOutput ? programa.Out() : programa.Err()).startsWith(c.Starts));
        EXPECT_FALSE(QFile::exists(programa.Path("ConfigSerial.ini")));
    }
}

}  // namespace
