// `--probe`: the real program, in a temporary program folder, against a pseudo-terminal or a
// loopback scale that streams real telegrams.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <memory>

#include "app/TSonda.h"
#include "platform/TInstanceLock.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/LoopbackListener.h"
#include "support/PolledScale.h"
#include "support/ProgramFolder.h"
#include "support/PseudoTerminal.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

namespace {

// Sanitizer builds start slowly: every wait is generous and polled.
constexpr int kLong = 60000;

// A continuous telegram: STX, sign, status, blank, 12 digits (weight and tare), CR and a check
// byte, the two's complement of the sum from STX to CR in 7 bits.
QByteArray Telegrama(const QByteArray& digitos = "001234000000")
{
    QByteArray t = "\x02-0 " + digitos + "\r";
    int soma = 0;
    for (const char c : t)
        soma += static_cast<unsigned char>(c);
    return t + char(-soma & 0x7F);
}

QByteArray Geral(const QByteArray& origem, const QByteArray& expressao = "\\d{12}", const QByteArray& tempo = "1000")
{
    return "[GERAL]\r\nExpRegular=" + expressao + "\r\nTempoLeituraCom=" + tempo + "\r\nTipoLeituraOrigem_BL1=" +
           origem + "\r\nPosicaoInicial_BL1=1\r\nTamanhoString_BL1=6\r\n";
}

QByteArray PainelSerial(const QString& device, const QByteArray& extra = {})
{
    return "[frameConfiguracaoSerialBL1]\r\nPort=" + device.toUtf8() + "\r\n" + extra;
}

QByteArray PainelSocket(int porta)
{
    return "[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" + QByteArray::number(porta) + "\r\n";
}

// The program run in a program folder of its own to its end, the main loop turning meanwhile
// (a test's scale may need it).
class TProbe : public TProgramFolder {
public:
    int Run(const QStringList& arguments, const std::function<void(TChild&)>& prepara = {})
    {
        TChild process;
        if (prepara)
            prepara(process);
        process.Start(Binary(), arguments, Folder(), Environment());
        const int status = process.WaitExit(kLong);
        Out += process.Out();
        Err = process.Err();
        return status;
    }
    QString Out;
    QString Err;
};

// A serial scale on a pseudo-terminal: the telegrams in turn, every 100 ms, from the main loop.
class TBalancaSerial {
public:
    explicit TBalancaSerial(QList<QByteArray> telegramas = {Telegrama()}) : FTelegramas(std::move(telegramas))
    {
        FTimer.callOnTimeout([this] {
            if (FTomadas && FTomadas() < FProximo)
                return;
            FPty.Write(FTelegramas[FProximo++ % FTelegramas.size()]);
        });
    }
    void Start(int intervaloMs = 100) { FTimer.start(intervaloMs); }
    // Each telegram only once the probe's polls have taken the one before (`tomadas`: how many
    // readings they took so far), so no reading period gathers two: however slow the machine,
    // no weight can become stable.
    void StartAoRitmo(std::function<qsizetype()> tomadas, int intervaloMs = 100)
    {
        FTomadas = std::move(tomadas);
        Start(intervaloMs);
    }
    QString Device() const { return FPty.DevicePath(); }

private:
    TPseudoTerminal FPty;
    QList<QByteArray> FTelegramas;
    qsizetype FProximo = 0;
    std::function<qsizetype()> FTomadas;
    QTimer FTimer;
};

// The readings the probe's polls took so far, from its output as it comes.
class TLeiturasTomadas {
public:
    void Segue(TChild& processo) { FProcesso = &processo; }
    void Solta() { FProcesso = nullptr; }
    qsizetype operator()() const
    {
        return FProcesso ? FProcesso->Out().count(QStringLiteral(": matches ExpRegular")) : 0;
    }

private:
    TChild* FProcesso = nullptr;
};

// A serial scale that answers only when asked, from the main loop.
class TBalancaPerguntada {
public:
    TBalancaPerguntada(QByteArray pedido, QByteArray resposta) : FEscala(std::move(pedido), std::move(resposta))
    {
        FTimer.callOnTimeout([this] { FEscala.Serve(FPty.Master()); });
        FTimer.start(10);
    }
    QString Device() const { return FPty.DevicePath(); }

private:
    TPseudoTerminal FPty;
    TPolledScale FEscala;
    QTimer FTimer;
};

// An Ethernet scale on loopback: every client gets the telegram every 100 ms, from the main
// loop (a thread of the test would make the thread sanitizer refuse the program's start).
class TBalancaSocket {
public:
    TBalancaSocket()
    {
        FTimer.callOnTimeout([this] {
            for (int fd; (fd = FListener.TryAccept()) >= 0;)
                FClientes.push_back(fd);
            const QByteArray t = Telegrama();
            for (const int c : FClientes)
                (void)::send(c, t.constData(), size_t(t.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        FTimer.start(100);
    }
    int Port() const { return FListener.Port(); }
    int Conexoes() const { return int(FClientes.size()); }

private:
    TListener FListener;
    std::vector<int> FClientes;  // closed with the listener
    QTimer FTimer;
};

class SondaProgramaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // QProcess starts children with a clone that ThreadSanitizer does not see, which
        // corrupts its view of the tests that follow; SondaTest runs the probe in this process.
        GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    }
};

// The lines naming the telegram formats, each matching its pattern, right before the verdict.
void ExpectFormatLines(const QStringList& linhas, const QStringList& padroes)
{
    const qsizetype cabeca = linhas.indexOf(
        "Telegram formats (for Formato_BL1): how many of the telegrams each frames it reads, and the last one read:");
    ASSERT_GE(cabeca, 0) << linhas.join('\n').toStdString();
    for (qsizetype i = 0; i < padroes.size(); ++i)
        EXPECT_TRUE(QRegularExpression(padroes[i]).match(linhas.value(cabeca + 1 + i)).hasMatch())
            << padroes[i].toStdString() << "\n" << linhas.join('\n').toStdString();
    // The verdict stays the last line (a split output ends in an empty piece).
    EXPECT_EQ(cabeca + 1 + padroes.size(), linhas.size() - 2) << linhas.join('\n').toStdString();
}

// Continuous telegrams over a real pseudo-terminal: each piece escaped as it came, the 12-digit
// run with its position and its cut field, the weight; the settings file is left as it was.
TEST_F(SondaProgramaTest, SerialScaleShowsTheTelegramItsRunAndTheWeight)
{
    TBalancaSerial balanca;
    TProbe probe;
    const QByteArray ini = Geral("S") + PainelSerial(balanca.Device());
    WriteBytes(probe.Path("ConfigSerial.ini"), ini);
    balanca.Start();

    EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", "4"}), 0) << probe.Out.toStdString() << probe.Err.toStdString();
    const QString out = probe.Out;
    // Pieces come as the device hands them over: one telegram, or several run together.
    const QString escapado = QStringLiteral("\\x02-0 001234000000\\r*");
    const QStringList linhas = out.split('\n');
    EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(), [&](const QString& linha) {
        return linha.startsWith(QLatin1String("received ")) && linha.contains(QLatin1String(" byte(s): ") + escapado);
    })) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(
        "  run \"001234000000\" at 5: matches ExpRegular; PosicaoInicial/TamanhoString cut \"001234\"\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("  run \"0\" at 3: no match\n"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("weight the server would store: 1234 (passed through zero: S)\n")))
        << out.toStdString();
    // Just before it, the formats that read these telegrams: toledo-cks, and plain toledo too,
    // which skips the check byte.
    ExpectFormatLines(linhas, {"^  toledo: (\\d+) of \\1; the last reads 1\\.234 kg \\(stable\\)$",
                               "^  toledo-cks: (\\d+) of \\1; the last reads 1\\.234 kg \\(stable\\)$",
                               "^  sics: 0 of 0$", "^  stgs: 0 of 0$"});
    EXPECT_EQ(ReadBytes(probe.Path("ConfigSerial.ini")), ini.toStdString());
    EXPECT_EQ(probe.Files(), QStringList({"ConfigSerial.ini", "servidor-serial"}));
}

