/*
 * Exercises TServidorHttp's HTTP and WebSocket endpoints from the test's own thread, where a
 * made-up snapshot reaches it through a shared TCanalWeb. The fixture asks TServidorWeb::Escuta
 * for a listening descriptor on a free loopback port, then builds the server from the channel, a
 * configuration that allows only kErp, that descriptor and a starting snapshot. Its clear callback
 * records the scale and publishes a changed snapshot, so tests can see a clear's effect. The
 * checks match TRotasWebTest, except that this preflight grants only Content-Type, age-only
 * snapshots produce no stream message, an oversized header is ended by the deadline, and a
 * connection over the cap is closed without a reply.
 */
#include <gtest/gtest.h>

#include <QSslSocket>
#include <QWebSocket>
#include <memory>

#include "config/TConfiguracaoGeral.h"

#include "support/Wait.h"
#include "web/ClienteHttp.h"
#include "web/TCanalWeb.h"
#include "web/TServidorHttp.h"
#include "web/TServidorTcpWeb.h"
#include "web/TServidorWeb.h"

namespace {

// The only origin Abre allows, whatever configuration is passed in.
const QByteArray kErp = "https://erp.example.com";
// Header line that marks a body as JSON, which the clear route requires.
const QByteArray kJson = "Content-Type: application/json\r\n";

// The web endpoints on the test's own thread, fed made-up snapshots through their channel.
class TServidorHttpTest : public ::testing::Test {
protected:
    // Each test starts from a default configuration; TLS tests call Abre again.
    void SetUp() override { Abre(TConfiguracaoWeb{}); }
    void Abre(TConfiguracaoWeb c)
    {
        // The previous server is destroyed before a new listener is opened, and FPorta then
        // changes to the new port.
        FServidor.reset();
        int porta = 0;
        // Port 0 lets the system pick a free port; Escuta writes it through the pointer and
        // returns the descriptor the server takes over.
        const int descritor = TServidorWeb::Escuta(QHostAddress::LocalHost, 0, &porta);
        FPorta = porta;
        // The configuration's own port and origins are replaced by the real port and kErp.
        c.Porta = porta;
        c.Origens = {QString::fromLatin1(kErp)};
        // Records the scale and publishes "N1520", so a later GET shows the clear's result
        // (passed_zero false).
        FCanal->OnLimpaPassouZero = [this](int balanca) {
            Limpezas.push_back(balanca);
            FCanal->Publica(Retrato("N1520"));
        };
        FServidor = std::make_unique<TServidorHttp>(FCanal, c, descritor, Retrato("S1520"));
    }

    // Scale 1 in use and configured, with Peso being the reply minus its first character ("S1520"
    // gives "1520") and PassouZero true only for replies starting with 'S'; scale 2 holds a fixed
    // five-part reply, is DOWN and not in use.
    static TRetratoWeb Retrato(const QByteArray& resposta1)
    {
        TRetratoWeb r;
        auto& b = r.Balancas[0];
        b.EmUso = b.Configurada = true;
        b.Resposta = resposta1;
        b.Peso = resposta1.mid(1);
        b.PassouZero = resposta1.startsWith('S');
        b.RegraZero = 1;
        b.Estado = "OK";
        r.Balancas[1].Resposta = "S000000000\r000000000\r000000000\r000000000\r000000000";
        r.Balancas[1].Estado = "DOWN";
        return r;
    }

