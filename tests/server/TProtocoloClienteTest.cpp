/*
 * Tests the client protocol that TProtocoloCliente serves over a loopback TCP server. A fixture
 * builds an owner, TDono, holding the server socket, the status log, the latest stored request and
 * two scale readers. The protocol keeps references to these and gets callbacks for registrations
 * and commands. Tests connect loopback clients and send request bytes. For each read they wait
 * until the protocol stores it as the owner's packet, then compare the bytes that come back and
 * the status lines the recording UI caught.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include "platform/TServerSocket.h"
#include "platform/TStatusLog.h"
#include "scale/TConfiguracaoOrigemSocket.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"
#include "support/LoopbackClient.h"
#include "support/RecordingUserInterface.h"
#include "support/Wait.h"

namespace {

// The reply expected from a scale with no reader or no origin: "S" plus 9 zeros and CR is 11
// bytes, three runs of 9 zeros and CR are 30, and the last 9 zeros make 50 bytes in all.
const QByteArray kSemBalanca("S000000000\r000000000\r000000000\r000000000\r000000000");
// How long ReadFor listens when a case expects no reply; an empty result means nothing arrived in
// that window.
constexpr int kNoReplyMs = 300;

// SemLeitor leaves the reader null; Nenhuma builds a reader with neither serial nor socket
// configuration; Serial and Ethernet each give it one configuration.
enum class Origem { SemLeitor, Nenhuma, Serial, Ethernet };

// A stable reading of `peso` as the scale would send it: five digit runs that agree.
QString Telegrama(int peso)
{
    // Pads to six digits, so 1520 becomes "001520" and 0 becomes "000000"; replies carry the value
    // unpadded, as "S1520".
    const QString run = QStringLiteral("%1").arg(peso, 6, 10, QLatin1Char('0'));
    return QStringList(5, run).join(QLatin1Char('\r'));
}

// What the protocol is given of its owner: the server socket, the status log and the fields.
struct TDono {
    TServerSocket S_Server;
    TStatusLog Status;
    // Pede resets this after each part, so the next wait only passes once a new read has been
    // stored.
    std::unique_ptr<TPacote> FPacote;
    std::shared_ptr<TLeSerial> BalancaB1;
    std::shared_ptr<TLeSerial> BalancaB2;
    struct {
        // The count CFGB reports, as the CfgbDuas and CfgbUma cases expect "2" and "1".
        int NBalanca = 1;
    } ConfiguracaoGeral;
    // When true, every read adds a "Cmd => " status line with the raw bytes, whether or not it
    // gets an answer.
    bool VisualizarComandosCliente = false;
    // What PSR runs; a test that registers sets it.
    std::function<void(int, const QString&, std::function<void(const QString&)>)> Registra;
    // What PSZ, PST and PSC run; a test that commands sets it.
    std::function<void(int, TComandoEscala, std::function<void(const QString&)>)> Comanda;
    // Declared after the fields so they are built before the protocol binds to them. The lambdas
    // go through this, so tests can set Registra or Comanda after construction. Calling one left
    // unset throws std::bad_function_call.
    TProtocoloCliente Protocolo{{S_Server, Status, FPacote, BalancaB1, BalancaB2, ConfiguracaoGeral.NBalanca,
                                 VisualizarComandosCliente,
                                 [this](int balanca, const QString& quem, std::function<void(const QString&)> fim) {
                                     Registra(balanca, quem, std::move(fim));
                                 },
                                 [this](int balanca, TComandoEscala comando, std::function<void(const QString&)> fim) {
                                     Comanda(balanca, comando, std::move(fim));
                                 }}};
};

// The protocol over a server listening on a free port, and readers (never resumed) built
// over extractors that the fixture holds, as the start does.
class ProtocoloTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dono = std::make_unique<TDono>();
        // Watching before the server starts lets the UI record lines from the first activation on.
        Ui.Watch(Dono->Status);
        // Port 0 lets the system choose a free port; LocalPort then reads the one chosen for
        // clients to use.
        Dono->S_Server.SetPort(0);
        Dono->S_Server.SetActive(true);
        Port = Dono->S_Server.LocalPort();
    }
    void TearDown() override
    {
        Dono->S_Server.SetActive(false);
        // The message is built only on failure, so front() is reached only when Boxes holds at
        // least one box.
        EXPECT_TRUE(Ui.Boxes.empty()) << Ui.Boxes.front().Text.toStdString();
    }

    // A fresh TPesoEstavel is made even with no reader, so tests can always set weights through
    // Peso1 and Peso2. The pattern takes runs of five or more digits, which the six-digit runs of
    // Telegrama match.
    std::shared_ptr<TLeSerial> Leitor(Origem origem, std::shared_ptr<TPesoEstavel>& peso, bool passaZero)
    {
        peso = std::make_shared<TPesoEstavel>(QStringLiteral("Bascula"), passaZero, QStringLiteral("\\d\\d\\d\\d\\d+"));
        if (origem == Origem::SemLeitor)
            return nullptr;
        std::shared_ptr<TConfiguracaoSerial> serial;
        std::shared_ptr<TConfiguracaoOrigemSocket> socket;
        if (origem == Origem::Serial)
            serial = std::make_shared<TConfiguracaoSerial>();
        if (origem == Origem::Ethernet)
            socket = std::make_shared<TConfiguracaoOrigemSocket>();
        // The reader is never resumed; tests give it weights directly through LimpaPeso.
        return TLeSerial::Create(serial, socket, peso, 1000, Dono->Status);
    }
    void Balancas(Origem b1, Origem b2, bool passaZero = true)
    {
        Dono->BalancaB1 = Leitor(b1, Peso1, passaZero);
        Dono->BalancaB2 = Leitor(b2, Peso2, passaZero);
    }
    // Sends each part as its own read event and returns what came back.
    QByteArray Pede(TLoopbackClient& client, const std::vector<QByteArray>& parts, qsizetype expected)
    {
        for (const QByteArray& part : parts) {
            client.Send(part);
            const QString sent = QString::fromLatin1(part);
            // Matching FComando to this exact part proves each part arrived as a read event of its
            // own.
            EXPECT_TRUE(WaitUntil([&] { return Dono->FPacote && Dono->FPacote->FComando == sent; }));
            Dono->FPacote.reset();
        }
        // A positive size reads exactly that many bytes; zero listens for kNoReplyMs instead.
        return expected > 0 ? client.Read(expected) : client.ReadFor(kNoReplyMs);
    }
    QStringList Entradas() const { return Ui.Entries; }

    TRecordingUserInterface Ui;
    std::unique_ptr<TDono> Dono;
    std::shared_ptr<TPesoEstavel> Peso1;
    std::shared_ptr<TPesoEstavel> Peso2;
    int Port = 0;
};

struct Caso {
    const char* nome;
    std::vector<QByteArray> leituras;
    Origem b1, b2;
    int nBalanca;
    bool eco;
    QByteArray resposta;  // empty: nothing may arrive
    QStringList linhas;  // status entries the requests add
};

class ProtocoloCasos : public ProtocoloTest, public ::testing::WithParamInterface<Caso> {};

TEST_P(ProtocoloCasos, AnswersExactlyTheCommandWords)
{
    const Caso& c = GetParam();
    Balancas(c.b1, c.b2);
    Peso1->LimpaPeso(Telegrama(1520));
    Peso2->LimpaPeso(Telegrama(2750));
    // Scale 2 is set up with tracking on and its flag cleared, so it answers with "N" (as in
    // EthernetNaBalanca2) while scale 1 answers with "S".
    Peso2->SetUtilizaPassaZero(true);
    Peso2->SetPassouZero(false);
    Dono->ConfiguracaoGeral.NBalanca = c.nBalanca;
    Dono->VisualizarComandosCliente = c.eco;

    TLoopbackClient client(Port);
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 1; }));
    // Cleared after the connect so the connect line is not counted among the case's lines.
    Ui.Entries.clear();
    EXPECT_EQ(Pede(client, c.leituras, c.resposta.size()), c.resposta);
    EXPECT_EQ(Entradas(), c.linhas);
}

// Only an exact, uppercase command alone in one read gets a reply. CR LF, lowercase, a leading
// space, two commands in one read and a command split over two reads get none, though echo still
// logs each read.
const Caso kCasos[] = {
    {"PesoSerial", {"PSB1"}, Origem::Serial, Origem::SemLeitor, 1, false, "S1520", {}},
    {"EcoDoComando", {"PSB1"}, Origem::Serial, Origem::SemLeitor, 1, true, "S1520", {"Cmd => PSB1"}},
    {"ComCrLf", {"PSB1\r\n"}, Origem::Serial, Origem::SemLeitor, 1, true, "", {"Cmd => PSB1\r\n"}},
    {"Minusculas", {"psb1"}, Origem::Serial, Origem::SemLeitor, 1, false, "", {}},
    {"ComEspaco", {" PSB1"}, Origem::Serial, Origem::SemLeitor, 1, true, "", {"Cmd =>  PSB1"}},
    {"DoisNumaLeitura", {"PSB1PSB2"}, Origem::Serial, Origem::Serial, 2, true, "", {"Cmd => PSB1PSB2"}},
    {"PartidoEmDuas", {"PS", "B1"}, Origem::Serial, Origem::SemLeitor, 1, true, "", {"Cmd => PS", "Cmd => B1"}},
    {"OrigemNenhuma", {"PSB1"}, Origem::Nenhuma, Origem::SemLeitor, 1, false, kSemBalanca, {}},
    {"SemLeitor", {"PSB2"}, Origem::Serial, Origem::SemLeitor, 1, false, kSemBalanca, {}},
    {"EthernetNaBalanca2", {"PSB2"}, Origem::Serial, Origem::Ethernet, 2, false, "N2750", {}},
    {"SerialNaBalanca1", {"PSB1"}, Origem::Serial, Origem::Ethernet, 2, false, "S1520", {}},
    {"CfgbDuas", {"CFGB"}, Origem::Serial, Origem::Serial, 2, false, "2", {}},
    {"CfgbUma", {"CFGB"}, Origem::Serial, Origem::SemLeitor, 1, false, "1", {}},
    {"PslSemResposta", {"PSL1"}, Origem::Serial, Origem::SemLeitor, 1, true, "", {"Cmd => PSL1"}},
    {"Outro", {"HELLO"}, Origem::Serial, Origem::SemLeitor, 1, false, "", {}},
    // A long read is echoed as its first 1,024 characters and its size in bytes.
    {"EcoInteiroAte1024", {QByteArray(1024, 'x')}, Origem::Serial, Origem::SemLeitor, 1, true, "",
     {"Cmd => " + QString(1024, 'x')}},
    {"EcoCortado", {QByteArray(1500, '\xC4')}, Origem::Serial, Origem::SemLeitor, 1, true, "",
     {"Cmd => " + QString(1024, QChar(0xC4)) + QString::fromUtf8(" \u2026 (1500 bytes)")}},
};
// Each instance is named after its case's nome.
INSTANTIATE_TEST_SUITE_P(Pedidos, ProtocoloCasos, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(ProtocoloTest, Psl1ClearsTheFlagOnlyWhenTrackingIsOn)
{
    // Each pass builds new readers in place of the previous ones, with tracking on or off.
    for (const bool passaZero : {true, false}) {
        SCOPED_TRACE(passaZero ? "tracking on" : "tracking off");
        Balancas(Origem::Serial, Origem::Serial, passaZero);
        Peso1->LimpaPeso(Telegrama(1520));
        TLoopbackClient client(Port);
        EXPECT_EQ(Pede(client, {"PSB1"}, 5), "S1520");
        EXPECT_EQ(Pede(client, {"PSL1"}, 0), "");
        // With tracking on, PSL1 clears scale 1's flag and its reply turns from "S" to "N"; with
        // tracking off it stays "S".
        EXPECT_EQ(Pede(client, {"PSB1"}, 5), passaZero ? "N1520" : "S1520");
        EXPECT_EQ(Pede(client, {"PSB2"}, 2), "S0");  // scale 2 untouched
        // Down to zero: the extractor sets the flag again.
        Peso1->LimpaPeso(Telegrama(0));
        // A zero reading gives "S0" again, so the flag has been set back.
        EXPECT_EQ(Pede(client, {"PSB1"}, 2), "S0");
    }
}

TEST_F(ProtocoloTest, EachClientGetsItsOwnReplies)
{
    Balancas(Origem::Serial, Origem::Ethernet);
    Peso1->LimpaPeso(Telegrama(1520));
    Peso2->LimpaPeso(Telegrama(2750));
    Dono->ConfiguracaoGeral.NBalanca = 2;
    TLoopbackClient a(Port), b(Port);
    a.Send("PSB1");
    b.Send("PSB2");
    EXPECT_EQ(a.Read(5), "S1520");
    EXPECT_EQ(b.Read(5), "S2750");
    b.Send("CFGB");
    a.Send("PSB2");
    EXPECT_EQ(b.Read(1), "2");
    EXPECT_EQ(a.Read(5), "S2750");
    EXPECT_EQ(a.ReadFor(kNoReplyMs) + b.ReadFor(kNoReplyMs), "");
}

TEST_F(ProtocoloTest, ListenConnectAndDisconnectLinesCarryThePeerAddress)
{
    // Restarted after clearing so that the listen line is among the entries checked.
    Dono->S_Server.SetActive(false);
    Ui.Entries.clear();
    Dono->S_Server.SetActive(true);
    Port = Dono->S_Server.LocalPort();
    {
        TLoopbackClient client(Port);
        // Two entries, the listen and the connect lines.
        ASSERT_TRUE(WaitUntil([&] { return Ui.Entries.size() == 2; }));
    }
    // Leaving the scope closes the client, which adds the disconnect line.
    ASSERT_TRUE(WaitUntil([&] { return Ui.Entries.size() == 3; }));
    TLoopbackClient reset(Port);
    ASSERT_TRUE(WaitUntil([&] { return Ui.Entries.size() == 4; }));
    // An aborted connection adds a socket error line before its disconnect line.
    reset.Reset();
    ASSERT_TRUE(WaitUntil([&] { return Ui.Entries.size() >= 6; }));
    // The extra events give any duplicate line time to show in the exact list.
    RunEventsFor(100);
    EXPECT_EQ(Ui.Entries, (QStringList{
                              "Servidor ::> Servidor em Listen!",
                              "Servidor ::> Quorvex ERP Conectado => 127.0.0.1",
                              "Servidor ::> Quorvex ERP Desconectado => 127.0.0.1",
                              "Servidor ::> Quorvex ERP Conectado => 127.0.0.1",
                              "asynchronous socket error",
                              "Servidor ::> Quorvex ERP Desconectado => 127.0.0.1",
                          }));
}

TEST_F(ProtocoloTest, TheLatestRequestIsKeptAndOutlivesItsConnection)
{
    Balancas(Origem::Serial, Origem::SemLeitor);
    {
        TLoopbackClient client(Port);
        client.Send("PSB1");
        // No weight was given to scale 1 here, and its reply is "S0".
        EXPECT_EQ(client.Read(2), "S0");
        ASSERT_TRUE(Dono->FPacote);
        EXPECT_EQ(Dono->FPacote->FIP, "127.0.0.1");
        EXPECT_EQ(Dono->FPacote->FComando, "PSB1");
        EXPECT_FALSE(Dono->FPacote->FSocket.expired());
    }
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 0; }));
    // FSocket is weak: alive while connected and expired after the connection closes, while the
    // packet itself stays stored.
    EXPECT_TRUE(Dono->FPacote->FSocket.expired());
}

// A client that asks and never reads is let go once its unsent replies would pass the bound,
// with the disconnect line and no socket error line; other clients keep their answers.
TEST_F(ProtocoloTest, AClientThatNeverReadsIsDisconnectedAndOthersKeepTheirAnswers)
{
    Balancas(Origem::Serial, Origem::SemLeitor);
    Peso1->LimpaPeso(Telegrama(1520));
    TLoopbackClient other(Port);
    TLoopbackClient greedy(Port, 4096);
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 2; }));
    EXPECT_EQ(Pede(other, {"PSB1"}, 5), "S1520");
    Ui.Entries.clear();

    // One request per read event: the next goes once the server has taken the last.
    QDeadlineTimer deadline(120000);
    int requests = 0;
    // Keeps sending until the server drops the greedy client or two minutes pass.
    while (Dono->S_Server.ActiveConnections() == 2 && !deadline.hasExpired()) {
        greedy.Send("PSB2");  // the 50-byte reply of a scale without a reader
        ++requests;
        // Waits for the server to store each request before sending the next, so each one is its
        // own read event.
        while (!Dono->FPacote && Dono->S_Server.ActiveConnections() == 2 && !deadline.hasExpired())
            QCoreApplication::processEvents();
        Dono->FPacote.reset();
    }
    ASSERT_EQ(Dono->S_Server.ActiveConnections(), 1u) << requests << " requests";
    // Each reply is 50 bytes, so it takes more than kMaxPendingOutput / 50 unread replies to pass
    // the bound.
    EXPECT_GT(requests, int(TServerSocketConnection::kMaxPendingOutput / 50));
    ASSERT_TRUE(WaitUntil([&] { return Ui.Entries.size() == 1; }));
    EXPECT_EQ(Ui.Entries, QStringList{"Servidor ::> Quorvex ERP Desconectado => 127.0.0.1"});
    EXPECT_EQ(Pede(other, {"PSB1"}, 5), "S1520");
}

// A peer that resets between its request and the reply: the reply finds the connection
// failed or gone, and the disconnect line comes once.
TEST_F(ProtocoloTest, ResetBeforeTheReplyDisconnectsOnce)
{
    Balancas(Origem::Serial, Origem::SemLeitor);
    for (int i = 0; i < 20; ++i) {
        TLoopbackClient client(Port);
        client.Send("PSB1");
        client.Reset();
    }
    // The filter is case sensitive, so "Desconectado" counts only disconnect lines.
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 0 && Ui.Entries.filter("Desconectado").size() == 20; }));
    RunEventsFor(100);
    // "Conectado =>" does not match inside "Desconectado =>", so this counts only connect lines.
    EXPECT_EQ(Ui.Entries.filter("Conectado =>").size(), 20);
    EXPECT_EQ(Ui.Entries.filter("Desconectado =>").size(), 20);
}

}  // namespace

// A registration's reply goes to the connection that asked, once stored; that connection's
// later requests wait behind it in order, while other clients are answered at once.
TEST_F(ProtocoloTest, ARegistrationAnswersItsOwnConnectionAndHoldsItsLaterRequests)
{
    Balancas(Origem::Serial, Origem::SemLeitor);
    Peso1->LimpaPeso(Telegrama(1520));
    std::vector<std::pair<QString, std::function<void(const QString&)>>> pedidos;
    // Keeps each completion without calling it, so the registration stays pending.
    Dono->Registra = [&](int balanca, const QString& quem, std::function<void(const QString&)> fim) {
        EXPECT_EQ(balanca, 1);
        pedidos.emplace_back(quem, std::move(fim));
    };

    TLoopbackClient a(Port);
    TLoopbackClient b(Port);
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 2; }));
    a.Send("PSR1");
    ASSERT_TRUE(WaitUntil([&] { return pedidos.size() == 1; }));
    // The requester is named by the peer's address and port.
    EXPECT_TRUE(pedidos[0].first.startsWith(QStringLiteral("tcp 127.0.0.1:"))) << pedidos[0].first.toStdString();
    a.Send("PSB1");
    EXPECT_EQ(Pede(b, {"PSB1"}, 5), "S1520");
    // A's PSB1 is held behind its pending registration, while b is answered at once.
    EXPECT_EQ(a.ReadFor(kNoReplyMs), QByteArray());
    a.Send("CFGB");
    ASSERT_TRUE(WaitUntil([&] { return Dono->Protocolo.Pedidos()[7] == 1 && Dono->Protocolo.Pedidos()[0] == 1; }));

    // The stored reply first, then what waited, in order.
    pedidos[0].second(QStringLiteral("R1 1520 0123456789ab"));
    // 26 bytes: the 20-byte stored reply, then "S1520" for the held PSB1 (5 bytes), then "1" for
    // CFGB.
    EXPECT_EQ(a.Read(26), "R1 1520 0123456789abS15201");

    // A refusal given at once answers at once; what follows is answered after it.
    Dono->Registra = [&](int, const QString&, std::function<void(const QString&)> fim) { fim(QStringLiteral("EMOTION")); };
    a.Send("PSR1");
    EXPECT_EQ(a.Read(7), "EMOTION");
    // Nothing is held after an immediate refusal, so the next request is answered normally.
    EXPECT_EQ(Pede(a, {"PSB1"}, 5), "S1520");
}

TEST_F(ProtocoloTest, AReplyForAConnectionThatLeftGoesNowhere)
{
    Balancas(Origem::Serial, Origem::SemLeitor);
    std::function<void(const QString&)> pendente;
    Dono->Registra = [&](int, const QString&, std::function<void(const QString&)> fim) { pendente = std::move(fim); };
    {
        TLoopbackClient a(Port);
        ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 1; }));
        a.Send("PSR2");
        ASSERT_TRUE(WaitUntil([&] { return bool(pendente); }));
        a.Send("PSB1");
    }
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 0; }));
    TLoopbackClient b(Port);
    ASSERT_TRUE(WaitUntil([&] { return Dono->S_Server.ActiveConnections() == 1; }));
    // The completion outlives its connection; calling it after a new client connects must not
    // reach that client.
    pendente(QStringLiteral("R7 10 0123456789ab"));
    EXPECT_EQ(b.ReadFor(kNoReplyMs), QByteArray());
    // With the default of one scale, CFGB answers "1", showing b is served normally.
    EXPECT_EQ(Pede(b, {"CFGB"}, 1), "1");
}
