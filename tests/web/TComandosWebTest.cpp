/*
 * Checks the scale command endpoints over HTTP. The fixture's channel gets an OnComando handler
 * that records each call and answers at once with Resposta or, with Adia set, keeps the completion
 * in Adiados for the test to call later. The tests map each answer to its status and JSON word,
 * and show that the origin, content type, body, key, scale and method guards refuse before the
 * handler runs. They also show that a deferred answer holds later replies on the same connection
 * but not on others, and how an Idempotency-Key replays, rejects reuse or joins an answer in
 * flight. A last test runs TLadoWeb's own threads.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <vector>

#include "platform/TMainThreadExecutor.h"
#include "support/Wait.h"
#include "web/RotasWebFixture.h"

namespace {

// kDeErp matches the one origin the fixture allows; kDeOutra matches none.
const QByteArray kDeErp = "Origin: " + kErp + "\r\n";
const QByteArray kDeOutra = "Origin: https://evil.example.net\r\n";

// The web endpoints with a command handler that the test answers: at once with a word, or
// later, when the test says so.
class TComandosWebTest : public TRotasWebTest {
protected:
    // One call the handler received: which scale and which command, for the tests to compare.
    struct TChamada {
        int Balanca;
        TComandoEscala Comando;
    };

    void SetUp() override
    {
        TRotasWebTest::SetUp();
        // Each call is recorded before it is answered, so Chamadas also counts the deferred ones.
        FCanal->OnComando = [this](int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim) {
            Chamadas.push_back({balanca, comando});
            if (Adia)
                Adiados.push_back(std::move(fim));
            else
                fim(Resposta);
        };
    }

    // Every command is posted as JSON, since other content types are refused before the handler.
    static std::optional<TRespostaHttp> Comanda(TClienteHttp& cliente, const QByteArray& caminho,
                                                const QByteArray& cabecalhos = {}, const QByteArray& corpo = {})
    {
        return cliente.Pede("POST", caminho, kJson + cabecalhos, corpo);
    }

    std::vector<TChamada> Chamadas;
    // The answer given at once while Adia is false; tests change it between requests.
    TRespostaComando Resposta = TRespostaComando::Ok;
    bool Adia = false;
    // Completions held while Adia is true; calling one sends that command's reply.
    std::vector<std::function<void(TRespostaComando)>> Adiados;
};

TEST_F(TComandosWebTest, EachCommandAndAnswerHasItsStatusAndWord)
{
    const struct {
        QByteArray Caminho;
        int Balanca;
        TComandoEscala Comando;
        TRespostaComando Resposta;
        int Status;
        QByteArray Corpo;
    } casos[] = {
        {"/v1/scales/1/zero", 1, TComandoEscala::Zero, TRespostaComando::Ok, 200, R"({"result":"ok"})"},
        {"/v1/scales/2/tare", 2, TComandoEscala::Tara, TRespostaComando::Ok, 200, R"({"result":"ok"})"},
        {"/v1/scales/1/clear-tare", 1, TComandoEscala::LimpaTara, TRespostaComando::Ok, 200, R"({"result":"ok"})"},
        {"/v1/scales/2/zero", 2, TComandoEscala::Zero, TRespostaComando::None, 404, R"({"error":"none"})"},
        {"/v1/scales/1/tare", 1, TComandoEscala::Tara, TRespostaComando::Busy, 409, R"({"error":"busy"})"},
        {"/v1/scales/1/zero", 1, TComandoEscala::Zero, TRespostaComando::Refused, 409, R"({"error":"refused"})"},
        {"/v1/scales/1/clear-tare", 1, TComandoEscala::LimpaTara, TRespostaComando::Unsupported, 409,
         R"({"error":"unsupported"})"},
        {"/v1/scales/1/tare", 1, TComandoEscala::Tara, TRespostaComando::Down, 503, R"({"error":"down"})"},
        {"/v1/scales/1/tare", 1, TComandoEscala::Tara, TRespostaComando::Timeout, 504, R"({"error":"timeout"})"},
    };
    // One connection serves all cases, so each reply must also leave the connection usable for the
    // next request.
    TClienteHttp cliente(FPorta);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caminho.constData());
        SCOPED_TRACE(TextoRespostaComando(c.Resposta));
        // Cleared per case so that exactly one handler call is seen for each request.
        Chamadas.clear();
        Resposta = c.Resposta;
        const auto r = Comanda(cliente, c.Caminho, kDeErp);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        EXPECT_EQ(r->Corpo, c.Corpo);
        EXPECT_EQ(r->Cabecalho("content-type"), "application/json");
        // A request from the allowed origin gets that same origin echoed back for the browser.
        EXPECT_EQ(r->Cabecalho("access-control-allow-origin"), kErp);
        ASSERT_EQ(Chamadas.size(), 1u);
        EXPECT_EQ(Chamadas[0].Balanca, c.Balanca);
        EXPECT_EQ(Chamadas[0].Comando, c.Comando);
    }
}

TEST_F(TComandosWebTest, GuardsRefuseBeforeTheScaleIsAsked)
{
    // Each case fails one guard: the wrong origin (403), a non-JSON type (415), a body that is not
    // an object or a key with a space (400), scale 3 of two (404), GET on a command (405), and
    // preflights, refused (403) or allowed (204).
    const struct {
        const char* Nome;
        QByteArray Metodo;
        QByteArray Caminho;
        QByteArray Cabecalhos;
        QByteArray Corpo;
        int Status;
    } casos[] = {
        {"another page", "POST", "/v1/scales/1/tare", kDeOutra + kJson, {}, 403},
        {"as text", "POST", "/v1/scales/1/tare", kDeErp + "Content-Type: text/plain\r\n", {}, 415},
        {"a form, as a page could post without asking", "POST", "/v1/scales/1/zero",
         "Content-Type: application/x-www-form-urlencoded\r\n", "a=1", 415},
        {"a body that is no object", "POST", "/v1/scales/1/zero", kJson, "[1]", 400},
        {"a bad key", "POST", "/v1/scales/1/zero", kJson + "Idempotency-Key: a b\r\n", {}, 400},
        {"no scale 3", "POST", "/v1/scales/3/zero", kJson, {}, 404},
        {"GET", "GET", "/v1/scales/1/tare", {}, {}, 405},
        {"preflight from another page", "OPTIONS", "/v1/scales/1/clear-tare",
         kDeOutra + "Access-Control-Request-Method: POST\r\n", {}, 403},
        {"preflight from the ERP", "OPTIONS", "/v1/scales/1/clear-tare",
         kDeErp + "Access-Control-Request-Method: POST\r\n", {}, 204},
    };
    TClienteHttp cliente(FPorta);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        const auto r = cliente.Pede(c.Metodo, c.Caminho, c.Cabecalhos, c.Corpo);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status) << r->Corpo.constData();
    }
    // Checked once after all cases: no guard may let a request reach the handler first.
    EXPECT_TRUE(Chamadas.empty()) << "no refused request reached the scale";
    // An empty object is a body like no body.
    const auto vazio = Comanda(cliente, "/v1/scales/1/zero", {}, "{}");
    ASSERT_TRUE(vazio);
    EXPECT_EQ(vazio->Status, 200);
}

TEST_F(TComandosWebTest, ALateAnswerIsWaitedForAndKeepsTheConnectionsOrder)
{
    // The handler keeps the completion, so the tare stays unanswered until the test calls it.
    Adia = true;
    TClienteHttp cliente(FPorta);
    // Sent together: the GET is answered only after the tare.
    cliente.Envia("POST /v1/scales/1/tare HTTP/1.1\r\nHost: x\r\n" + kJson +
                  "Content-Length: 0\r\n\r\nGET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Adiados.size() == 1; }));
    // Within 300 ms no reply comes, not even the GET's, since replies keep the order of the
    // requests.
    EXPECT_FALSE(cliente.Resposta(false, 300)) << "nothing before the scale answered";
    // Other connections are not held up meanwhile.
    TClienteHttp outro(FPorta);
    const auto livre = outro.Pede("GET", "/v1/scales/2");
    ASSERT_TRUE(livre);
    EXPECT_EQ(livre->Status, 200);

    // The first call answers the tare; the second finds it already answered and sends nothing
    // more.
    Adiados[0](TRespostaComando::Timeout);
    Adiados[0](TRespostaComando::Ok);  // a second answer is ignored
    const auto tara = cliente.Resposta();
    ASSERT_TRUE(tara);
    EXPECT_EQ(tara->Status, 504);
    EXPECT_EQ(tara->Corpo, R"({"error":"timeout"})");
    const auto depois = cliente.Resposta();
    ASSERT_TRUE(depois);
    EXPECT_TRUE(depois->Corpo.startsWith("{\"scale\":1,"));
    // Exactly two replies came on the connection, one per request.
    EXPECT_FALSE(cliente.Resposta(false, 300)) << "one reply per request";
}

TEST_F(TComandosWebTest, AnIdempotencyKeyTaresOnce)
{
    TClienteHttp cliente(FPorta);
    const QByteArray chave = "Idempotency-Key: tare-4711\r\n";
    // The second request with the same key replays the stored 200 without calling the handler.
    for (int i = 0; i < 2; ++i) {
        const auto r = Comanda(cliente, "/v1/scales/1/tare", chave);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, 200);
        EXPECT_EQ(r->Corpo, R"({"result":"ok"})");
    }
    EXPECT_EQ(Chamadas.size(), 1u) << "the retry did not tare again";

    // The key belongs to that tare: not to a zero, another scale or a registration.
    for (const QByteArray caminho : {"/v1/scales/1/zero", "/v1/scales/2/tare", "/v1/scales/1/weighings"}) {
        const auto r = Comanda(cliente, caminho, chave);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, 422) << caminho.constData();
        EXPECT_EQ(r->Corpo, R"({"error":"idempotency_key_reused"})");
    }
    EXPECT_EQ(Chamadas.size(), 1u);

    // A refusal is not remembered: the retry asks the scale again.
    Resposta = TRespostaComando::Busy;
    const QByteArray outra = "Idempotency-Key: zero-1\r\n";
    EXPECT_EQ(Comanda(cliente, "/v1/scales/1/zero", outra)->Status, 409);
    Resposta = TRespostaComando::Ok;
    EXPECT_EQ(Comanda(cliente, "/v1/scales/1/zero", outra)->Status, 200);
    EXPECT_EQ(Chamadas.size(), 3u);

    // A retry while the first is under way waits for its answer instead of asking again.
    Adia = true;
    const QByteArray terceira = "Idempotency-Key: clear-1\r\n";
    TClienteHttp primeiro(FPorta);
    TClienteHttp segundo(FPorta);
    primeiro.Envia("POST /v1/scales/2/clear-tare HTTP/1.1\r\nHost: x\r\n" + kJson + terceira + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Adiados.size() == 1; }));
    segundo.Envia("POST /v1/scales/2/clear-tare HTTP/1.1\r\nHost: x\r\n" + kJson + terceira + "\r\n");
    // The second request waits for the first answer instead of reaching the handler again.
    EXPECT_FALSE(segundo.Resposta(false, 300));
    Adiados[0](TRespostaComando::Ok);
    for (TClienteHttp* c : {&primeiro, &segundo}) {
        const auto r = c->Resposta();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, 200);
        EXPECT_EQ(r->Corpo, R"({"result":"ok"})");
    }
    // Only one new call, for the first request, makes four in all.
    EXPECT_EQ(Chamadas.size(), 4u);
}

// The real threads: the web side on its own, the command on this (main) thread, answered
// later from the event loop as the scale's confirmation would be.
TEST(TLadoWebComandosTest, CommandsCrossTheThreads)
{
    int chamadas = 0;
    TLadoWeb lado;
    // The handler must run on the main thread; its answer comes 20 ms later from a timer, as a
    // scale's confirmation would.
    lado.SetOnComando([&](int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim) {
        ++chamadas;
        EXPECT_TRUE(TMainThreadExecutor::Instance().IsMainThread());
        // Only a zero on scale 1 succeeds; a tare on scale 2 is refused, giving 409 and "refused".
        const TRespostaComando r = balanca == 1 && comando == TComandoEscala::Zero ? TRespostaComando::Ok
                                                                                     : TRespostaComando::Refused;
        QTimer::singleShot(20, [fim, r] { fim(r); });
    });
    // Started with an empty configuration and snapshot; the port comes from Porta once it is
    // listening.
    lado.Inicia(TConfiguracaoWeb{}, TRetratoWeb{});
    TClienteHttp cliente(lado.Porta());
    for (int i = 0; i < 10; ++i) {
        // Pede pumps the main loop while it waits, which lets the handler run and its timer fire
        // on this thread.
        const auto zero = cliente.Pede("POST", "/v1/scales/1/zero", kJson);
        ASSERT_TRUE(zero);
        EXPECT_EQ(zero->Status, 200);
        const auto tara = cliente.Pede("POST", "/v1/scales/2/tare", kJson);
        ASSERT_TRUE(tara);
        EXPECT_EQ(tara->Status, 409);
        EXPECT_EQ(tara->Corpo, R"({"error":"refused"})");
    }
    // Ten rounds of two commands each make 20 calls, every one reaching the handler.
    EXPECT_EQ(chamadas, 20);
    // Stops the web side before lado goes out of scope.
    lado.Para();
}

}  // namespace