// The same telegrams from a scale on loopback, read through the server's TCP client.
TEST_F(SondaProgramaTest, EthernetScaleGivesTheWeight)
{
    TBalancaSocket balanca;
    TProbe probe;
    WriteBytes(probe.Path("ConfigSerial.ini"), Geral("E") + PainelSocket(balanca.Port()));

    // With a length set, each Ethernet poll first waits 7 s for text only a serial port gathers.
    EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", "12"}), 0) << probe.Out.toStdString() << probe.Err.toStdString();
    EXPECT_TRUE(probe.Out.contains(QStringLiteral("Scale 1: Ethernet 127.0.0.1:%1.").arg(balanca.Port())));
    EXPECT_TRUE(probe.Out.contains(QStringLiteral("every poll first waits 7000 ms"))) << probe.Out.toStdString();
    EXPECT_TRUE(probe.Out.contains(QStringLiteral("\\x02-0 001234000000\\r*"))) << probe.Out.toStdString();
    EXPECT_TRUE(probe.Out.contains(QStringLiteral("  run \"001234000000\" at 5: matches ExpRegular"))) << probe.Out.toStdString();
    EXPECT_TRUE(QRegularExpression("\n  toledo-cks: (\\d+) of \\1; the last reads 1\\.234 kg \\(stable\\)\n")
                    .match(probe.Out)
                    .hasMatch())
        << probe.Out.toStdString();
    EXPECT_TRUE(probe.Out.endsWith(QStringLiteral("weight the server would store: 1234 (passed through zero: S)\n")))
        << probe.Out.toStdString();
}

