/*
 * Drives the station's web endpoints end to end against a server the fixture opens on a loopback
 * port. It talks to that server with raw HTTP clients, Qt's WebSocket client and QSslSocket, and
 * checks status codes, CORS headers, JSON bodies and closes. New snapshots go in through
 * FCanal->Publica or FServidor->Aplica, and WaitUntil and RunEventsFor spin the event loop until
 * the server has reacted. The fixture also records each clear that ran (Limpezas), each refused
 * origin (Recusadas) and a count of closes per reason (FechosWeb). Tests that check those counts
 * read them before and after, so only their own closes are measured.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSslSocket>
#include <QWebSocket>
#include <memory>

#include "config/TConfiguracaoGeral.h"

#include "support/Wait.h"
#include "web/RotasWebFixture.h"
#include "web/TEscutaWeb.h"

namespace {

// One routing case: the request method, path and extra header lines (each ending in CRLF, or
// none), then the expected status and the exact Access-Control-Allow-Origin value.
struct TCaso {
    const char* Nome;
    QByteArray Metodo;
    QByteArray Caminho;
    QByteArray Cabecalhos;
    int Status;
    QByteArray PermiteOrigem;  // Access-Control-Allow-Origin expected, or empty for none
};

// Origin line for the allowed origin; it is concatenated before kPreflight or kJson, so every
// Cabecalhos value is a run of whole CRLF-terminated lines.
const QByteArray kDeErp = "Origin: " + kErp + "\r\n";
// An origin outside the allowed list: it never earns a CORS header, and a clear or a preflight
// from it is answered 403.
const QByteArray kDeOutra = "Origin: https://evil.example.net\r\n";
// The two request headers a browser sends before a cross-origin JSON POST, which make an OPTIONS a
// preflight.
const QByteArray kPreflight = "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n";
// Each route, method and origin rule, as a client meets them.
const TCaso kCasosRotas[] = {
    {"scales", "GET", "/v1/scales", {}, 200, {}},
    {"scale 1 from the ERP", "GET", "/v1/scales/1", kDeErp, 200, kErp},
    {"scale 2 from another page: no CORS header", "GET", "/v1/scales/2", kDeOutra, 200, {}},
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
    {"preflight allowed", "OPTIONS", "/v1/scales/1/clear-passed-zero", kDeErp + kPreflight, 204, kErp},
    {"preflight denied", "OPTIONS", "/v1/scales/1/clear-passed-zero", kDeOutra + kPreflight, 403, {}},
    {"OPTIONS without preflight", "OPTIONS", "/v1/scales", {}, 204, {}},
    {"clear as text from the ERP", "POST", "/v1/scales/1/clear-passed-zero", kDeErp + "Content-Type: text/plain\r\n", 415, kErp},
    {"clear from another page", "POST", "/v1/scales/1/clear-passed-zero", kDeOutra + kJson, 403, {}},
    {"clear without a type", "POST", "/v1/scales/2/clear-passed-zero", {}, 415, {}},
    {"an encoded slash is no separator", "POST", "/v1/scales/2%2fclear-passed-zero", kJson, 404, {}},
    {"another upgrade is ignored", "GET", "/v1/scales/1", "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n", 200, {}},
};

// Every case is sent through the same client object, one after another, so each case also needs
// the previous reply to have been fully read.
TEST_F(TRotasWebTest, RoutesMethodsAndCors)
{
    TClienteHttp cliente(FPorta);
    for (const TCaso& c : kCasosRotas) {
        // Tags any failure below with the case's name, since all cases share one loop.
        SCOPED_TRACE(c.Nome);
        const auto r = cliente.Pede(c.Metodo, c.Caminho, c.Cabecalhos);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        // An empty expectation passes only when the reply has no CORS header (or an empty one), so
        // a wrongly granted origin shows up here.
        EXPECT_EQ(r->Cabecalho("access-control-allow-origin"), c.PermiteOrigem);
        if (c.Status == 405) {
            // A 405 must name the methods the route does accept.
            EXPECT_FALSE(r->Cabecalho("allow").isEmpty());
        }
        // Successful /v1/ replies other than OPTIONS carry Vary: Origin even when the request had
        // no Origin, because their CORS header depends on it; "/" and "/metrics" are not held to
        // this.
        if (c.Caminho.startsWith("/v1/") && c.Status < 300 && c.Metodo != "OPTIONS") {
            EXPECT_EQ(r->Cabecalho("vary"), "Origin");
        }
        if (c.Metodo == "HEAD") {
            // HEAD has no body, but its Content-Length must match the body a GET builds from the
            // same "S1520" snapshot.
            EXPECT_EQ(r->Cabecalho("content-length").toInt(), Retrato("S1520").Json(0, 0).size());
        }
    }
    // Every refused clear above (403, 405, 415) was stopped before the clear callback ran.
    EXPECT_TRUE(Limpezas.empty()) << "no refused clear ran";
}

// The preflight's answer must list exactly what the clear route takes: POST and OPTIONS, the
// Content-Type and Idempotency-Key headers, Location exposed, a 600 s cache, and the
// private-network grant asked for by its last header.
TEST_F(TRotasWebTest, PreflightAnswersWhatTheBrowserAsks)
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
    EXPECT_EQ(r->Cabecalho("access-control-allow-headers"), "Content-Type, Idempotency-Key");
    EXPECT_EQ(r->Cabecalho("access-control-expose-headers"), "Location");
    EXPECT_EQ(r->Cabecalho("access-control-max-age"), "600");
    EXPECT_EQ(r->Cabecalho("access-control-allow-private-network"), "true");
    EXPECT_EQ(r->Cabecalho("vary"), "Origin");
}

TEST_F(TRotasWebTest, ScaleJsonIsThePsbReplyAndItsParts)
{
    TClienteHttp cliente(FPorta);
    const auto r = cliente.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Cabecalho("content-type"), "application/json");
    // Scale 1's JSON holds the raw reply and the fields derived from it; age_ms is null because
    // the snapshot sets no reception time.
    EXPECT_EQ(r->Corpo, "{\"scale\":1,\"in_use\":true,\"configured\":true,\"reply\":\"S1520\",\"weight\":1520,"
                        "\"passed_zero\":true,\"zero_rule\":true,\"status\":\"OK\",\"age_ms\":null}");
    const auto dois = cliente.Pede("GET", "/v1/scales/2");
    ASSERT_TRUE(dois);
    // Scale 2 is neither in use nor configured, so its derived fields are null even though a reply
    // string exists; the CR characters in that reply come out escaped as \r.
    EXPECT_EQ(dois->Corpo, "{\"scale\":2,\"in_use\":false,\"configured\":false,\"reply\":\"S000000000\\r000000000"
                           "\\r000000000\\r000000000\\r000000000\",\"weight\":null,\"passed_zero\":null,"
                           "\"zero_rule\":null,\"status\":\"DOWN\",\"age_ms\":null}");

    // Scale 2 in use and DOWN: the station is not healthy, and says so with the same JSON.
    TRetratoWeb r2 = Retrato("S1520");
    // Only EmUso changes; scale 2's status is still DOWN, which now counts against health.
    r2.Balancas[1].EmUso = true;
    FCanal->Publica(r2);
    // Publication reaches the server asynchronously, so health is polled until it turns 503; its
    // body is the array of per-scale JSON, starting with scale 1.
    ASSERT_TRUE(WaitUntil([&] {
        const auto saude = cliente.Pede("GET", "/v1/health");
        return saude && saude->Status == 503 && saude->Corpo.startsWith("[{\"scale\":1,");
    }));
}

TEST_F(TRotasWebTest, ClearRunsOnTheMainThreadBeforeItIsAnswered)
{
    TClienteHttp cliente(FPorta);
    // Sent together: the second is answered only after the first, which needs the main thread.
    cliente.Envia("POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nOrigin: " + kErp + "\r\n" + kJson +
                  "Content-Length: 2\r\n\r\n{}GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first reply is 204 with the allowed origin echoed, and by then the clear has already run
    // once, for scale 1.
    const auto limpa = cliente.Resposta();
    ASSERT_TRUE(limpa);
    EXPECT_EQ(limpa->Status, 204);
    EXPECT_EQ(limpa->Cabecalho("access-control-allow-origin"), kErp);
    EXPECT_EQ(Limpezas, std::vector<int>{1});
    // The pipelined GET must see the snapshot that the clear published ("N1520", passed_zero
    // false), which proves it was answered only after the clear's effects.
    const auto depois = cliente.Resposta();
    ASSERT_TRUE(depois);
    EXPECT_TRUE(depois->Corpo.contains("\"reply\":\"N1520\"")) << depois->Corpo.constData();
    EXPECT_TRUE(depois->Corpo.contains("\"passed_zero\":false"));
}

TEST_F(TRotasWebTest, ConnectionCloseIsHonoured)
{
    TClienteHttp cliente(FPorta);
    // The reply must echo the close, and the server must then drop the connection within 5 s.
    const auto r = cliente.Pede("GET", "/v1/scales", "Connection: close\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Cabecalho("connection"), "close");
    EXPECT_TRUE(cliente.FechadaPeloServidor(5000));
}

TEST_F(TRotasWebTest, StreamSendsASnapshotThenChangesAndAnAgeThatStaysTrue)
{
    QWebSocket ws(QString::fromLatin1(kErp));
    QList<QByteArray> mensagens;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { mensagens << m.toLatin1(); });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPorta)));
    // A new subscriber first gets one message per scale: scale 1's, then scale 2's.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 2; }));
    EXPECT_TRUE(mensagens[0].startsWith("{\"scale\":1,")) << mensagens[0].constData();
    EXPECT_TRUE(mensagens[1].startsWith("{\"scale\":2,"));

    // Scale 1's data keeps flowing with nothing new: its JSON comes again so the age stays
    // true, but at most once a second; scale 2 receives nothing and is not repeated.
    QElapsedTimer relogio;
    relogio.start();
    qint64 recepcao = 0;
    // For 2.5 s, the same reply is published every 50 ms with only UltimaRecepcao advancing, so
    // any message that follows is an age refresh and not a change.
    while (relogio.elapsed() < 2500) {
        TRetratoWeb mesma = Retrato("S1520");
        mesma.Balancas[0].UltimaRecepcao = ++recepcao;
        FCanal->Publica(mesma);
        RunEventsFor(50);
    }
    RunEventsFor(100);
    const qint64 passou = relogio.elapsed();
    const auto refrescos = mensagens.size() - 2;
    EXPECT_GE(refrescos, 1);
    // Refreshes are limited by elapsed time: with the one-second period the comment above gives,
    // 2600 ms elapsed allows at most 2600 / 1000 + 1 = 3 of them.
    EXPECT_LE(refrescos, passou / TRotasWeb::kRefrescoMs + 1) << passou << " ms";
    // Every refresh is scale 1's and carries its age.
    for (qsizetype i = 2; i < mensagens.size(); ++i)
        EXPECT_TRUE(mensagens[i].startsWith("{\"scale\":1,") && mensagens[i].contains("\"age_ms\":"))
            << mensagens[i].constData();

    // A new reply goes at once.
    const auto antes = mensagens.size();
    // A different reply is sent at once rather than waiting for the refresh period.
    FCanal->Publica(Retrato("S2000"));
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == antes + 1; }));
    EXPECT_TRUE(mensagens.last().contains("\"reply\":\"S2000\",\"weight\":2000")) << mensagens.last().constData();
    // Waits a little longer to show that no scale-2 message follows, since scale 2 did not change.
    RunEventsFor(200);
    EXPECT_EQ(mensagens.size(), antes + 1) << "scale 2 did not change";
}

TEST_F(TRotasWebTest, StreamHandshakeChecksTheOrigin)
{
    struct TCaso {
        const char* Origem;
        bool Aceita;
    } casos[] = {{"", true}, {"https://erp.example.com", true}, {"https://evil.example.net", false}, {"null", false}};
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Origem);
        TClienteHttp cliente(FPorta);
        // An empty Origem case sends no Origin line at all.
        const QByteArray origem = *c.Origem ? "Origin: " + QByteArray(c.Origem) + "\r\n" : QByteArray();
        const auto r = cliente.Pede("GET", "/v1/stream",
                                    origem + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Aceita ? 101 : 403);
    }
    // Any other path never upgrades.
    TClienteHttp cliente(FPorta);
    // /v1/scales answers a plain GET with 200, yet with upgrade headers it gets 404.
    const auto r = cliente.Pede("GET", "/v1/scales", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 404);
}

TEST_F(TRotasWebTest, OwnPageIsAllowedByAddressNotByAnyName)
{
    const struct {
        QByteArray Host;
        bool Permitida;
    } casos[] = {{"127.0.0.1:8080", true}, {"localhost:8080", true}, {"rebound.example.com:8080", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Host.constData());
        TClienteHttp cliente(FPorta);
        // No Content-Length, so the request ends with kJson's line and the blank line, with an
        // empty body.
        cliente.Envia("POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: " + c.Host + "\r\nOrigin: http://" + c.Host +
                      "\r\n" + kJson + "\r\n");
        const auto r = cliente.Resposta();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Permitida ? 204 : 403);
    }
}

TEST_F(TRotasWebTest, RequestsPastTheLimitAreAnsweredAtOnce)
{
    const struct {
        const char* Nome;
        QByteArray Bytes;
        int Status;
    } casos[] = {
        {"headers past 64 KB", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n", 431},
        {"a body past 64 KB", "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nOrigin: " + kErp + "\r\n" +
                                  kJson + "Content-Length: 200000\r\n\r\n" + QByteArray(200000, ' '), 413},
    };
    // Read before the cases so that only their two closes are counted.
    const quint64 antes = FechosWeb(TMotivoFecho::RequestTooLarge);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        TClienteHttp cliente(FPorta);
        QElapsedTimer relogio;
        relogio.start();
        cliente.Envia(c.Bytes);
        const auto r = cliente.Resposta(false, 5000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        EXPECT_EQ(r->Cabecalho("connection"), "close");
        EXPECT_TRUE(cliente.FechadaPeloServidor(5000));
        // Answered before kPrazoMs, so the size check ended the request and not the deadline.
        EXPECT_LT(relogio.elapsed(), TEscutaWeb::kPrazoMs) << "not the deadline's doing";
    }
    EXPECT_TRUE(Limpezas.empty());
    // Both connections must be released before the close count is checked.
    EXPECT_TRUE(WaitUntil([&] { return FServidor->Conexoes() == 0; }));
    EXPECT_EQ(FechosWeb(TMotivoFecho::RequestTooLarge), antes + 2);
}

TEST_F(TRotasWebTest, LateRequestsAndHandshakesAreClosed)
{
    const quint64 antes = FechosWeb(TMotivoFecho::Deadline);
    // A slow sender: half a request line, then nothing.
    TClienteHttp lento(FPorta);
    // Half a request line is sent and nothing more, so only the deadline can end it.
    lento.Envia("GET /v1/sca");
    // An upgrade with bare LF line ends, which Qt's WebSocket side never completes.
    TClienteHttp upgrade(FPorta);
    upgrade.Envia("GET /v1/stream HTTP/1.1\nHost: x\nUpgrade: websocket\nConnection: Upgrade\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\nSec-WebSocket-Version: 13\n\n");
    QElapsedTimer relogio;
    relogio.start();
    // Allows up to 10 s past the deadline before counting this as a failure.
    EXPECT_TRUE(lento.FechadaPeloServidor(TEscutaWeb::kPrazoMs + 10000));
    // Closed no earlier than about the deadline, so it was the deadline and not some other check.
    EXPECT_GE(relogio.elapsed(), TEscutaWeb::kPrazoMs - 1000);
    EXPECT_TRUE(upgrade.FechadaPeloServidor(10000));
    EXPECT_TRUE(WaitUntil([&] { return FServidor->Conexoes() == 0; }));
    // The slow sender and the stalled upgrade each count as one Deadline close.
    EXPECT_EQ(FechosWeb(TMotivoFecho::Deadline), antes + 2);
}

// Whatever was pipelined behind a request whose framing is refused, or one that asked for the
// close, is never handled: here a clear, which must not run.
TEST_F(TRotasWebTest, NothingAfterAClosingReplyIsHandled)
{
    // A complete clear request with a two-byte "{}" body; if it ever ran, Limpezas would stop
    // being empty.
    const QByteArray limpa = "POST /v1/scales/1/clear-passed-zero HTTP/1.1\r\nHost: x\r\nOrigin: " + kErp + "\r\n" +
                             kJson + "Content-Length: 2\r\n\r\n{}";
    // The clear preceded by a Content-Length that covers it exactly, so the clear's bytes sit
    // where either reading of an ambiguous framing could take them as a body or as a second
    // request.
    const QByteArray comCorpo = "Content-Length: " + QByteArray::number(limpa.size()) + "\r\n\r\n" + limpa;
    QByteArray muitos;
    // 101 fields, one more than the 100-field limit the case name states.
    for (int i = 0; i < 101; ++i)
        muitos += "X-Campo-" + QByteArray::number(i) + ": v\r\n";
    const struct {
        const char* Nome;
        QByteArray Bytes;
        int Status;  // the first reply's; 0: 400, or 200 where Qt reads the headers after all
    } casos[] = {
        {"length and chunked", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + comCorpo, 400},
        {"two lengths", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n" + comCorpo, 400},
        {"over 100 header fields", "GET /v1/scales HTTP/1.1\r\nHost: x\r\n" + muitos + comCorpo, 0},
        {"a field over 8 KB", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(9000, 'a') + "\r\n" + comCorpo, 0},
        {"a malformed name", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n" + comCorpo, 0},
        {"no Host", "GET /v1/scales HTTP/1.1\r\n\r\n" + limpa, 400},
        {"asked to close", "GET /v1/scales HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + limpa, 200},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        const quint64 antes = FechosWeb(TMotivoFecho::BadFraming);
        TClienteHttp cliente(FPorta);
        cliente.Envia(c.Bytes);
        const auto r = cliente.Resposta(false, 5000);
        ASSERT_TRUE(r);
        // A BadFraming close is counted only when the reply was 400; a 200 adds nothing.
        EXPECT_EQ(FechosWeb(TMotivoFecho::BadFraming), antes + (r->Status == 400 ? 1 : 0));
        if (c.Status != 0) {
            EXPECT_EQ(r->Status, c.Status);
        } else {
            EXPECT_TRUE(r->Status == 400 || r->Status == 200) << r->Status;
        }
        // Nothing that followed the first request is answered within 300 ms.
        EXPECT_FALSE(cliente.Resposta(false, 300).has_value()) << "a second reply";
        // A 400 or a requested close must also drop the connection.
        if (r->Status == 400 || c.Bytes.contains("Connection: close")) {
            EXPECT_TRUE(cliente.FechadaPeloServidor(5000));
        }
        // Gives any wrongly queued clear a chance to run before Limpezas is checked.
        RunEventsFor(50);
        EXPECT_TRUE(Limpezas.empty());
    }
}

TEST_F(TRotasWebTest, RefusedOriginIsToldWhyAndLoggedOnce)
{
    const QByteArray outra = "https://evil.example.net";
    TClienteHttp cliente(FPorta);
    // The same refused origin is sent twice; each 403 body names the origin and the OrigensHttp
    // setting that governs it.
    for (int i = 0; i < 2; ++i) {
        const auto r = cliente.Pede("POST", "/v1/scales/1/clear-passed-zero", "Origin: " + outra + "\r\n" + kJson);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, 403);
        EXPECT_TRUE(r->Corpo.contains("\"origin\":\"" + outra + '"')) << r->Corpo.constData();
        EXPECT_TRUE(r->Corpo.contains("OrigensHttp"));
    }
    // A preflight from an unlisted address also gets 403.
    const auto r = cliente.Pede("OPTIONS", "/v1/scales/1/clear-passed-zero",
                                "Origin: http://127.0.0.9:8000\r\nAccess-Control-Request-Method: POST\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 403);
    // Three refusals from two distinct origins give exactly two entries, one per origin.
    ASSERT_TRUE(WaitUntil([&] { return Recusadas.size() == 2; }));
    // Lets any late duplicate arrive before the exact comparison.
    RunEventsFor(100);
    EXPECT_EQ(Recusadas, (std::vector<QString>{QString::fromLatin1(outra), QStringLiteral("http://127.0.0.9:8000")}));
}

TEST_F(TRotasWebTest, ClearWithTheZeroRuleOffIsAConflict)
{
    // Set before the request so the clear meets the zero rule switched off.
    RegraZero = false;
    TClienteHttp cliente(FPorta);
    // The fourth argument is the body, here "{}".
    const auto r = cliente.Pede("POST", "/v1/scales/2/clear-passed-zero", kJson, "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 409);
    EXPECT_EQ(r->Corpo, "{\"error\":\"zero_rule_off\"}");
    EXPECT_EQ(r->Cabecalho("content-type"), "application/json");
}

TEST_F(TRotasWebTest, GarbageGetsACloseOrA4xx)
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
    // All garbage is sent before any reply is read, so these connections are open at the same
    // time.
    std::vector<std::unique_ptr<TClienteHttp>> clientes;
    for (const auto& c : casos) {
        clientes.push_back(std::make_unique<TClienteHttp>(FPorta));
        clientes.back()->Envia(c.Bytes);
    }
    for (std::size_t i = 0; i < clientes.size(); ++i) {
        SCOPED_TRACE(casos[i].Nome);
        // Some inputs get only a close; a reply, if one comes, must be 4xx or worse, and the
        // deadline plus 5 s bounds the wait.
        const auto r = clientes[i]->Resposta(false, TEscutaWeb::kPrazoMs + 5000);
        if (r) {
            EXPECT_GE(r->Status, 400);
        }
        EXPECT_TRUE(clientes[i]->FechadaPeloServidor(TEscutaWeb::kPrazoMs + 5000));
    }
    EXPECT_TRUE(Limpezas.empty());
    // The server still answers normally after all of this.
    TClienteHttp depois(FPorta);
    const auto r = depois.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
}

TEST_F(TRotasWebTest, ConnectionsPerAddressAreCapped)
{
    std::vector<std::unique_ptr<TClienteHttp>> clientes;
    // Fills the per-address cap from 127.0.0.2.
    for (int i = 0; i < TEscutaWeb::kMaxPorPar; ++i)
        clientes.push_back(std::make_unique<TClienteHttp>(FPorta, "127.0.0.2"));
    // Waits until the server has accepted every one of them.
    ASSERT_TRUE(WaitUntil([&] { return FServidor->Conexoes() == TEscutaWeb::kMaxPorPar; }));
    // One more is told to come back later, not reset.
    const quint64 antes = FechosWeb(TMotivoFecho::PerPeerCap);
    TClienteHttp demais(FPorta, "127.0.0.2");
    demais.Envia("GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto recusa = demais.Resposta(false, 5000);
    ASSERT_TRUE(recusa);
    // The connection over the cap is read, answered 503 with Retry-After, then closed, and the
    // count stays at the cap.
    EXPECT_EQ(recusa->Status, 503);
    EXPECT_FALSE(recusa->Cabecalho("retry-after").isEmpty());
    EXPECT_TRUE(demais.FechadaPeloServidor(5000));
    EXPECT_EQ(FServidor->Conexoes(), TEscutaWeb::kMaxPorPar);
    EXPECT_EQ(FechosWeb(TMotivoFecho::PerPeerCap), antes + 1);
    // The others from that address, and another address, are still served.
    const auto r = clientes.front()->Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
    TClienteHttp outro(FPorta);
    const auto r2 = outro.Pede("GET", "/v1/scales/1");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->Status, 200);
}

TEST_F(TRotasWebTest, SubscriberThatDoesNotReadIsClosed)
{
    const quint64 antes = FechosWeb(TMotivoFecho::SlowReader);
    // This client never reads past the handshake, so the server's outgoing buffer for it only
    // grows.
    TLoopbackClient surdo(FPorta, 4096);
    surdo.Send("GET /v1/stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Reads just the status-line prefix to confirm the upgrade.
    ASSERT_TRUE(surdo.Read(12).startsWith("HTTP/1.1 101"));
    ASSERT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 1; }));
    // Every snapshot a change: far more than 1 MB for a subscriber that never reads.
    for (int i = 0; i < 200000 && FServidor->Assinantes() == 1; ++i) {
        FServidor->Aplica(Retrato("S" + QByteArray::number(100000 + i)));
        if (i % 1000 == 0)
            QCoreApplication::processEvents();  // where a closed subscriber is let go
    }
    EXPECT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 0; }));
    // The drop is counted once, as SlowReader.
    EXPECT_EQ(FechosWeb(TMotivoFecho::SlowReader), antes + 1);
}

// The same endpoints over https and wss with the test CA's certificate; what is not TLS on
// that port, and a TLS hello on the plain port, get a close.
TEST_F(TRotasWebTest, TlsServesTheSameEndpoints)
{
    const QString tls = QStringLiteral(SERVIDOR_SOURCE_DIR "/tests/web/tls/");
    TConfiguracaoGeral geral;
    geral.PortaHttp = QStringLiteral("1");
    // Certificate and key from the test tree; they are trusted through the test CA in ca.pem.
    geral.CertificadoHttp = tls + "estacao.pem";
    geral.ChaveHttp = tls + "estacao.key";

    // The plain port first: a ClientHello is garbage to it.
    QSslSocket olaSemTls;
    olaSemTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    olaSemTls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(FPorta));
    EXPECT_TRUE(WaitUntil([&] { return olaSemTls.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(olaSemTls.isEncrypted());

    // Reopens the server with the TLS configuration.
    Abre(TConfiguracaoWeb::De(geral, QString()));
    QSslConfiguration confianca = QSslConfiguration::defaultConfiguration();
    // Trusts only the test CA, so the handshake succeeds only with the station's test certificate.
    confianca.setCaCertificates(QSslCertificate::fromPath(tls + "ca.pem"));
    QSslSocket https;
    https.setSslConfiguration(confianca);
    https.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(FPorta));
    ASSERT_TRUE(WaitUntil([&] { return https.isEncrypted(); })) << https.errorString().toStdString();
    https.write("GET /v1/scales/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray resposta;
    // Collects the reply until the server closes the socket, as asked for by Connection: close.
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
    // The wss stream sends the same initial two snapshots.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 2; }));

    // Plain HTTP on the TLS port is no ClientHello.
    TClienteHttp semTls(FPorta);
    semTls.Envia("GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Plain HTTP on the TLS port gets no reply, only a close.
    EXPECT_FALSE(semTls.Resposta(false, 2000).has_value());
    EXPECT_TRUE(semTls.FechadaPeloServidor(5000));
}

}  // namespace