    // Shared with the server, which receives every snapshot published on it.
    std::shared_ptr<TCanalWeb> FCanal = std::make_shared<TCanalWeb>();
    std::unique_ptr<TServidorHttp> FServidor;
    int FPorta = 0;
    std::vector<int> Limpezas;
};

// One routing case: request line parts, extra CRLF-terminated header lines, expected status and
// the exact Access-Control-Allow-Origin value.
struct TCaso {
    const char* Nome;
    QByteArray Metodo;
    QByteArray Caminho;
    QByteArray Cabecalhos;
    int Status;
    QByteArray PermiteOrigem;  // Access-Control-Allow-Origin expected, or empty for none
};

// Same route table as TRotasWebTest, without the encoded-slash and other-upgrade cases.
TEST_F(TServidorHttpTest, RoutesMethodsAndCors)
{
    const QByteArray deErp = "Origin: " + kErp + "\r\n";
    const QByteArray deOutra = "Origin: https://evil.example.net\r\n";
    const QByteArray preflight = "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n";
    const TCaso casos[] = {
        {"scales", "GET", "/v1/scales", {}, 200, {}},
        {"scale 1 from the ERP", "GET", "/v1/scales/1", deErp, 200, kErp},
        {"scale 2 from another page: no CORS header", "GET", "/v1/scales/2", deOutra, 200, {}},
        {"health: scale 1 OK, scale 2 not in use", "GET", "/v1/health", {}, 200, {}},
        {"metrics", "GET", "/metrics", {}, 200, {}},
        {"page", "GET", "/", {}, 200, {}},
        {"head", "HEAD", "/v1/scales/1", {}, 200, {}},
        {"no such scale", "GET", "/v1/scales/3", {}, 404, {}},
        {"no such path", "GET", "/index.html", {}, 404, {}},
        {"trailing slash", "GET", "/v1/scales/", {}, 404, {}},
        {"POST on a GET route", "POST", "/v1/scales/1", kJson, 405, {}},
        {"GET on the clear", "GET", "/v1/scales/1/clear-passed-zero", {}, 405, {}},
        {"DELETE", "DELETE", "/metrics", {}, 405, {}},
        {"stream without upgrade", "GET", "/v1/stream", {}, 426, {}},
        {"preflight allowed", "OPTIONS", "/v1/scales/1/clear-passed-zero", deErp + preflight, 204, kErp},
        {"preflight denied", "OPTIONS", "/v1/scales/1/clear-passed-zero", deOutra + preflight, 403, {}},
        {"OPTIONS without preflight", "OPTIONS", "/v1/scales", {}, 204, {}},
        {"clear as text from the ERP", "POST", "/v1/scales/1/clear-passed-zero", deErp + "Content-Type: text/plain\r\n", 415, kErp},
        {"clear from another page", "POST", "/v1/scales/1/clear-passed-zero", deOutra + kJson, 403, {}},
        {"clear without a type", "POST", "/v1/scales/2/clear-passed-zero", {}, 415, {}},
    };
    TClienteHttp cliente(FPorta);
    // All cases go through one client in order, each reply read before the next request.
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Nome);
        const auto r = cliente.Pede(c.Metodo, c.Caminho, c.Cabecalhos);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        // An empty expectation passes only when the reply has no CORS header.
        EXPECT_EQ(r->Cabecalho("access-control-allow-origin"), c.PermiteOrigem);
        if (c.Status == 405) {
            EXPECT_FALSE(r->Cabecalho("allow").isEmpty());
        }
        // Successful /v1/ non-OPTIONS replies vary on Origin, since their CORS header depends on
        // it.
        if (c.Caminho.startsWith("/v1/") && c.Status < 300 && c.Metodo != "OPTIONS") {
            EXPECT_EQ(r->Cabecalho("vary"), "Origin");
        }
        if (c.Metodo == "HEAD") {
            // HEAD's Content-Length must equal the size of the GET body built from the same
            // snapshot.
            EXPECT_EQ(r->Cabecalho("content-length").toInt(), Retrato("S1520").Json(0, 0).size());
        }
    }
    // None of the refused clears reached the callback.
    EXPECT_TRUE(Limpezas.empty()) << "no refused clear ran";
}