// Which format a scale speaks: a sics scale (the simulator) sending a negative weight, and a
// toledo scale without check bytes sending a net weight with its tare. The formats that do
// not fit frame nothing or read nothing.
TEST_F(SondaProgramaTest, RecognisesTheTelegramFormats)
{
    QTemporaryDir pasta;
    TSimulator sics({"--serial", pasta.filePath("balanca"), "--preset", "sics", "--decimals", "3", "--weights",
                     "-120", "--interval-ms", "50"});
    ASSERT_EQ(sics.ReadyLine, pasta.filePath("balanca"));
    TBalancaSerial toledo({"\x02-1 001000000520\r"});
    toledo.Start();
    const struct {
        const char* Nome;
        QString Device;
        QStringList Padroes;
    } casos[] = {
        {"sics", sics.ReadyLine,
         {"^  toledo: 0 of 0$", "^  toledo-cks: 0 of 0$",
          "^  sics: (\\d+) of \\1; the last reads -0\\.120 kg \\(stable, negative\\)$", "^  stgs: 0 of [1-9]"}},
        // toledo-cks takes the next STX for a check byte: whatever it reads is not checked here.
        {"toledo", toledo.Device(),
         {"^  toledo: (\\d+) of \\1; the last reads 1\\.000 kg, tare 0\\.520 \\(stable, net\\)$", "^  toledo-cks: ",
          "^  sics: 0 of 0$", "^  stgs: 0 of 0$"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        TProbe probe;
        WriteBytes(probe.Path("ConfigSerial.ini"), Geral("S") + PainelSerial(c.Device));
        probe.Run({"--probe", "1", "--seconds", "2"});
        ExpectFormatLines(probe.Out.split('\n'), c.Padroes);
    }
}

// A scale with a telegram format is read as the server reads it: the telegrams in the order
// they came, each with what it reads, and a verdict in the format's terms; the field settings
// (the length 6 here) play no part. The formats' recognition lines stay as they are.
TEST_F(SondaProgramaTest, ScaleWithAFormatIsReadAsTheServerReadsIt)
{
    const struct {
        const char* Nome;
        const char* Preset;
        const char* Pesos;
        QByteArray Formato;  // the [GERAL] lines naming it
        QByteArray Passo;    // a steering line for the simulator first, if any
        int Status;
        QString Telegrama;   // a telegram line of some poll, if any
        QString Veredicto;   // a pattern for the last line
        QString Reconhecido; // the recognition line of the preset
        bool Rede = false;   // over loopback instead of a pseudo-terminal
    } casos[] = {
        {"sics", "sics", "-120", "Formato_BL1=sics\r\n", {}, 0,
         "  telegram \"S S     -0.120 kg\\r\\n\": -0.120 kg (stable, negative)",
         "^weight the server would store: -120, read as -0\\.120 kg \\(stable, negative\\) \\(passed through zero: S\\)$",
         "^  sics: (\\d+) of \\1; the last reads -0\\.120 kg \\(stable, negative\\)$"},
        {"toledo", "toledo", "1520", "Formato_BL1=toledo\r\n", {}, 0,
         "  telegram \"\\x02-0 001520000000\\r\": 1.520 kg (stable)",
         "^weight the server would store: 1520, read as 1\\.520 kg \\(stable\\) \\(passed through zero: S\\)$",
         "^  toledo: (\\d+) of \\1; the last reads 1\\.520 kg \\(stable\\)$"},
        {"sics over Ethernet", "sics", "1520", "Formato_BL1=sics\r\n", {}, 0,
         "  telegram \"S S      1.520 kg\\r\\n\": 1.520 kg (stable)",
         "^weight the server would store: 1520, read as 1\\.520 kg \\(stable\\) \\(passed through zero: S\\)$",
         "^  sics: (\\d+) of \\1; the last reads 1\\.520 kg \\(stable\\)$", true},
        {"sics in motion", "sics", "1520", "Formato_BL1=sics\r\n", "motion on\n", 1,
         "  telegram \"S D      1.520 kg\\r\\n\": 1.520 kg (motion)",
         "^no weight: only telegrams that store nothing came: of (\\d+) sics telegram\\(s\\), \\1 in motion; the "
         "server stores a weight only from a stable one in range$",
         "^  sics: (\\d+) of \\1; the last reads 1\\.520 kg \\(motion\\)$"},
        {"toledo in motion", "toledo", "1520", "Formato_BL1=toledo\r\n", "motion on\n", 1, {},
         "^no weight: only telegrams that store nothing came: of (\\d+) toledo telegram\\(s\\), \\1 in motion; "
         "the server stores a weight only from a stable one in range$",
         "^  toledo: (\\d+) of \\1; the last reads 1\\.520 kg \\(motion\\)$"},
        {"another format", "sics", "1520", "Formato_BL1=toledo\r\n", {}, 1, {},
         "^no weight: [1-9]\\d* byte\\(s\\) came, but framed no toledo telegram; the telegram formats above tell "
         "which one the scale speaks$",
         "^  sics: (\\d+) of \\1; the last reads 1\\.520 kg \\(stable\\)$"},
        // The scale is still read and recognised; nothing is stored, as in the server.
        {"unusable", "sics", "1520", "Formato_BL1=expressao\r\nExpFormato_BL1=(\\d+)\r\n", {}, 1, {},
         "^no weight: Formato_BL1 cannot be used: .*weight",
         "^  sics: (\\d+) of \\1; the last reads 1\\.520 kg \\(stable\\)$"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir pasta;
        TSimulator balanca({c.Rede ? "--tcp" : "--serial", c.Rede ? "0" : pasta.filePath("balanca"), "--preset",
                            c.Preset, "--decimals", "3", "--weights", c.Pesos, "--interval-ms", "50"});
        if (c.Rede) {
            ASSERT_GT(balanca.ReadyLine.toInt(), 0) << balanca.ReadyLine.toStdString();
        } else {
            ASSERT_EQ(balanca.ReadyLine, pasta.filePath("balanca"));
        }
        // Written before the probe opens the device, and the simulator sends nothing until then.
        if (!c.Passo.isEmpty())
            balanca.Input(c.Passo);
        TProbe probe;
        WriteBytes(probe.Path("ConfigSerial.ini"), c.Rede ? Geral("E") + c.Formato + PainelSocket(balanca.ReadyLine.toInt())
                                                          : Geral("S") + c.Formato + PainelSerial(balanca.ReadyLine));
        EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", "3"}), c.Status) << probe.Out.toStdString();
        const QStringList linhas = probe.Out.split('\n');
        const std::string todas = probe.Out.toStdString();
        EXPECT_EQ(linhas.value(0), c.Rede ? "Scale 1: Ethernet 127.0.0.1:" + balanca.ReadyLine + "."
                                          : "Scale 1: serial " + balanca.ReadyLine + ", 9600 8N1.")
            << todas;
        EXPECT_TRUE(linhas.value(1).startsWith("Formato_BL1=")) << todas;
        EXPECT_TRUE(linhas.value(1).endsWith(", UtilizaTolerancia=0, PassaZero=0, reading period 1000 ms; probing for "
                                             "3 s."))
            << todas;
        EXPECT_FALSE(probe.Out.contains("ExpRegular") || probe.Out.contains("  run ")) << todas;
        if (!c.Telegrama.isEmpty()) {
            EXPECT_TRUE(linhas.contains(c.Telegrama)) << todas;
        }
        EXPECT_TRUE(QRegularExpression(c.Veredicto).match(linhas.value(linhas.size() - 2)).hasMatch()) << todas;
        EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(), [&](const QString& linha) {
            return QRegularExpression(c.Reconhecido).match(linha).hasMatch();
        })) << todas;
    }
}

// While the server runs (its lock held) the probe does not touch the scale, serial or Ethernet.
TEST_F(SondaProgramaTest, RefusedWhileTheServerRuns)
{
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "Ethernet");
        TBalancaSerial porta;
        TBalancaSocket rede;
        TProbe probe;
        WriteBytes(probe.Path("ConfigSerial.ini"),
                   serial ? Geral("S") + PainelSerial(porta.Device()) : Geral("E") + PainelSocket(rede.Port()));
        const auto servidor = [&] {
            const TScopedEnv runtime("XDG_RUNTIME_DIR", probe.RuntimeDir().toUtf8());
            return std::make_unique<TInstanceLock>(QStringLiteral("InstanciaIniciada"));
        }();
        ASSERT_EQ(servidor->Result(), TInstanceLock::TResult::Acquired);

        EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", "2"}), 1);
        EXPECT_EQ(probe.Out, QStringLiteral("The server is running (its single-instance lock is held): stop it before "
                                            "probing, so the probe does not take its scale.\n"));
        EXPECT_EQ(rede.Conexoes(), 0);
    }
}

