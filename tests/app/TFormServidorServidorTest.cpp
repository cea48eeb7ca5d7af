#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <functional>
#include <QTemporaryDir>
#include <memory>

#include "Log/UKrLog.h"
#include "app/TFormServidor.h"
#include "platform/TComPort.h"
#include "platform/Warnings.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/PolledScale.h"
#include "support/PrintQString.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"
#include "support/TextosEsperados.h"
#include "support/Wait.h"

// Plays the watchdog's part on the core's state.
struct TFormServidorTeste {
    static void SetIniciado(TFormServidor& form, bool iniciado) { form.SetIniciado(iniciado); }
};

namespace {


// True when the device can be opened again, i.e. nothing of the server still holds it.
bool DeviceIsFree(const QString& device)
{
    TComPort port;
    port.SetPort(device);
    try {
        port.Open();
    } catch (...) {
        return false;
    }
    port.Close();
    return true;
}

// A serial scale on a pseudo-terminal: every wait of the test streams its telegram every 20 ms.
// (Not the simulator process: under ThreadSanitizer a child started by QProcess confuses it.)
class TSimulatedScale {
public:
    const QString& Device() const { return FPty.DevicePath(); }
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
    {
        return ::WaitUntil(
            [&] {
                if (FSince.hasExpired(20)) {
                    FPty.Write("  001520 kg\r\n");
                    FSince.restart();
                }
                return condition();
            },
            timeoutMs);
    }

private:
    TPseudoTerminal FPty;
    QElapsedTimer FSince;
};

// A program folder that is also the working directory, with GERAL and the panels' sections.
class TFormServidorServidorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    // GERAL with the given keys; both scales serial unless the keys say otherwise.
    void Configure(QByteArray geral, const QByteArray& panels = {})
    {
        for (const QByteArray key : {"TipoLeituraOrigem_BL1", "TipoLeituraOrigem_BL2", "PortaHost", "TempoLeituraCom"})
            if (!geral.contains(key))
                geral += key + "=" + (key == "PortaHost" ? QByteArray::number(FPorta)
                                      : key == "TempoLeituraCom" ? QByteArray("100") : QByteArray("S")) + "\r\n";
        WriteBytes(FDir.filePath("ConfigSerial.ini"), "[GERAL]\r\n" + geral + panels);
    }
    static QByteArray SerialPanel(int scale, const QString& device)
    {
        return "[frameConfiguracaoSerialBL" + QByteArray::number(scale) + "]\r\nPort=" + device.toUtf8() +
               "\r\n";
    }
    TFormServidor& Form()
    {
        if (!FForm) {
            FForm = std::make_unique<TFormServidor>(FDir.path(), FDir.path());
            FUi.Watch(*FForm);
            FForm->FormCreate();
        }
        return *FForm;
    }
    // The healthy scale 2 kept its reader and extractor and its weight, the server still started.
    void ExpectScale2Kept(const std::shared_ptr<TLeSerial>& reader2, const std::shared_ptr<TPesoEstavel>& weight2)
    {
        EXPECT_EQ(FForm->LeitorB2(), reader2);
        EXPECT_EQ(FForm->PesoB2(), weight2);
        EXPECT_FALSE(reader2->Finished());
        EXPECT_EQ(weight2->PesoEstavel(), "1520");
        EXPECT_TRUE(FForm->Iniciado());
        EXPECT_EQ(FForm->TrayPicture(), 0);
    }
    // Entries added since the last call.
    QStringList NewEntries()
    {
        const QStringList all = FUi.Entries;
        const QStringList fresh = all.mid(FSeen);
        FSeen = all.size();
        return fresh;
    }

    QTemporaryDir FDir;
    int FPorta = FreeLoopbackPort();
    TPseudoTerminal FPty;
    TRecordingUserInterface FUi;
    std::unique_ptr<TFormServidor> FForm;
    qsizetype FSeen = 0;
};