TEST_F(TServidorHttpTest, PreflightAnswersWhatTheBrowserAsks)
{
    TClienteHttp cliente(FPorta);
    const auto r = cliente.Pede("OPTIONS", "/v1/scales/2/clear-passed-zero",
                                "Origin: " + kErp +
                                    "\r\nAccess-Control-Request-Method: POST\r\n"
                                    "Access-Control-Request-Headers: content-type\r\n"
                                    "Access-Control-Request-Private-Network: true\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 204);
    EXPECT_EQ(r->Cabecalho("access-control-allow-methods"), "POST, OPTIONS");
    // This server grants only Content-Type, and the test does not check exposed headers.
    EXPECT_EQ(r->Cabecalho("access-control-allow-headers"), "Content-Type");
    EXPECT_EQ(r->Cabecalho("access-control-max-age"), "600");
    EXPECT_EQ(r->Cabecalho("access-control-allow-private-network"), "true");
    EXPECT_EQ(r->Cabecalho("vary"), "Origin");
}

TEST_F(TServidorHttpTest, ScaleJsonIsThePsbReplyAndItsParts)
{
    TClienteHttp cliente(FPorta);
    const auto r = cliente.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Cabecalho("content-type"), "application/json");
    // The reply and the fields derived from it, with age_ms null because no reception time was
    // set.
    EXPECT_EQ(r->Corpo, "{\"scale\":1,\"in_use\":true,\"configured\":true,\"reply\":\"S1520\",\"weight\":1520,"
                        "\"passed_zero\":true,\"zero_rule\":true,\"status\":\"OK\",\"age_ms\":null}");
    const auto dois = cliente.Pede("GET", "/v1/scales/2");
    ASSERT_TRUE(dois);
    // Scale 2 is not configured, so its derived fields are null, and the CR characters in its
    // reply are escaped.
    EXPECT_EQ(dois->Corpo, "{\"scale\":2,\"in_use\":false,\"configured\":false,\"reply\":\"S000000000\\r000000000"
                           "\\r000000000\\r000000000\\r000000000\",\"weight\":null,\"passed_zero\":null,"
                           "\"zero_rule\":null,\"status\":\"DOWN\",\"age_ms\":null}");

    // Scale 2 in use and DOWN: the station is not healthy, and says so with the same JSON.
    TRetratoWeb r2 = Retrato("S1520");
    r2.Balancas[1].EmUso = true;
    FCanal->Publica(r2);
    // Polled because publication is asynchronous; once scale 2 is in use and DOWN, health turns
    // 503.
    ASSERT_TRUE(WaitUntil([&] {
        const auto saude = cliente.Pede("GET", "/v1/health");
        return saude && saude->Status == 503 && saude->Corpo.startsWith("[{\"scale\":1,");
    }));
}

TEST_F(TServidorHttpTest, ClearRunsOnTheMainThreadBeforeItIsAnswered)
{
    TClienteHttp cliente(FPorta);
    // Sent together: the second is answered only after the first, which needs the main thread.
    cliente.Envia("POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nOrigin: " + kErp + "\r\n" + kJson +
                  "Content-Length: 2\r\n\r\n{}GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The clear is answered 204 with the origin echoed, after its callback has run once for scale
    // 1.
    const auto limpa = cliente.Resposta();
    ASSERT_TRUE(limpa);
    EXPECT_EQ(limpa->Status, 204);
    EXPECT_EQ(limpa->Cabecalho("access-control-allow-origin"), kErp);
    EXPECT_EQ(Limpezas, std::vector<int>{1});
    // The pipelined GET already sees "N1520", so it was answered after the clear.
    const auto depois = cliente.Resposta();
    ASSERT_TRUE(depois);
    EXPECT_TRUE(depois->Corpo.contains("\"reply\":\"N1520\"")) << depois->Corpo.constData();
    EXPECT_TRUE(depois->Corpo.contains("\"passed_zero\":false"));
}

TEST_F(TServidorHttpTest, ConnectionCloseIsHonoured)
{
    TClienteHttp cliente(FPorta);
    // The close is echoed and the server must drop the socket within 5 s.
    const auto r = cliente.Pede("GET", "/v1/scales", "Connection: close\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Cabecalho("connection"), "close");
    EXPECT_TRUE(cliente.FechadaPeloServidor(5000));
}

TEST_F(TServidorHttpTest, StreamSendsASnapshotThenChangesOnly)
{
    QWebSocket ws(QString::fromLatin1(kErp));
    QList<QByteArray> mensagens;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { mensagens << m.toLatin1(); });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPorta)));
    // One message per scale on connect.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 2; }));
    EXPECT_TRUE(mensagens[0].startsWith("{\"scale\":1,")) << mensagens[0].constData();
    EXPECT_TRUE(mensagens[1].startsWith("{\"scale\":2,"));

    // The age alone is no news; a new reply is.
    TRetratoWeb mesma = Retrato("S1520");
    // Only the reception time changes; on this server that sends nothing within 300 ms.
    mesma.Balancas[0].UltimaRecepcao = 5;
    FCanal->Publica(mesma);
    RunEventsFor(300);
    EXPECT_EQ(mensagens.size(), 2);
    // A new reply is sent as a third message.
    FCanal->Publica(Retrato("S2000"));
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 3; }));
    EXPECT_TRUE(mensagens[2].contains("\"reply\":\"S2000\",\"weight\":2000")) << mensagens[2].constData();
    // No scale-2 message follows, since scale 2 did not change.
    RunEventsFor(200);
    EXPECT_EQ(mensagens.size(), 3) << "scale 2 did not change";
}