const struct {
    const char* Nome;
    QByteArray Arquivo;  // empty: no settings file
    QStringList Argumentos;
    int Status;
    QString Linha;  // a line the output (standard output, then error) must hold
    bool Trava;     // the settings passed the checks, so the instance lock was taken
} kRecusas[] = {
    {"no settings file", {}, {"--probe", "1"}, 1, "ConfigSerial.ini does not exist: there are no settings to probe",
     false},
    {"device that does not open", Geral("S") + PainelSerial("/nonexistent/ttyX"), {"--probe", "1"}, 1,
     "no weight: the reader failed: Unable to open com port /nonexistent/ttyX: ", true},
    {"reader's own status entry", Geral("S") + PainelSerial("/nonexistent/ttyX"), {"--probe", "1"}, 1,
     "reader: Error al abrir la puerta /nonexistent/ttyX", true},
    {"no origin", Geral("s"), {"--probe", "1"}, 1, "Scale 1 has no origin: TipoLeituraOrigem_BL1=s", false},
    {"reading period", Geral("S", "\\d{12}", "-5"), {"--probe", "1"}, 1, "TempoLeituraCom=-5: ", false},
    {"scale 3", Geral("S"), {"--probe", "3"}, 2, "--probe needs the scale number, 1 or 2", false},
    {"seconds 0", Geral("S"), {"--probe", "1", "--seconds", "0"}, 2, "--seconds needs a whole number", false},
    {"seconds without probe", Geral("S"), {"--seconds", "5"}, 2, "--seconds and --scan go with --probe", false},
    {"probe with check", Geral("S"), {"--check", "--probe", "1"}, 2, "--probe goes without --check and --headless",
     false},
};

