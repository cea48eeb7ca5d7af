// Scales read by a telegram format in the real program, with the simulator as the indicator:
// the weight with its sign, the registrations the scale's own words refuse, and the commands
// for zero and tare over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <signal.h>

#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/PrintQString.h"
#include "support/ProgramaEmPasta.h"
#include "support/TextosEsperados.h"

namespace {

// One request and its reply, however late it comes (a command waits for the scale).
QByteArray Pede(TLoopbackClient& client, const QByteArray& pedido, int ms = 10000)
{
    client.Send(pedido);
    QByteArray reply;
    QDeadlineTimer deadline(ms);
    while (reply.isEmpty() && !deadline.hasExpired())
        reply = client.ReadFor(100);
    return reply + client.ReadFor(50);
}

class FormatoProgramaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "not under ThreadSanitizer";  // as ProgramaTest: QProcess's clone
#endif
    }
    void Inicia(const QByteArray& geral, const QByteArray& paineis)
    {
        Programa.Write("ConfigSerial.ini", Geral(Porta, geral) + paineis);
        Programa.Run();
        ASSERT_TRUE(Programa.WaitOut(kActivado, kLong)) << Programa.Err().toStdString();
    }
    void TearDown() override
    {
        if (Programa.Running()) {
            Programa.Signal(SIGTERM);
            EXPECT_EQ(Programa.WaitExit(kLong), 0) << Programa.Err().toStdString();
        }
    }

    TPrograma Programa;
    int Porta = FreeLoopbackPort();
};

TEST_F(FormatoProgramaTest, PolledSicsScaleOverASerialPort)
{
    TSimulator balanca({"--serial", Programa.Path("balanca"), "--preset", "sics", "--decimals", "3", "--weights",
                        "1520", "--poll", "SI\\r\\n"});
    Inicia("Formato_BL1=sics\r\nComandoLeitura_BL1=SI\\r\\n\r\nIntervaloComando_BL1=100\r\nTempoLeituraCom=200\r\n"
           "PassaZero=1\r\n",
           SerialPanel(1, balanca.ReadyLine));

    // 1.520 kg is 1520, as the digit runs always read it; a registration clears the flag.
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S1520"), "S1520");
    TLoopbackClient cliente(Porta);
    QByteArray registro;
    WaitUntil([&] { return (registro = Pede(cliente, "PSR1")).startsWith('R'); }, kLong);
    EXPECT_TRUE(QRegularExpression("^R\\d+ 1520 [0-9a-f]{12}$").match(QString::fromLatin1(registro)).hasMatch())
        << registro.toStdString();
    EXPECT_EQ(AskUntil(Porta, "PSB1", "N1520"), "N1520");

    // The scale's word refuses; PSB keeps the last stable weight meanwhile.
    const struct {
        QByteArray Steer, Undo, Refusal;
    } palavras[] = {{"motion on\n", "motion off\n", "EMOTION"},
                    {"busy on\n", "busy off\n", "EMOTION"},
                    {"overload on\n", "overload off\n", "EOVERLOAD"},
                    {"underload on\n", "underload off\n", "EUNDERLOAD"}};
    for (const auto& p : palavras) {
        balanca.Input(p.Steer);
        EXPECT_EQ(AskUntil(Porta, "PSR1", p.Refusal), p.Refusal) << p.Steer.toStdString();
        EXPECT_EQ(AskUntil(Porta, "PSB1", "N1520"), "N1520");
        balanca.Input(p.Undo);
    }

    // A negative weight is answered with its sign, counts as zero for the flag, is never registered.
    balanca.Input("-120\n");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S-120"), "S-120");
    EXPECT_EQ(AskUntil(Porta, "PSR1", "ENEGATIVE"), "ENEGATIVE");

    // Tare and clear, acknowledged by the scale. Its replies carry no net word, so its 0 after
    // a tare counts as the scale empty.
    balanca.Input("1520\n");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S1520"), "S1520");
    EXPECT_EQ(Pede(cliente, "PST1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S0"), "S0");
    EXPECT_EQ(Pede(cliente, "PSC1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S1520"), "S1520");

    // Refused by the scale, then not answered at all: a second request meanwhile is busy, and
    // the first one's later requests wait behind it.
    balanca.Input("refuse on\n");
    EXPECT_EQ(Pede(cliente, "PSZ1"), "EREFUSED");
    balanca.Input("refuse off\nmute on\n");
    // One request per read: the pauses only keep them apart and in order.
    cliente.Send("PSZ1");
    QThread::msleep(300);
    cliente.Send("CFGB");
    QThread::msleep(300);
    TLoopbackClient outro(Porta);
    EXPECT_EQ(Pede(outro, "PSZ1"), "EBUSY");
    EXPECT_EQ(cliente.Read(9, 10000), "ETIMEOUT1");
    balanca.Input("mute off\n");
    EXPECT_EQ(Pede(cliente, "PSZ1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S0"), "S0");
    EXPECT_EQ(Pede(cliente, "PSZ2"), "ENONE");
}

TEST_F(FormatoProgramaTest, StreamingToledoScaleOverTcp)
{
    auto balanca = std::make_unique<TSimulator>(
        QStringList{"--tcp", "0", "--preset", "toledo", "--weights", "1520", "--interval-ms", "50"});
    const QByteArray porta = balanca->ReadyLine.toLatin1();
    Inicia("Formato_BL1=toledo\r\nTipoLeituraOrigem_BL1=E\r\nTempoLeituraCom=200\r\nPassaZero=1\r\n",
           "[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" + porta + "\r\n");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S1520"), "S1520");

    // No acknowledgement: a stable telegram shows the command done. A tare brings net to 0
    // with the load on: the flag stays as PSL left it.
    TLoopbackClient cliente(Porta);
    Pede(cliente, "PSL1", 300);
    EXPECT_EQ(Pede(cliente, "PST1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "N0"), "N0");
    EXPECT_EQ(Pede(cliente, "PSC1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "N1520"), "N1520");
    EXPECT_EQ(Pede(cliente, "PSZ1"), "OK");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S0"), "S0");

    // The same scale back in pounds: weights in another unit are never stored or registered.
    balanca.reset();
    balanca = std::make_unique<TSimulator>(QStringList{"--tcp", QString::fromLatin1(porta), "--preset", "toledo",
                                                       "--unit", "lb", "--weights", "3350", "--interval-ms", "50"});
    EXPECT_EQ(AskUntil(Porta, "PSR1", "EUNIT"), "EUNIT");
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S0"), "S0");
}

}  // namespace