TEST_F(TServidorHttpTest, StreamHandshakeChecksTheOrigin)
{
    struct TCaso {
        const char* Origem;
        bool Aceita;
    } casos[] = {{"", true}, {"https://erp.example.com", true}, {"https://evil.example.net", false}, {"null", false}};
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Origem);
        TClienteHttp cliente(FPorta);
        const QByteArray origem = *c.Origem ? "Origin: " + QByteArray(c.Origem) + "\r\n" : QByteArray();
        const auto r = cliente.Pede("GET", "/v1/stream",
                                    origem + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Aceita ? 101 : 403);
    }
    // Any other path never upgrades.
    TClienteHttp cliente(FPorta);
    // A GET route with upgrade headers answers 404 instead of upgrading.
    const auto r = cliente.Pede("GET", "/v1/scales", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 404);
}

TEST_F(TServidorHttpTest, OwnPageIsAllowedByAddressNotByAnyName)
{
    const struct {
        QByteArray Host;
        bool Permitida;
    } casos[] = {{"127.0.0.1:8080", true}, {"localhost:8080", true}, {"rebound.example.com:8080", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Host.constData());
        TClienteHttp cliente(FPorta);
        cliente.Envia("POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: " + c.Host + "\r\nOrigin: http://" + c.Host +
                      "\r\n" + kJson + "\r\n");
        const auto r = cliente.Resposta();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Permitida ? 204 : 403);
    }
}

TEST_F(TServidorHttpTest, RequestsOverTheBufferOrLateAreClosed)
{
    // A header past 64 KB is never answered 200; the deadline ends it.
    TClienteHttp grande(FPorta);
    // 200 KB of header, which is never answered; only the deadline ends it.
    grande.Envia("GET /v1/scales HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n");
    // A slow sender: half a request line, then nothing.
    TClienteHttp lento(FPorta);
    lento.Envia("GET /v1/sca");
    QElapsedTimer relogio;
    relogio.start();
    // The half request line is closed by the deadline, not before about kPrazoMs.
    EXPECT_TRUE(lento.FechadaPeloServidor(TServidorTcpWeb::kPrazoMs + 10000));
    EXPECT_GE(relogio.elapsed(), TServidorTcpWeb::kPrazoMs - 1000);
    // The oversized request gets no reply within 2 s, and then a close.
    EXPECT_FALSE(grande.Resposta(false, 2000).has_value());
    EXPECT_TRUE(grande.FechadaPeloServidor(5000));
    // Both connections are gone once the deadline has passed.
    EXPECT_EQ(FServidor->Conexoes(), 0);
}

TEST_F(TServidorHttpTest, GarbageGetsACloseOrA4xx)
{
    const struct {
        const char* Nome;
        QByteArray Bytes;
    } casos[] = {
        {"binary", QByteArray("\x00\xff\x13garbage\r\n\r\n", 14)},
        {"a TLS hello", QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + QByteArray(200, '\x01')},
        {"no version", "GET /v1/scales\r\n\r\n"},
        {"negative length", "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: -5\r\n\r\n"},
        {"length past 64 bits", "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                "application/json\r\nContent-Length: 99999999999999999999999\r\n\r\n{}"},
        {"huge length", "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Content-Length: 9223372036854775807\r\n\r\n{}"},
        {"huge chunk", "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n" + QByteArray(100 * 1024, 'x')},
    };
    std::vector<std::unique_ptr<TClienteHttp>> clientes;
    // All garbage is sent first so these connections are open at the same time.
    for (const auto& c : casos) {
        clientes.push_back(std::make_unique<TClienteHttp>(FPorta));
        clientes.back()->Envia(c.Bytes);
    }
    for (std::size_t i = 0; i < clientes.size(); ++i) {
        SCOPED_TRACE(casos[i].Nome);
        // Either a 4xx reply or none, and a close within the deadline plus 5 s.
        const auto r = clientes[i]->Resposta(false, TServidorTcpWeb::kPrazoMs + 5000);
        if (r) {
            EXPECT_GE(r->Status, 400);
        }
        EXPECT_TRUE(clientes[i]->FechadaPeloServidor(TServidorTcpWeb::kPrazoMs + 5000));
    }
    EXPECT_TRUE(Limpezas.empty());
    // The server still serves normally afterwards.
    TClienteHttp depois(FPorta);
    const auto r = depois.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
}

TEST_F(TServidorHttpTest, ConnectionsPerAddressAreCapped)
{
    std::vector<std::unique_ptr<TClienteHttp>> clientes;
    for (int i = 0; i < TServidorTcpWeb::kMaxPorPar; ++i)
        clientes.push_back(std::make_unique<TClienteHttp>(FPorta, "127.0.0.2"));
    ASSERT_TRUE(WaitUntil([&] { return FServidor->Conexoes() == TServidorTcpWeb::kMaxPorPar; }));
    TClienteHttp demais(FPorta, "127.0.0.2");
    // One more from the same address is closed with no reply.
    EXPECT_TRUE(demais.FechadaPeloServidor(5000));
    // The others from that address, and another address, are still served.
    const auto r = clientes.front()->Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
    TClienteHttp outro(FPorta);
    const auto r2 = outro.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->Status, 200);
}