// What cannot be probed ends with one clear line and a non-zero status, and writes nothing.
TEST_F(SondaProgramaTest, RefusalsAndFailures)
{
    for (const auto& c : kRecusas) {
        SCOPED_TRACE(c.Nome);
        TProbe probe;
        if (!c.Arquivo.isEmpty())
            WriteBytes(probe.Path("ConfigSerial.ini"), c.Arquivo);
        EXPECT_EQ(probe.Run(c.Argumentos), c.Status) << probe.Out.toStdString() << probe.Err.toStdString();
        EXPECT_TRUE((probe.Out + probe.Err).contains(c.Linha)) << probe.Out.toStdString() << probe.Err.toStdString();
        QStringList esperados{"servidor-serial"};
        if (!c.Arquivo.isEmpty())
            esperados.prepend("ConfigSerial.ini");
        EXPECT_EQ(probe.Files(), esperados);
        EXPECT_EQ(QDir(probe.RuntimeDir()).entryList(QDir::Files),
                  c.Trava ? QStringList{"InstanciaIniciada.lock"} : QStringList{});
    }
}

// A missing settings file is named with the example beside the program to copy; nothing is
// created, not even the instance lock's file.
TEST_F(SondaProgramaTest, MissingSettingsNameTheExample)
{
    TProbe probe;
    probe.Write("ConfigSerial.ini.example", "[GERAL]\r\n");
    EXPECT_EQ(probe.Run({"--probe", "1"}), 1);
    EXPECT_EQ(probe.Out, probe.Path("ConfigSerial.ini") +
                             " does not exist: there are no settings to probe (the probe creates no file). Copy the "
                             "example " +
                             probe.Path("ConfigSerial.ini.example") + " to it and edit it, then probe again.\n");
    EXPECT_EQ(probe.Files(), QStringList({"ConfigSerial.ini.example", "servidor-serial"}));
    EXPECT_EQ(QDir(probe.RuntimeDir()).entryList(QDir::Files), QStringList{});
}

