/*
 * Tests the server's web side end to end. Each test writes a ConfigSerial.ini into a temporary
 * folder and starts a TFormServidor on it, while a timer feeds a fixed telegram into a
 * pseudo-terminal. The tests then talk to the server over HTTP, WebSocket and the raw TCP
 * protocol. Inicia must run before any client connects, because it writes the settings, builds the
 * form and starts both listeners. The web requests and Psb1 then read the same scale state that
 * the telegrams keep feeding. FUi records every entry and box the form shows, and the tests
 * compare those against expected texts.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>
#include <memory>

#include "app/TFormServidor.h"
#include "platform/FechosPorLimite.h"
#include "support/FileBytes.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/TextosEsperados.h"
#include "support/Wait.h"
#include "web/ClienteHttp.h"
#include "web/TEscutaWeb.h"
#include "web/TLadoWeb.h"

// gtest picks up this overload when it prints a QString, so a failed comparison shows the text in
// quotes instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The server core with scale 1 on a pseudo-terminal that streams a telegram every 20 ms while
// the test waits, and the web side on a free port.
class TLadoWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // The lambda reads FTelegrama at every tick, so a test that assigns a new telegram changes
        // what the terminal sends from the next tick on.
        QObject::connect(&FEscritor, &QTimer::timeout, [this] { FPty.Write(FTelegrama); });
        FEscritor.start(20);
    }
    // GERAL with the web keys given (none: no PortaHttp at all). A box fails the test unless
    // the start is meant to fail (it tells why, such as a port another test took meanwhile).
    TFormServidor& Inicia(const QByteArray& web, bool falhaEsperada = false)
    {
        // The web keys are spliced between the GERAL keys and the serial panel section, so a
        // non-empty web string must end in \r\n to keep the next section header on its own line.
        WriteBytes(FDir.filePath("ConfigSerial.ini"),
                   "[GERAL]\r\nPortaHost=" + QByteArray::number(FPorta) +
                       "\r\nTempoLeituraCom=100\r\nPassaZero=1\r\nTipoLeituraOrigem_BL1=S\r\n" + web +
                       "[frameConfiguracaoSerialBL1]\r\nPort=" + FPty.DevicePath().toUtf8() + "\r\n");
        FForm = std::make_unique<TFormServidor>(FDir.path(), FDir.path());
        // Watching starts before FormCreate and IniciaServidor, so the recorder sees every entry
        // and box of the start.
        FUi.Watch(*FForm);
        FForm->FormCreate();
        FForm->IniciaServidor();
        // The boxes stay in FUi.Boxes either way, so a test that expects a failure can still check
        // their text.
        for (const RecordedBox& box : FUi.Boxes)
            if (!falhaEsperada)
                ADD_FAILURE() << "box: " << box.Text.toStdString();
        return *FForm;
    }
    QByteArray Web() const { return "PortaHttp=" + QByteArray::number(FPortaHttp) + "\r\n"; }
    // Each call opens a fresh raw connection, so the raw protocol and the web side can be compared
    // on the same scale state at any moment.
    QByteArray Psb1()
    {
        TLoopbackClient cliente(FPorta);
        cliente.Send("PSB1");
        return cliente.Read(1);
    }

    QTemporaryDir FDir;
    // Members initialise in declaration order, so FPorta is already set when the lambda below
    // compares against it.
    int FPorta = FreeLoopbackPort();
    // The kernel may hand out the same free port twice in a row.
    int FPortaHttp = [this] {
        int porta = FreeLoopbackPort();
        while (porta == FPorta)
            porta = FreeLoopbackPort();
        return porta;
    }();
    TPseudoTerminal FPty;
    // The telegram is 13 bytes long; the metrics test relies on this when it expects at least 4 *
    // 13 received bytes for four telegrams.
    QByteArray FTelegrama = "  001520 kg\r\n";
    QTimer FEscritor;
    TRecordingUserInterface FUi;
    std::unique_ptr<TFormServidor> FForm;
};

TEST_F(TLadoWebTest, WithoutPortaHttpNothingNewListensOrShows)
{
    // An empty web string writes no PortaHttp key at all.
    TFormServidor& form = Inicia({});
    EXPECT_EQ(FUi.Entries, QStringList({"Lease puerta " + FPty.DevicePath(), kListen, kActivado}));
    // The web side is the only thing that could listen for it (a connect to a free port would
    // also reach another program that took the port since).
    EXPECT_FALSE(form.Web().Ativo());
    // An inactive web side reports port 0.
    EXPECT_EQ(form.Web().Porta(), 0);
}

TEST_F(TLadoWebTest, ListensExactlyWhileTheServerDoes)
{
    TFormServidor& form = Inicia(Web());
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(FPortaHttp);
    EXPECT_EQ(FUi.Entries, QStringList({"Lease puerta " + FPty.DevicePath(), kListen, kActivado,
                                        "Servidor ::> HTTP en " + url}));
    // This connection is opened before the stop so the test can see the server close it, not just
    // refuse new ones.
    TClienteHttp aberta(FPortaHttp);
    const auto r = aberta.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
    QWebSocket ws;
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPortaHttp)));
    ASSERT_TRUE(WaitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }));

    // Stopping must close the listener, the open HTTP connection and the WebSocket; afterwards a
    // new TClienteHttp fails to connect and throws.
    form.ParaServidor();
    EXPECT_FALSE(form.Web().Ativo());
    EXPECT_TRUE(aberta.FechadaPeloServidor(5000));
    EXPECT_TRUE(WaitUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_THROW(TClienteHttp{FPortaHttp}, std::runtime_error);

    // A watchdog restart keeps it; a new start opens it again.
    form.IniciaServidor();
    EXPECT_TRUE(form.Web().Ativo());
    EXPECT_EQ(form.Web().Porta(), FPortaHttp);
}

TEST_F(TLadoWebTest, AWebSideThatCannotStartFailsTheStart)
{
    // The listener holds the web port, so only the first case fails at bind; the other two fail
    // while their keys are read.
    TListener ocupada(16, FPortaHttp);
    const struct {
        const char* Nome;
        QByteArray Web;
        QString Mensagem;
    } casos[] = {
        {"port in use", Web(),
         QStringLiteral("The web side cannot listen on 127.0.0.1 port %1: Address already in use (another copy of the "
                        "program, the service, or another program holds it)").arg(FPortaHttp)},
        {"not a port", "PortaHttp=web\r\n", "PortaHttp=web: not a port number from 1 to 65535 (0: no web side)"},
        {"certificate alone", "PortaHttp=1\r\nCertificadoHttp=x.pem\r\n",
         "ChaveHttp=: missing: https needs both CertificadoHttp and ChaveHttp, and plain http neither"},
    };
    // Each case clears the recorder and drops the previous form, so only that case's single box is
    // counted.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        FUi.Boxes.clear();
        FUi.Entries.clear();
        FForm.reset();
        TFormServidor& form = Inicia(c.Web, true);
        ASSERT_EQ(FUi.Boxes.size(), 1u);
        EXPECT_EQ(FUi.Boxes[0].Text, kErroInicio + c.Mensagem);
        EXPECT_EQ(FUi.Entries.last(), kErroInicio);
        // A failing web side also leaves the raw server inactive and the form not started, so the
        // start happens fully or not at all.
        EXPECT_FALSE(form.S_Server.Active());
        EXPECT_FALSE(form.Web().Ativo());
        EXPECT_FALSE(form.Iniciado());
    }
}

TEST_F(TLadoWebTest, ScalesReadTheStatePsbReadsAndClearIsPsl)
{
    Inicia(Web());
    TClienteHttp cliente(FPortaHttp);
    // A failed request yields an empty body instead of an empty optional, so the polling below
    // keeps going without dereferencing nothing.
    auto escala = [&] { return cliente.Pede("GET", "/v1/scales/1").value_or(TRespostaHttp{}).Corpo; };
    // A telegram of 001520 kg shows up as reply S1520; after the clear below the same weight reads
    // N1520 on both the web side and PSB1.
    ASSERT_TRUE(WaitUntil([&] { return escala().contains("\"reply\":\"S1520\""); }, 20000)) << escala().constData();
    const QByteArray json = escala();
    EXPECT_TRUE(json.contains("\"configured\":true,\"reply\":\"S1520\",\"weight\":1520,\"passed_zero\":true,"
                              "\"zero_rule\":true,\"status\":\"OK\",\"age_ms\":"))
        << json.constData();
    EXPECT_EQ(Psb1(), "S1520");
    const auto saude = cliente.Pede("GET", "/v1/health");
    ASSERT_TRUE(saude);
    EXPECT_EQ(saude->Status, 200);

    // The clear is a JSON POST answered 204 with no body, and it is done by the time the answer
    // comes.
    const auto limpa = cliente.Pede("POST", "/v1/scales/1/clear-passed-zero", "Content-Type: application/json\r\n");
    ASSERT_TRUE(limpa);
    EXPECT_EQ(limpa->Status, 204);
    // Answered once done: the next read already sees it, and so does PSB1.
    EXPECT_TRUE(escala().contains("\"reply\":\"N1520\"")) << escala().constData();
    EXPECT_EQ(Psb1(), "N1520");
}

// A scale read by a format: its sign and flags on the web, and a command carried to the end.
TEST_F(TLadoWebTest, AFormatScalesWordsAndCommandsReachTheWeb)
{
    FTelegrama = "\x02\"r0000120000000\r";  // toledo: stable, negative, kg
    Inicia(Web() + "Formato_BL1=toledo\r\n");
    TClienteHttp cliente(FPortaHttp);
    auto escala = [&] { return cliente.Pede("GET", "/v1/scales/1").value_or(TRespostaHttp{}).Corpo; };
    ASSERT_TRUE(WaitUntil([&] { return escala().contains("\"weight\":-120,"); }, 20000)) << escala().constData();
    EXPECT_TRUE(escala().contains("\"format\":\"toledo\"")) << escala().constData();
    EXPECT_TRUE(escala().contains("\"negative\":true")) << escala().constData();
    EXPECT_EQ(Psb1(), "S-120");

    // No acknowledgement: the next stable gross telegram shows the tare cleared.
    const auto limpa = cliente.Pede("POST", "/v1/scales/1/clear-tare", "Content-Type: application/json\r\n");
    ASSERT_TRUE(limpa);
    EXPECT_EQ(limpa->Status, 200) << limpa->Corpo.constData();
    EXPECT_TRUE(FUi.Entries.contains("Servidor ::> Bascula1 borrar tara (http): OK")) << FUi.Entries.join('\n').toStdString();
    // These settings set up only scale 1, and a command for scale 2 is answered 404.
    const auto zero = cliente.Pede("POST", "/v1/scales/2/zero", "Content-Type: application/json\r\n");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->Status, 404) << zero->Corpo.constData();
}

TEST_F(TLadoWebTest, StreamPushesANewWeight)
{
    Inicia(Web());
    QWebSocket ws;
    QList<QByteArray> mensagens;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { mensagens << m.toLatin1(); });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPortaHttp)));
    // Two messages must arrive before the weight is looked for; the next wait checks only the
    // newest, so an earlier message without the weight does not end it.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() >= 2; }));
    ASSERT_TRUE(WaitUntil([&] { return !mensagens.isEmpty() && mensagens.last().contains("\"reply\":\"S1520\""); }, 20000));
    // From the next timer tick the terminal sends 2000, and the stream must push it without being
    // asked.
    FTelegrama = "  002000 kg\r\n";
    ASSERT_TRUE(WaitUntil([&] { return mensagens.last().contains("\"reply\":\"S2000\""); }, 20000))
        << mensagens.last().constData();
}

TEST_F(TLadoWebTest, SlowSenderIsClosedWhileClientsAreServed)
{
    Inicia(Web());
    TClienteHttp lento(FPortaHttp);
    // Without the blank line the request never completes, so only the server's deadline can end
    // this connection.
    lento.Envia("GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n");  // and never the blank line
    QElapsedTimer relogio;
    relogio.start();
    int respostas = 0;
    bool fechada = false;
    // Each round asks PSB1 on the raw port, then gives the slow connection 100 ms to be closed;
    // the loop ends after kPrazoMs plus 10 s slack.
    while (!fechada && relogio.elapsed() < TEscutaWeb::kPrazoMs + 10000) {
        respostas += Psb1().startsWith('S');
        fechada = lento.FechadaPeloServidor(100);
    }
    EXPECT_TRUE(fechada);
    // The closure may come up to 1000 ms before kPrazoMs, and more than 10 raw answers in the
    // meantime show the waiting connection held no one up.
    EXPECT_GE(relogio.elapsed(), TEscutaWeb::kPrazoMs - 1000);
    EXPECT_GT(respostas, 10);
}

// The counters reach /metrics from where they happen: the reader, the extractor, the raw-TCP
// protocol and the watchdog.
TEST_F(TLadoWebTest, MetricsCountWhatHappened)
{
    // Scale 2 an Ethernet scale that refuses the connection: the watchdog restarts it.
    TFormServidor& form = Inicia(Web() + "NBalanca=2\r\nTipoLeituraOrigem_BL2=E\r\n[frameConfiguracaoSocketBl2]\r\n"
                                         "IpOrigem=127.0.0.1\r\nPortaOrigem=" + QByteArray::number(FreeLoopbackPort()) + "\r\n");
    TClienteHttp cliente(FPortaHttp);
    auto metricas = [&] { return QString::fromLatin1(cliente.Pede("GET", "/metrics").value_or(TRespostaHttp{}).Corpo); };
    // Matches a whole metrics line of series and value, so "servidor_serial_weight{scale=\"1\"}
    // 1520" gives 1520; a missing series gives -1, which is also what the scale-2 age expects.
    auto valor = [&](const QString& texto, const QString& serie) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(serie) + QStringLiteral(" (\\S+)$"),
                               QRegularExpression::MultilineOption)
                .match(texto);
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    ASSERT_TRUE(WaitUntil([&] { return Psb1() == "S1520"; }, 20000));
    TLoopbackClient raw(FPorta);
    // Lowercase psb1 is counted under command other, so that counter is exactly 1; the Psb1 calls
    // made while waiting push the PSB1 count to at least 2.
    for (const QByteArray pedido : {"PSB1", "STB1", "psb1"}) {
        raw.Send(pedido);
        raw.ReadFor(100);
    }
    QString texto;
    // Scale 2 points at a free port that nobody listens on, so the watchdog must have restarted it
    // at least once before the counters are read.
    ASSERT_TRUE(WaitUntil(
        [&] {
            texto = metricas();
            return valor(texto, "servidor_serial_reader_restarts_total{scale=\"2\"}") >= 1 &&
                   valor(texto, "servidor_serial_tcp_requests_total{command=\"other\"}") == 1;
        },
        20000))
        << texto.toStdString();
    EXPECT_EQ(valor(texto, "servidor_serial_weight{scale=\"1\"}"), 1520);
    EXPECT_EQ(valor(texto, "servidor_serial_passed_zero{scale=\"1\"}"), 1);
    EXPECT_EQ(valor(texto, "servidor_serial_scale_status{scale=\"1\",status=\"OK\"}"), 1);
    EXPECT_EQ(valor(texto, "servidor_serial_scale_status{scale=\"2\",status=\"DOWN\"}"), 1);
    EXPECT_GE(valor(texto, "servidor_serial_last_data_age_seconds{scale=\"1\"}"), 0);
    EXPECT_EQ(valor(texto, "servidor_serial_last_data_age_seconds{scale=\"2\"}"), -1) << "no sample before data";
    EXPECT_EQ(valor(texto, "servidor_serial_weight{scale=\"2\"}"), 0) << "configured, never a weight";
    EXPECT_GE(valor(texto, "servidor_serial_received_bytes_total{scale=\"1\"}"), 4 * 13);
    EXPECT_GE(valor(texto, "servidor_serial_received_telegrams_total{scale=\"1\"}"), 4);
    EXPECT_GE(valor(texto, "servidor_serial_stable_weights_total{scale=\"1\"}"), 1);
    EXPECT_EQ(valor(texto, "servidor_serial_reader_restarts_total{scale=\"1\"}"), 0);
    EXPECT_GE(valor(texto, "servidor_serial_tcp_requests_total{command=\"PSB1\"}"), 2);
    EXPECT_EQ(valor(texto, "servidor_serial_tcp_requests_total{command=\"STB1\"}"), 1);
    // The raw connection above is still open and only one web client is connected, so each gauge
    // reads 1.
    EXPECT_EQ(valor(texto, "servidor_serial_tcp_clients"), 1);
    EXPECT_EQ(valor(texto, "servidor_serial_web_connections"), 1);
    EXPECT_EQ(valor(texto, "servidor_serial_build_info{version=\"" SERVIDOR_VERSION "\"}"), 1);
    EXPECT_GT(valor(texto, "process_resident_memory_bytes"), 0);
    EXPECT_GT(valor(texto, "process_open_fds"), 0);
    // A web request refused for its framing is counted where it happened, on the web thread.
    TClienteHttp semHost(FPortaHttp);
    // The request has no Host line; the server closes it, and the web-side bad-framing counter
    // must rise by exactly one over the earlier sample.
    semHost.Envia("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(semHost.FechadaPeloServidor());
    const QString fechos = QStringLiteral("servidor_serial_connections_closed_total{side=\"web\",reason=\"bad_framing\"}");
    const double antes = valor(texto, fechos);
    EXPECT_GE(antes, 0);
    EXPECT_TRUE(WaitUntil([&] { return valor(metricas(), fechos) == antes + 1; }));
    // The raw-side slow-reader closures in the metrics must equal what FechosPorLimite returns for
    // that pair.
    EXPECT_EQ(valor(texto, "servidor_serial_connections_closed_total{side=\"raw\",reason=\"slow_reader\"}"),
              FechosPorLimite(TLadoConexao::Raw, TMotivoFecho::SlowReader));
    (void)form;
}

}  // namespace