TEST_F(TServidorHttpTest, SubscriberThatDoesNotReadIsClosed)
{
    // Reads nothing past the handshake, so output for it only piles up.
    TLoopbackClient surdo(FPorta, 4096);
    surdo.Send("GET /v1/stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(surdo.Read(12).startsWith("HTTP/1.1 101"));
    ASSERT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 1; }));
    // Every snapshot a change: far more than 1 MB for a subscriber that never reads.
    for (int i = 0; i < 200000 && FServidor->Assinantes() == 1; ++i) {
        FServidor->Aplica(Retrato("S" + QByteArray::number(100000 + i)));
        if (i % 1000 == 0)
            QCoreApplication::processEvents();  // where a closed subscriber is let go
    }
    EXPECT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 0; }));
}

// The same endpoints over https and wss with the test CA's certificate; what is not TLS on
// that port, and a TLS hello on the plain port, get a close.
TEST_F(TServidorHttpTest, TlsServesTheSameEndpoints)
{
    const QString tls = QStringLiteral(SERVIDOR_SOURCE_DIR "/tests/web/tls/");
    TConfiguracaoGeral geral;
    geral.PortaHttp = QStringLiteral("1");
    geral.CertificadoHttp = tls + "estacao.pem";
    geral.ChaveHttp = tls + "estacao.key";

    // The plain port first: a ClientHello is garbage to it.
    QSslSocket olaSemTls;
    olaSemTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    olaSemTls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(FPorta));
    EXPECT_TRUE(WaitUntil([&] { return olaSemTls.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(olaSemTls.isEncrypted());

    // Reopens the server with the certificate and key from the test tree.
    Abre(TConfiguracaoWeb::De(geral, QString()));
    QSslConfiguration confianca = QSslConfiguration::defaultConfiguration();
    // Trusts only the test CA.
    confianca.setCaCertificates(QSslCertificate::fromPath(tls + "ca.pem"));
    QSslSocket https;
    https.setSslConfiguration(confianca);
    https.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(FPorta));
    ASSERT_TRUE(WaitUntil([&] { return https.isEncrypted(); })) << https.errorString().toStdString();
    https.write("GET /v1/scales/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray resposta;
    // Reads until the server closes, as Connection: close asks.
    WaitUntil([&] {
        resposta += https.readAll();
        return https.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(resposta.startsWith("HTTP/1.1 200 OK\r\n")) << resposta.constData();
    EXPECT_TRUE(resposta.endsWith("\"reply\":\"S1520\",\"weight\":1520,\"passed_zero\":true,\"zero_rule\":true,"
                                  "\"status\":\"OK\",\"age_ms\":null}"));

    QWebSocket wss(QString::fromLatin1(kErp));
    wss.setSslConfiguration(confianca);
    QList<QString> mensagens;
    QObject::connect(&wss, &QWebSocket::textMessageReceived, [&](const QString& m) { mensagens << m; });
    wss.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/stream").arg(FPorta)));
    // The wss stream sends the two initial snapshots.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 2; }));

    // Plain HTTP on the TLS port is no ClientHello.
    TClienteHttp semTls(FPorta);
    semTls.Envia("GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Plain HTTP on the TLS port gets no reply, only a close.
    EXPECT_FALSE(semTls.Resposta(false, 2000).has_value());
    EXPECT_TRUE(semTls.FechadaPeloServidor(5000));
}

}  // namespace