// Each way of getting no weight is told by its cause.
TEST_F(SondaProgramaTest, TellsWhyNoWeight)
{
    const struct {
        const char* Nome;
        QList<QByteArray> Telegramas;  // empty: the scale is silent
        QByteArray Expressao;
        QByteArray Tempo;
        QByteArray Painel;
        QString Fim;
        QString Tambem = {};  // what the last line holds besides
        QString Segundos = "3";
        bool AoRitmo = false;  // one telegram a period at most: no weight on any machine
    } casos[] = {
        {"silent", {}, "\\d{12}", "1000", {}, "nothing received: check the baud rate, the cable, or the start/stop strings",
         "; a scale that sends only when asked stays silent until its request (in its manual, such as SI\\r\\n) is set "
         "in ComandoLeitura_BL1"},
        {"framing", {Telegrama()}, "\\d{12}", "1000", "StopString=#\r\n",
         "no weight: bytes came, but the start/stop strings (\"\", \"#\") framed no telegram"},
        {"expression", {Telegrama()}, "\\d{13}", "1000", {}, "no weight: no run matches ExpRegular (\\d{13})"},
        {"period", {Telegrama()}, "\\d{12}", "10", {},
         "no weight: fewer than four readings matched in any one reading period",
         "so no weight can become stable: the extractor needs four neighbouring readings in one period; at the rate "
         "seen (",
         "3", true},
        {"tolerance", {Telegrama("001234000000"), Telegrama("001250000000")}, "\\d{12}", "1000", {},
         "no weight: readings not stable within the tolerance (UtilizaTolerancia=0)"},
        // A healthy scale: the only poll was the one at the opening.
        {"probe shorter than two periods", {Telegrama()}, "\\d{12}", "1000", {},
         "no weight yet: a probe of 1 s is shorter than two reading periods (TempoLeituraCom=1000 ms), too short for the "
         "extractor to see a whole period's readings: probe with --seconds 2 or more",
         {}, "1", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        TBalancaSerial balanca(c.Telegramas.isEmpty() ? QList<QByteArray>{QByteArray()} : c.Telegramas);
        TProbe probe;
        WriteBytes(probe.Path("ConfigSerial.ini"),
                   Geral("S", c.Expressao, c.Tempo) + PainelSerial(balanca.Device(), c.Painel));
        TLeiturasTomadas tomadas;
        if (c.AoRitmo)
            balanca.StartAoRitmo(std::cref(tomadas));
        else if (!c.Telegramas.isEmpty())
            balanca.Start();
        EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", c.Segundos}, [&](TChild& p) { tomadas.Segue(p); }), 1)
            << probe.Out.toStdString();
        tomadas.Solta();
        EXPECT_TRUE(probe.Out.contains("\n" + c.Fim)) << probe.Out.toStdString();
        EXPECT_TRUE(probe.Out.section('\n', -2).contains(c.Tambem)) << probe.Out.toStdString();
    }
}

// Fewer than four readings a period: the period it suggests, at the rate the scale sent,
// gives the weight, with a scale that streams.
TEST_F(SondaProgramaTest, SuggestedReadingPeriodGivesAWeight)
{
    TBalancaSerial lenta;
    TProbe probe;
    probe.Write("ConfigSerial.ini", Geral("S", "\\d{12}", "150") + PainelSerial(lenta.Device()));
    TLeiturasTomadas tomadas;
    lenta.StartAoRitmo(std::cref(tomadas));
    EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", "3"}, [&](TChild& p) { tomadas.Segue(p); }), 1)
        << probe.Out.toStdString();
    tomadas.Solta();
    const QRegularExpressionMatch sugerido =
        QRegularExpression("TempoLeituraCom=(\\d+) would gather five").match(probe.Out);
    ASSERT_TRUE(sugerido.hasMatch()) << probe.Out.toStdString();
    const int tempo = sugerido.captured(1).toInt();
    EXPECT_GE(tempo, 400);  // four telegrams at least 100 ms apart

    TBalancaSerial balanca;
    balanca.Start();
    probe.Out.clear();
    probe.Write("ConfigSerial.ini", Geral("S", "\\d{12}", QByteArray::number(tempo)) + PainelSerial(balanca.Device()));
    EXPECT_EQ(probe.Run({"--probe", "1", "--seconds", QString::number(std::max(3, 4 * tempo / 1000 + 1))}), 0)
        << probe.Out.toStdString();
}

// Standard output a pipe nobody reads, a scale sending every millisecond: the probe still ends
// at its time, and what could not be written is counted on standard error, without blocking
// there either (it may be the same unread pipe).
TEST_F(SondaProgramaTest, UnreadOutputDoesNotHoldTheProbe)
{
    for (const bool mesmoPipe : {false, true}) {
        SCOPED_TRACE(mesmoPipe ? "standard error the same pipe" : "standard error read");
        TBalancaSerial balanca;
        TProbe probe;
        probe.Write("ConfigSerial.ini", Geral("S") + PainelSerial(balanca.Device()));
        const QString fifo = probe.Path("saida");
        ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        const int leitor = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(leitor, 0);
        balanca.Start(1);
        const int status = probe.Run({"--probe", "1", "--seconds", "3"}, [&](TChild& processo) {
            processo.SetOutputFile(fifo);
            if (mesmoPipe)
                processo.SetErrorFile(fifo);
        });
        char inicio[64] = {};
        const ssize_t lidos = ::read(leitor, inicio, sizeof inicio - 1);
        ::close(leitor);
        EXPECT_TRUE(status == 0 || status == 1) << status << probe.Err.toStdString();
        EXPECT_GT(lidos, 0);
        EXPECT_TRUE(QByteArray(inicio).startsWith("Scale 1: serial " + balanca.Device().toUtf8())) << inicio;
        if (!mesmoPipe) {
            EXPECT_TRUE(QRegularExpression("^servidor-serial: [1-9][0-9]* lines of output were lost while nobody read "
                                           "them\\n$")
                            .match(probe.Err)
                            .hasMatch())
                << probe.Err.toStdString();
        }
    }
}

// A pseudo-terminal takes any line settings, so only the run through all of them and the
// ranking can be checked.
TEST_F(SondaProgramaTest, ScanTriesEveryLineSettingAndRanksThem)
{
    // A scale that must be asked: the scan asks it in every setting, as the probe's reader does.
    TBalancaPerguntada balanca("\x05", Telegrama());
    TProbe probe;
    WriteBytes(probe.Path("ConfigSerial.ini"), Geral("S") + "ComandoLeitura_BL1=\\x05\r\nIntervaloComando_BL1=100\r\n" +
                                                  PainelSerial(balanca.Device()));
    probe.Run({"--probe", "1", "--seconds", "2", "--scan"});
    const QStringList linhas = probe.Out.split('\n');
    const qsizetype inicio = linhas.indexOf("Ranking, the largest share of printable text first:");
    ASSERT_GE(inicio, 0) << probe.Out.toStdString();
    QStringList tentadas;
    for (int i = 1; i <= 24; ++i) {
        const QString linha = linhas.value(inicio + i);
        EXPECT_TRUE(linha.startsWith(QStringLiteral("  %1. ").arg(i))) << linha.toStdString();
        EXPECT_FALSE(linha.contains(" 0 of 0 byte(s)")) << linha.toStdString();
        tentadas << linha.section(' ', 3, 4).chopped(1);
    }
    tentadas.sort();
    QStringList esperadas;
    for (const char* quadro : {"8N1", "7E1", "7O1"})
        for (const int taxa : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
            esperadas << QStringLiteral("%1 %2").arg(taxa).arg(quadro);
    esperadas.sort();
    EXPECT_EQ(tentadas, esperadas);
    EXPECT_EQ(linhas.value(inicio + 25), "The panel has now: 9600 8N1.");
    EXPECT_TRUE(probe.Out.contains("weight the server would store: 1234")) << probe.Out.toStdString();
}

// The probe in this process, so the thread sanitizer sees its reader and its main-loop steps:
// the weight from either origin, and the refusal while the lock is held.
TEST(SondaTest, InProcessWeightAndRefusal)
{
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "Ethernet");
        TBalancaSerial porta;
        TBalancaSocket rede;
        QTemporaryDir pasta;
        QTemporaryDir runtime;
        WriteBytes(pasta.filePath("ConfigSerial.ini"),
                   serial ? Geral("S") + PainelSerial(porta.Device()) : Geral("E") + PainelSocket(rede.Port()));
        porta.Start();
        const TScopedEnv ambiente("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QStringList linhas;
        TSonda sonda(pasta.path(), pasta.path(), [&](const QString& linha) { linhas << linha; });
        EXPECT_EQ(sonda.Executa(1, serial ? 3 : 12, false), 0) << linhas.join('\n').toStdString();
        EXPECT_EQ(linhas.value(linhas.size() - 1), "weight the server would store: 1234 (passed through zero: S)")
            << linhas.join('\n').toStdString();
        linhas.clear();
        {
            TInstanceLock servidor(QStringLiteral("InstanciaIniciada"));
            ASSERT_EQ(servidor.Result(), TInstanceLock::TResult::Acquired);
            EXPECT_EQ(sonda.Executa(1, 1, false), 1);
        }
        EXPECT_EQ(linhas, QStringList({"The server is running (its single-instance lock is held): stop it before "
                                       "probing, so the probe does not take its scale."}));
    }
}

// The same in this process with a format: the reader in arrival order, the extractor's telegram
// hook and the probe's lines on the main thread; a telegram in motion among stable ones stores
// nothing, the stable one after it does.
TEST(SondaTest, InProcessFormatStoresTheStableTelegram)
{
    TBalancaSerial porta({"S D      1.515 kg\r\n", "S S     -0.120 kg\r\n"});
    QTemporaryDir pasta;
    QTemporaryDir runtime;
    WriteBytes(pasta.filePath("ConfigSerial.ini"), Geral("S") + "Formato_BL1=sics\r\n" + PainelSerial(porta.Device()));
    porta.Start();
    const TScopedEnv ambiente("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QStringList linhas;
    TSonda sonda(pasta.path(), pasta.path(), [&](const QString& linha) { linhas << linha; });
    EXPECT_EQ(sonda.Executa(1, 3, false), 0) << linhas.join('\n').toStdString();
    EXPECT_TRUE(linhas.contains("  telegram \"S D      1.515 kg\\r\\n\": 1.515 kg (motion)")) << linhas.join('\n').toStdString();
    EXPECT_EQ(linhas.value(linhas.size() - 1),
              "weight the server would store: -120, read as -0.120 kg (stable, negative) (passed through zero: S)")
        << linhas.join('\n').toStdString();
}

TEST(SondaTest, EscapesBytesAsTheyCame)
{
    EXPECT_EQ(TSonda::Escapa("\x02-0 12\r\n\t\\\xC4\x7F\x80\xFF~ "), "\\x02-0 12\\r\\n\\t\\\\\\xC4\\x7F\\x80\\xFF~ ");
    EXPECT_EQ(TSonda::Escapa(QByteArray("a\0b", 3)), "a\\x00b");
}

}  // namespace

// A laboratory balance that answers "SI" CR LF only: the probe sends the saved request and shows
// it; without a request the balance stays silent.
TEST(SondaTest, AsksAScaleThatMustBeAsked)
{
    for (const bool pedido : {true, false}) {
        SCOPED_TRACE(pedido ? "asked" : "not asked");
        // A device of its own each: one left unread answers the next opener.
        TBalancaPerguntada balanca("SI\r\n", "S S     1234 g\r\n");
        QTemporaryDir pasta;
        QTemporaryDir runtime;
        WriteBytes(pasta.filePath("ConfigSerial.ini"),
                   "[GERAL]\r\nExpRegular=\\d\\d\\d\\d\r\nTempoLeituraCom=500\r\nTipoLeituraOrigem_BL1=S\r\n" +
                       QByteArray(pedido ? "ComandoLeitura_BL1=SI\\r\\n\r\nIntervaloComando_BL1=50\r\n" : "") +
                       PainelSerial(balanca.Device()));
        const TScopedEnv ambiente("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QStringList linhas;
        TSonda sonda(pasta.path(), pasta.path(), [&](const QString& linha) { linhas << linha; });
        const int status = sonda.Executa(1, 3, false);
        const std::string todas = linhas.join('\n').toStdString();
        if (pedido) {
            EXPECT_EQ(status, 0) << todas;
            EXPECT_TRUE(linhas.contains("Request \"SI\\r\\n\" written every 50 ms (ComandoLeitura_BL1, IntervaloComando_BL1).")) << todas;
            // One answer a piece, or a few run together on a slow machine.
            EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(), [](const QString& linha) {
                return linha.startsWith("received ") && linha.contains(" byte(s): S S     1234 g\\r\\n");
            })) << todas;
            EXPECT_EQ(linhas.value(linhas.size() - 1), "weight the server would store: 1234 (passed through zero: S)") << todas;
        } else {
            EXPECT_EQ(status, 1) << todas;
            EXPECT_TRUE(linhas.contains("No request (ComandoLeitura_BL1 is empty): the scale must send on its own.")) << todas;
            EXPECT_TRUE(linhas.value(linhas.size() - 1).startsWith("nothing received: ")) << todas;
        }
    }
}