TEST_F(TFormServidorServidorTest, FirstStartThenStopThenStopAgain)
{
    Configure("NBalanca=1\r\n", SerialPanel(1, FPty.DevicePath()));
    TFormServidor& form = Form();
    EXPECT_EQ(form.CaptionServidor(), "Iniciar el Servidor");

    form.IniciaServidor();
    EXPECT_EQ(NewEntries(), QStringList({"Lease puerta " + FPty.DevicePath(), kListen, kActivado}));
    EXPECT_TRUE(FUi.Boxes.empty());
    EXPECT_TRUE(form.Iniciado());
    EXPECT_TRUE(form.S_Server.Active());
    EXPECT_TRUE(form.tmrValidarThread.isActive());
    EXPECT_EQ(form.CaptionServidor(), "Parar Servidor");
    EXPECT_EQ(form.TrayPicture(), 0);
    ASSERT_TRUE(form.LeitorB1() && form.LeitorB2());
    EXPECT_FALSE(form.LeitorB1()->Suspended());
    // One scale in use: scale 2's reader exists but never runs.
    EXPECT_TRUE(form.LeitorB2()->Suspended());
    EXPECT_EQ(form.PesoB1()->Nome(), "Bascula1");
    EXPECT_EQ(form.PesoB2()->Nome(), "Bascula2");
    ASSERT_TRUE(WaitUntil([&] { return !DeviceIsFree(FPty.DevicePath()); }));

    form.ParaServidor();
    EXPECT_EQ(NewEntries(), QStringList({"Suspendiendo puerta " + FPty.DevicePath(), kDesactivado}));
    EXPECT_FALSE(form.Iniciado());
    EXPECT_FALSE(form.S_Server.Active());
    EXPECT_FALSE(form.tmrValidarThread.isActive());
    EXPECT_EQ(form.CaptionServidor(), "Iniciar Servidor");
    EXPECT_EQ(form.TrayPicture(), 1);
    EXPECT_TRUE(WaitUntil([&] { return form.LeitorB1()->Finished(); }));
    EXPECT_TRUE(DeviceIsFree(FPty.DevicePath()));

    // Already stopped: no reader or socket line, caption as it was, the greyed picture again.
    FUi.ButtonCaptions.clear();
    FUi.TrayPictures.clear();
    form.ParaServidor();
    EXPECT_TRUE(NewEntries().isEmpty());
    EXPECT_TRUE(FUi.ButtonCaptions.isEmpty());
    EXPECT_EQ(FUi.TrayPictures, std::vector<int>{1});
    EXPECT_EQ(form.CaptionServidor(), "Iniciar Servidor");
}

TEST_F(TFormServidorServidorTest, SocketPortThatIsNotANumberFailsAfterScale1StartedAndHaltsIt)
{
    Configure("NBalanca=1\r\nPortaHost=91a\r\n", SerialPanel(1, FPty.DevicePath()));
    TFormServidor& form = Form();
    form.IniciaServidor();

    EXPECT_EQ(NewEntries(), QStringList({"Lease puerta " + FPty.DevicePath(), kErroInicio}));
    ASSERT_EQ(FUi.Boxes.size(), 1u);
    EXPECT_EQ(FUi.Boxes[0].Text, kErroInicio + "'91a' is not a valid integer value");
    EXPECT_FALSE(form.Iniciado());
    EXPECT_FALSE(form.S_Server.Active());
    EXPECT_FALSE(form.tmrValidarThread.isActive());
    EXPECT_EQ(form.TrayPicture(), 1);
    EXPECT_EQ(form.CaptionServidor(), "Iniciar el Servidor");
    ASSERT_TRUE(form.LeitorB1() && form.LeitorB2());
    EXPECT_TRUE(form.LeitorB1()->Terminated());
    EXPECT_TRUE(form.LeitorB1()->Suspended());
    // The halted reader ends in order and releases its port, with no error of its own.
    EXPECT_TRUE(WaitUntil([&] { return form.LeitorB1()->Finished(); }));
    EXPECT_TRUE(WaitUntil([&] { return DeviceIsFree(FPty.DevicePath()); }));
    EXPECT_FALSE(form.LeitorB1()->FErroConexao);
    RunEventsFor(300);
    EXPECT_TRUE(NewEntries().isEmpty());
}

TEST_F(TFormServidorServidorTest, PortTestOutcomes)
{
    TComPort holder;  // another program holding the port
    holder.SetPort(FPty.DevicePath());
    const struct {
        const char* Name;
        QString Device;
        bool Held;
        bool Silent;
        bool Result;
    } cases[] = {
        {"free port", FPty.DevicePath(), false, false, true},
        {"free port, silent", FPty.DevicePath(), false, true, true},
        {"missing port", kMissing, false, false, false},
        {"missing port, silent", kMissing, false, true, false},
        {"port held elsewhere", FPty.DevicePath(), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FUi.Boxes.clear();
        NewEntries();
        Configure("", SerialPanel(2, c.Device));
        if (c.Held)
            holder.Open();

        EXPECT_EQ(Form().TestaSerial(1, c.Silent), c.Result);

        if (c.Result) {
            EXPECT_TRUE(NewEntries().isEmpty());
            ASSERT_EQ(FUi.Boxes.size(), c.Silent ? 0u : 1u);
            if (!c.Silent) {
                EXPECT_EQ(FUi.Boxes[0].Text, "Test ejecutado satisfactoriamente.");
            }
            EXPECT_TRUE(DeviceIsFree(c.Device));  // closed again for a reader
        } else {
            ASSERT_EQ(FUi.Boxes.size(), 1u);
            EXPECT_EQ(FUi.Boxes[0].Text, "Error al conectar al puerto: " + c.Device);
            EXPECT_EQ(NewEntries(), QStringList({ErroPorta(c.Device)}));
            EXPECT_EQ(Form().Status.Lines().mid(Form().Status.Lines().size() - 2),
                      QStringList({"Error al abrir la puerta " + c.Device,
                                   "Por favor, revise la configuración de los puertos serial"}));
        }
        holder.Close();
    }
}

TEST_F(TFormServidorServidorTest, SecondScaleByItsOrigin)
{
    TListener ethernetScale;
    const QString ethernet = "127.0.0.1:" + QString::number(ethernetScale.Port());
    const struct {
        const char* Name;
        QByteArray Origem;
        QByteArray Panels;
        QStringList Lines;
        QStringList Boxes;
        bool Runs;
    } cases[] = {
        {"serial",
         "S", SerialPanel(2, FPty.DevicePath()),
         {"Lease puerta " + kMissing, "Lease puerta " + FPty.DevicePath(), kListen, kActivado},
         {},
         true},
        {"serial that cannot be opened",
         "S", SerialPanel(2, kMissing + "2"),
         {"Lease puerta " + kMissing, ErroPorta(kMissing + "2"), kListen, kActivado},
         {"Error al conectar al puerto: " + kMissing + "2"},
         false},
        {"Ethernet, without the serial test",
         "E", "[frameConfiguracaoSocketBl2]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
             QByteArray::number(ethernetScale.Port()) + "\r\n" + SerialPanel(2, kMissing + "2"),
         {"Lease puerta " + kMissing, "Lease puerta " + ethernet, kListen, kActivado},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FForm.reset();
        FUi.Boxes.clear();
        NewEntries();
        // Scale 1 on a missing device keeps the line order simple: its error comes later.
        Configure("NBalanca=2\r\nTipoLeituraOrigem_BL2=" + c.Origem + "\r\n", SerialPanel(1, kMissing) + c.Panels);
        TFormServidor& form = Form();
        form.tmrValidarThread.setInterval(60000);  // no watchdog restart in this test
        form.IniciaServidor();

        QStringList lines = NewEntries();
        lines.removeAll(ErroPorta(kMissing));  // scale 1's reader may have failed already
        EXPECT_EQ(lines, c.Lines);
        QStringList boxes;
        for (const RecordedBox& box : FUi.Boxes)
            boxes << box.Text;
        EXPECT_EQ(boxes, c.Boxes);
        EXPECT_TRUE(form.S_Server.Active());
        EXPECT_EQ(!form.LeitorB2()->Suspended(), c.Runs);

        form.ParaServidor();
        QStringList stop = NewEntries();
        // Scale 1's reader may or may not have failed by now.
        stop.removeAll(ErroPorta(kMissing));
        stop.removeAll("Suspendiendo puerta " + kMissing);
        if (c.Runs)
            EXPECT_EQ(stop, QStringList({"Suspendiendo puerta " + c.Lines[1].mid(13), kDesactivado}));
        else
            EXPECT_EQ(stop, QStringList({kDesactivado}));
        EXPECT_TRUE(WaitUntil([&] { return form.LeitorB2()->Finished() || !form.LeitorB2()->Iniciado(); }));
    }
}

TEST_F(TFormServidorServidorTest, WatchdogRestartsScale1OnlyWhileAHealthyScale2KeepsItsReader)
{
    TSimulatedScale scale2;
    Configure("NBalanca=2\r\nTempoLeituraCom=200\r\n",
              SerialPanel(1, kMissing) + SerialPanel(2, scale2.Device()));
    TFormServidor& form = Form();
    form.IniciaServidor();
    ASSERT_TRUE(form.Iniciado());
    const std::shared_ptr<TLeSerial> reader2 = form.LeitorB2();
    const std::shared_ptr<TPesoEstavel> weight2 = form.PesoB2();
    ASSERT_TRUE(scale2.WaitUntil([&] { return weight2->PesoEstavel() == "1520"; }, 30000));

    const QString lease1 = "Lease puerta " + kMissing;
    ASSERT_TRUE(scale2.WaitUntil([&] { return FUi.Entries.count(lease1) >= 4; }, 30000)) << FUi.Entries.join('\n').toStdString();

    // Each restart: its "Lease puerta " line, then, once the new reader failed, its error.
    QStringList scale1;
    for (const QString& entry : FUi.Entries)
        if (entry == lease1 || entry == ErroPorta(kMissing))
            scale1 << entry;
    for (qsizetype i = 0; i + 1 < scale1.size(); ++i)
        EXPECT_NE(scale1[i], scale1[i + 1]) << i;
    EXPECT_EQ(scale1.first(), lease1);
    EXPECT_EQ(FUi.Entries.count("Lease puerta " + scale2.Device()), 1);
    EXPECT_EQ(FUi.Entries.count(kActivado), 1);
    EXPECT_EQ(FUi.Entries.count(kListen), 1);
    EXPECT_TRUE(FUi.Boxes.empty());

    ExpectScale2Kept(reader2, weight2);

    // A start from the button or the tray rebuilds both scales.
    form.IniciaServidor();
    EXPECT_NE(form.LeitorB2(), reader2);
    EXPECT_TRUE(WaitUntil([&] { return reader2->Finished(); }));
    form.ParaServidor();
}

// An Ethernet scale 2 that went away is rebuilt alone at each tick, answering 0 rather than its
// last weight, and reads again once it is back; the healthy scale 1 keeps its reader.
TEST_F(TFormServidorServidorTest, WatchdogRebuildsAFailedScale2OnlyAndItRecovers)
{
    TSimulatedScale scale1;
    const int porta2 = FreeLoopbackPort();
    Configure("NBalanca=2\r\nTipoLeituraOrigem_BL2=E\r\nTempoLeituraCom=200\r\n",
              SerialPanel(1, scale1.Device()) + "[frameConfiguracaoSocketBl2]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
                  QByteArray::number(porta2) + "\r\n");
    TFormServidor& form = Form();
    form.IniciaServidor();
    ASSERT_TRUE(form.Iniciado());
    const std::shared_ptr<TLeSerial> reader1 = form.LeitorB1();
    const std::shared_ptr<TPesoEstavel> weight1 = form.PesoB1();

    const QString lease2 = "Lease puerta 127.0.0.1:" + QString::number(porta2);
    const QString erro2 = QStringLiteral("Error al conectar la puerta 127.0.0.1\r\nPor favor, revise la configuración "
                                         "de los puertos serial");
    ASSERT_TRUE(scale1.WaitUntil([&] { return FUi.Entries.count(lease2) >= 3; }, 30000))
        << FUi.Entries.join('\n').toStdString();
    QStringList scale2;
    for (const QString& entry : FUi.Entries)
        if (entry == lease2 || entry == erro2)
            scale2 << entry;
    EXPECT_EQ(scale2.first(), lease2);
    for (qsizetype i = 0; i + 1 < scale2.size(); ++i)
        EXPECT_NE(scale2[i], scale2[i + 1]) << i;
    EXPECT_EQ(FUi.Entries.count("Lease puerta " + scale1.Device()), 1);
    EXPECT_EQ(FUi.Entries.count(kActivado), 1);
    EXPECT_TRUE(FUi.Boxes.empty());
    ASSERT_TRUE(scale1.WaitUntil([&] { return weight1->PesoEstavel() == "1520"; }, 30000));
    EXPECT_EQ(form.LeitorB1(), reader1);
    EXPECT_EQ(form.PesoB1(), weight1);
    EXPECT_EQ(form.PesoB2()->PesoEstavel(), "0");

    // The scale is back: a later restart connects and its weight is read again.
    TListener back(16, porta2);
    int connection = -1;
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(scale1.WaitUntil(
        [&] {
            if (connection < 0)
                connection = back.TryAccept();
            else if (since.hasExpired(20)) {
                ::send(connection, "  003450 kg\r\n", 13, MSG_NOSIGNAL);
                since.restart();
            }
            return form.PesoB2() && form.PesoB2()->PesoEstavel() == "3450";
        },
        30000));
    EXPECT_EQ(form.LeitorB1(), reader1);
    form.ParaServidor();
}

// A settings file that cannot be read at a watchdog restart: the scales keep the settings in
// use, the healthy scale runs on and the restart is tried again each tick, leaving one WARNING
// and one notice per cause, no status line and no box. A start by the user fails through the
// start's own failure path, with the reason.
TEST_F(TFormServidorServidorTest, WatchdogRestartKeepsTheSettingsInUseWhileTheFileCannotBeRead)
{
    TSimulatedScale scale2;
    Configure("NBalanca=2\r\nTempoLeituraCom=200\r\n", SerialPanel(1, kMissing) + SerialPanel(2, scale2.Device()));
    TRecordingWarnings warnings;
    QStringList notices;
    SetNoticeSink([&](const QString& line) { notices << line; });
    struct TFimAvisos {
        ~TFimAvisos() { SetNoticeSink(nullptr); }
    } fimAvisos;  // also when an assertion ends the test early
    TFormServidor& form = Form();
    form.IniciaServidor();
    ASSERT_TRUE(form.Iniciado()) << FUi.Entries.join('\n').toStdString() << (FUi.Boxes.empty() ? "" : FUi.Boxes[0].Text.toStdString());
    const std::shared_ptr<TLeSerial> reader2 = form.LeitorB2();
    const std::shared_ptr<TPesoEstavel> weight2 = form.PesoB2();
    const QString lease1 = "Lease puerta " + kMissing;
    ASSERT_TRUE(scale2.WaitUntil([&] { return FUi.Entries.count(lease1) >= 2 && weight2->PesoEstavel() == "1520"; }, 30000));

    const QString ini = FDir.filePath("ConfigSerial.ini");
    const QString kept = FDir.filePath("kept.ini");
    const QString advice = "Unable to read " + ini +
                           ": Not a regular file (a FIFO): the scales keep the settings in use and the restart is tried again";
    auto records = [&] { return warnings.Lines.filter("Unable to read").size(); };
    ASSERT_TRUE(QFile::rename(ini, kept));
    {
        TArquivoIlegivel fifo(TArquivoIlegivel::TTipo::Fifo, ini);
        ASSERT_TRUE(scale2.WaitUntil([&] { return records() == 1; }, 30000)) << warnings.Lines.join('\n').toStdString();
        NewEntries();
        const TConfiguracaoGeral inUse = form.ConfiguracaoGeral;
        scale2.WaitUntil([] { return false; }, 3500);  // more ticks
        EXPECT_EQ(warnings.Lines.filter("Unable to read"), QStringList{"TFormServidor.tmrValidarThreadTimer: " + advice});
        EXPECT_EQ(notices.filter("Unable to read"), QStringList{advice});
        EXPECT_EQ(NewEntries(), QStringList());
        EXPECT_TRUE(FUi.Boxes.empty());
        EXPECT_EQ(form.ConfiguracaoGeral, inUse);
        ExpectScale2Kept(reader2, weight2);
        EXPECT_TRUE(form.tmrValidarThread.isActive());
        ASSERT_TRUE(QFile::remove(ini));
    }
    // Readable again: the restarts go on; the same cause coming back is advised again.
    ASSERT_TRUE(QFile::rename(kept, ini));
    ASSERT_TRUE(scale2.WaitUntil([&] { return NewEntries().contains(lease1); }, 30000));
    ASSERT_TRUE(QFile::rename(ini, kept));
    TArquivoIlegivel fifo(TArquivoIlegivel::TTipo::Fifo, ini);
    ASSERT_TRUE(scale2.WaitUntil([&] { return records() == 2; }, 30000));
    EXPECT_EQ(notices.filter("Unable to read").size(), 2);

    form.IniciaServidor();
    ASSERT_EQ(FUi.Boxes.size(), 1u);
    EXPECT_EQ(FUi.Boxes[0].Text, kErroInicio + "Unable to read " + ini + ": Not a regular file (a FIFO)");
    const QStringList entries = NewEntries();  // the last restart's reader may have failed meanwhile
    EXPECT_EQ(entries.filter("Servidor").join('|'), kErroInicio);
    EXPECT_EQ(entries.last(), kErroInicio);
    EXPECT_FALSE(form.tmrValidarThread.isActive());
    EXPECT_EQ(form.TrayPicture(), 1);
    form.ParaServidor();
}


// A scale pulled for a second and plugged back at the same path: the watchdog's restarts keep
// the passed-through-zero flag, so a load that never left the scale is not offered as new
// (no "S" before the scale itself shows zero), while a scale that comes back at zero sets it.
struct TVoltaBalanca {
    int Balanca;
    QByteArray Telegrama;  // what the scale sends once it is back
    QString Resposta;      // PSB's answer then
};

inline void PrintTo(const TVoltaBalanca& c, std::ostream* os) { *os << "scale " << c.Balanca; }

class TReinicioPassaZeroTest : public TFormServidorServidorTest,
                               public ::testing::WithParamInterface<TVoltaBalanca> {};

TEST_P(TReinicioPassaZeroTest, WatchdogRestartKeepsThePassedThroughZeroFlag)
{
    const TVoltaBalanca& c = GetParam();
    const QByteArray n = QByteArray::number(c.Balanca);
    const QString link = FDir.filePath("balanca");
    // Scale 2 alone: scale 1 has no origin, so it is never started nor restarted.
    Configure("NBalanca=" + n + "\r\nPassaZero=1\r\nTempoLeituraCom=200\r\n" +
                  (c.Balanca == 2 ? "TipoLeituraOrigem_BL1=X\r\n" : ""),
              SerialPanel(c.Balanca, link));
    auto pty = std::make_unique<TPseudoTerminal>();
    ASSERT_TRUE(QFile::link(pty->DevicePath(), link));
    TFormServidor& form = Form();
    auto leitor = [&] { return c.Balanca == 1 ? form.LeitorB1() : form.LeitorB2(); };
    auto resposta = [&] {
        const std::shared_ptr<TPesoEstavel>& peso = c.Balanca == 1 ? form.PesoB1() : form.PesoB2();
        return peso->GetPassouZero() + peso->PesoEstavel();
    };

    // Every wait streams the telegram every 20 ms while the scale is there, and notes each "S"
    // answered from the PSL on, until the scale has been sent a zero.
    QByteArray telegrama = "  001520 kg\r\n";
    bool transmite = true, vigia = false, zeroEnviado = false;
    QStringList indevidas;
    QElapsedTimer desde;
    desde.start();
    auto espera = [&](const std::function<bool()>& condicao, int ms) {
        return WaitUntil(
            [&] {
                if (pty && transmite && desde.hasExpired(20)) {
                    pty->Write(telegrama);
                    zeroEnviado = zeroEnviado || telegrama.contains("000000");
                    desde.restart();
                }
                if (vigia && !zeroEnviado && resposta().startsWith('S'))
                    indevidas << resposta();
                return condicao();
            },
            ms);
    };

    form.IniciaServidor();
    ASSERT_TRUE(espera([&] { return resposta() == "S1520"; }, 30000)) << FUi.Entries.join('\n').toStdString();
    TLoopbackClient cliente(FPorta);
    cliente.Send("PSL" + n);
    ASSERT_TRUE(espera([&] { return resposta() == "N1520"; }, 10000));
    vigia = true;

    // Pulled: the reader fails and the watchdog restarts it each second while the path is gone.
    pty.reset();
    ASSERT_TRUE(QFile::remove(link));
    const QString lease = "Lease puerta " + link;
    ASSERT_TRUE(espera([&] { return FUi.Entries.count(lease) >= 4; }, 30000)) << FUi.Entries.join('\n').toStdString();
    EXPECT_EQ(resposta(), "N0");

    // Back at the same path, the scale still quiet: a restart opens it, and its polls before
    // the first byte store 0 only.
    pty = std::make_unique<TPseudoTerminal>();
    ASSERT_TRUE(QFile::link(pty->DevicePath(), link));
    transmite = false;
    ASSERT_TRUE(espera([&] { return leitor()->PortaAberta(); }, 30000));
    espera([] { return false; }, 3 * 200);
    EXPECT_EQ(resposta(), "N0");
    EXPECT_LT(leitor()->IdadeUltimaRecepcao(), 0);
    telegrama = c.Telegrama;
    transmite = true;
    ASSERT_TRUE(espera([&] { return resposta() == c.Resposta; }, 30000)) << resposta().toStdString();
    EXPECT_FALSE(espera([&] { return resposta() != c.Resposta; }, 3 * 200)) << resposta().toStdString();
    EXPECT_TRUE(indevidas.isEmpty()) << indevidas.join(' ').toStdString();
    EXPECT_GE(leitor()->IdadeUltimaRecepcao(), 0);

    cliente.Send("PSB" + n);
    EXPECT_EQ(cliente.Read(c.Resposta.size()), c.Resposta.toLatin1());

    // A start by the user begins anew.
    form.IniciaServidor();
    EXPECT_EQ(resposta(), "S0");
    form.ParaServidor();
}

INSTANTIATE_TEST_SUITE_P(, TReinicioPassaZeroTest,
                         ::testing::Values(TVoltaBalanca{1, "  001520 kg\r\n", "N1520"},
                                           TVoltaBalanca{2, "  000000 kg\r\n", "S0"}));

TEST_F(TFormServidorServidorTest, NoStartWhileAnotherStartIsInsideABox)
{
    Configure("NBalanca=2\r\n", SerialPanel(1, FPty.DevicePath()) + SerialPanel(2, kMissing));
    TFormServidor& form = Form();
    int nested = 0;
    FUi.OnBox = [&](const RecordedBox&) {
        ++nested;
        form.IniciaServidor();
        TFormServidorTeste::SetIniciado(form, true);  // as if a watchdog tick found scale 1 failed
        form.tmrValidarThreadTimer();
        TFormServidorTeste::SetIniciado(form, false);
    };
    form.IniciaServidor();

    EXPECT_EQ(nested, 1);
    EXPECT_EQ(NewEntries(),
              QStringList({"Lease puerta " + FPty.DevicePath(), ErroPorta(kMissing), kListen, kActivado}));
    EXPECT_FALSE(form.LeitorB1()->Suspended());
    EXPECT_TRUE(form.Iniciado());

    // Once the box is closed, a start runs again.
    FUi.OnBox = nullptr;
    form.IniciaServidor();
    EXPECT_EQ(NewEntries().first(), "Lease puerta " + FPty.DevicePath());
    form.ParaServidor();
}

TEST_F(TFormServidorServidorTest, StartupRecordWhenTheLogConfigurationAsksForIt)
{
    WriteBytes(FDir.filePath("krlog.config"),
               "STARTUP.handlers=TKrJsonFileHandler\r\nTKrJsonFileHandler.formatter=TKrJsonTextFormatter\r\n");
    startLogging(FDir.path());
    Configure("NBalanca=1\r\nTipoLeituraOrigem_BL1=X\r\n");
    Form().IniciaServidor();
    Form().ParaServidor();
    shutdownLogging();
    startLogging(QCoreApplication::applicationDirPath());

    const QStringList files = QDir(FDir.filePath("log")).entryList({"STARTUP*.LOG"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const std::string log = ReadBytes(FDir.filePath("log/" + files[0]));
    EXPECT_NE(log.find("\"Logger\":\"STARTUP\",\"Level\":\"INFO\",\"Class\":\"TFormServidor\","
                       "\"Method\":\"IniciaServidor\",\"Msg\":\"Iniciando Servidor...\",Params:\"{}\"}]"),
              std::string::npos)
        << log;
}

}  // namespace

// STB1/STB2 tell a monitor whether bytes come from the scale: OK while they do, SILENT once a
// connected scale stopped (or never began), DOWN without an open port or connection.
TEST_F(TFormServidorServidorTest, ScaleStatusTellsStreamingSilentAndDown)
{
    TSimulatedScale scale1;
    TListener silent;
    Configure("NBalanca=2\r\nTipoLeituraOrigem_BL2=E\r\n",
              SerialPanel(1, scale1.Device()) + "[frameConfiguracaoSocketBl2]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
                  QByteArray::number(silent.Port()) + "\r\n");
    TFormServidor& form = Form();
    form.IniciaServidor();
    ASSERT_TRUE(form.Iniciado());
    TLoopbackClient client(FPorta);
    auto ask = [&](const QByteArray& request) {
        client.Send(request);
        QByteArray reply;
        // Replies carry no terminator: take what arrives within a short quiet spell.
        for (QByteArray part; !(part = client.ReadFor(150)).isEmpty();)
            reply += part;
        return QString::fromLatin1(reply);
    };
    QString reply;
    ASSERT_TRUE(scale1.WaitUntil([&] { return (reply = ask("STB1")).startsWith("OK "); }, 30000)) << reply.toStdString();
    EXPECT_LT(reply.mid(3).toInt(), 10000);
    ASSERT_TRUE(scale1.WaitUntil([&] { return (reply = ask("STB2")) == "SILENT -"; }, 30000)) << reply.toStdString();
    EXPECT_EQ(ask("stb1"), "");  // exact text only, as the other requests

    // The serial scale stops sending: after the 10 s window it is silent, with its age.
    ASSERT_TRUE(WaitUntil([&] { return (reply = ask("STB1")).startsWith("SILENT "); }, 30000)) << reply.toStdString();
    EXPECT_GE(reply.mid(7).toInt(), 10000);

    // Stopped, nothing is open; then one scale in use with a device that does not open.
    form.ParaServidor();
    Configure("NBalanca=1\r\n", SerialPanel(1, kMissing));
    form.IniciaServidor();
    TLoopbackClient again(FPorta);
    for (const QByteArray request : {"STB1", "STB2"}) {
        again.Send(request);
        EXPECT_EQ(again.Read(4), "DOWN") << request.constData();
    }
    form.ParaServidor();
}

TEST_F(TFormServidorServidorTest, PolledScalesAnswerTheirRequestAndGiveTheWeight)
{
    const QByteArray pedido = "IntervaloComando_BL1=30\r\nExpRegular=\\d\\d\\d\\d\r\nTempoLeituraCom=300\r\n";
    struct {
        const char* Name;
        QByteArray Geral;        // GERAL's keys besides the origin
        QByteArray Request;      // what the scale answers
        QByteArray Answer;
        QString Weight;          // PSB1 at the end
    } cases[] = {
        {"serial, laboratory balance", "ComandoLeitura_BL1=SI\\r\\n\r\n" + pedido, "SI\r\n", "S S     1234 g\r\n", "S1234"},
        {"Ethernet, retail scale", "TipoLeituraOrigem_BL1=E\r\nComandoLeitura_BL1=W\r\n" + pedido, "W", "\x02" "01234\r", "S1234"},
        // Not asked, the same scale stays silent: what a silent scale gives today.
        {"Ethernet, request empty", "TipoLeituraOrigem_BL1=E\r\n" + pedido, "W", "\x02" "01234\r", "S0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FForm.reset();
        TListener ethernet;
        TPolledScale scale(c.Request, c.Answer);
        Configure(c.Geral, SerialPanel(1, FPty.DevicePath()) + "[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
                               QByteArray::number(ethernet.Port()) + "\r\n");
        const bool serial = !c.Geral.contains("=E");
        TFormServidor& form = Form();
        form.IniciaServidor();
        ASSERT_TRUE(form.Iniciado());
        int fd = serial ? FPty.Master() : -1;
        TLoopbackClient client(FPorta);
        QByteArray reply;
        auto ask = [&] {
            if (fd < 0)
                fd = ethernet.TryAccept();
            scale.Serve(fd);
            client.Send("PSB1");
            reply.clear();
            for (QByteArray part; !(part = client.ReadFor(50)).isEmpty();)
                reply += part;
            scale.Serve(fd);
            return reply == c.Weight.toLatin1() && scale.Requests >= 8;
        };
        if (c.Weight != "S0") {
            EXPECT_TRUE(WaitUntil(ask, 30000)) << reply.constData() << " after " << scale.Requests << " requests";
        } else {
            QDeadlineTimer quiet(1500);
            while (!quiet.hasExpired())
                ask();
            EXPECT_EQ(reply, "S0");
            EXPECT_EQ(scale.Received(), 0);
            EXPECT_GE(fd, 0);  // connected, only never asked
        }
        form.ParaServidor();
        EXPECT_TRUE(WaitUntil([&] { return form.LeitorB1()->Finished(); }));
    }
}

namespace {

// A polled sics scale that also takes commands, line by line, and keeps every line it got.
class TEscalaComandos {
public:
    void Serve(int fd)
    {
        if (fd < 0)
            return;
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 ||
                        (n < 0 && errno == ENOTSOCK && (n = ::read(fd, buffer, sizeof buffer)) > 0);)
            FPendente.append(buffer, n);
        for (qsizetype fim; (fim = FPendente.indexOf("\r\n")) >= 0;) {
            const QByteArray linha = FPendente.left(fim);
            FPendente.remove(0, fim + 2);
            Linhas << QString::fromLatin1(linha);
            const QByteArray resposta = linha == "SI"    ? "S S      1.520 kg\r\n"
                                        : linha == "Z"   ? "Z A\r\n"
                                        : linha == "T"   ? "T I\r\n"
                                                         : "ES\r\n";
            // A connection the server closed meanwhile takes nothing, and raises no SIGPIPE.
            if (::send(fd, resposta.constData(), size_t(resposta.size()), MSG_NOSIGNAL) < 0 && errno == ENOTSOCK)
                (void)!::write(fd, resposta.constData(), size_t(resposta.size()));
        }
    }
    QStringList Linhas;

private:
    QByteArray FPendente;
};

}  // namespace

// Commands reach the scale through its reader, whole, between its requests, once each; the
// scale's replies answer the client.
TEST_F(TFormServidorServidorTest, CommandsGoToTheScaleBetweenItsRequests)
{
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "Ethernet");
        FForm.reset();
        TListener ethernet;
        TEscalaComandos scale;
        Configure(QByteArray("Formato_BL1=sics\r\nComandoLeitura_BL1=SI\\r\\n\r\nIntervaloComando_BL1=30\r\n"
                             "TempoLeituraCom=100\r\n") +
                      (serial ? "" : "TipoLeituraOrigem_BL1=E\r\n"),
                  SerialPanel(1, FPty.DevicePath()) + "[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
                      QByteArray::number(ethernet.Port()) + "\r\n");
        TFormServidor& form = Form();
        form.IniciaServidor();
        ASSERT_TRUE(form.Iniciado());
        int fd = serial ? FPty.Master() : -1;
        const auto serve = [&] {
            if (fd < 0)
                fd = ethernet.TryAccept();
            scale.Serve(fd);
        };
        TLoopbackClient client(FPorta);
        const auto ask = [&](const QByteArray& request) {
            client.Send(request);
            QByteArray reply;
            WaitUntil([&] {
                serve();
                reply += client.ReadFor(20);
                return !reply.isEmpty();
            }, 10000);
            return reply;
        };
        ASSERT_TRUE(WaitUntil([&] { return ask("PSB1") == "S1520"; }, 30000));
        EXPECT_EQ(ask("PSZ1"), "OK");
        EXPECT_EQ(ask("PST1"), "EREFUSED");
        EXPECT_EQ(ask("PSC1"), "EUNSUPPORTED");
        // The operator beside the scale sees who moved its zero.
        const QStringList linhas = NewEntries().filter(QStringLiteral("Servidor ::> Bascula1 "));
        EXPECT_EQ(linhas, (QStringList{"Servidor ::> Bascula1 cero (tcp 127.0.0.1): OK",
                                       "Servidor ::> Bascula1 tara (tcp 127.0.0.1): REFUSED",
                                       "Servidor ::> Bascula1 borrar tara (tcp 127.0.0.1): UNSUPPORTED"}));
        form.ParaServidor();
        EXPECT_TRUE(WaitUntil([&] { return form.LeitorB1()->Finished(); }));
        serve();
        EXPECT_EQ(scale.Linhas.count("Z"), 1);
        EXPECT_EQ(scale.Linhas.count("T"), 1);
        EXPECT_EQ(scale.Linhas.count("TAC"), 1);
        EXPECT_EQ(scale.Linhas.count("SI") + 3, scale.Linhas.size()) << scale.Linhas.join('|').toStdString();
    }
}
