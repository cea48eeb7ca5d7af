/*
 * Exercises the weighing endpoints of the web side against a real journal: registering by POST,
 * idempotency keys that give a retry the first outcome, reading records back as a list, a single
 * record or CSV, the stream's weighings message, and the journal metrics. The fixture points the
 * web configuration at a temporary folder and installs an OnRegistra handler on FCanal. The
 * handler records each call, then either holds the completion, refuses with Recusa, or commits
 * through Grava into a TDiarioPesagens opened on that same folder, so the HTTP reads see exactly
 * what Grava wrote. Tests steer the handler by setting Adia or Recusa before a request. The last
 * test repeats registration and reads across TLadoWeb's real threads.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <optional>

#include "config/TConfiguracaoGeral.h"
#include "journal/DiarioFixture.h"
#include "journal/TLeitorDiario.h"
#include "platform/TMainThreadExecutor.h"
#include "support/Wait.h"
#include "web/RotasWebFixture.h"
#include "web/TMetricas.h"
#include "web/TextoRegistro.h"

namespace {

// Header line sending the allowed page origin kErp; answers to it must echo kErp in
// access-control-allow-origin.
const QByteArray kDeErp = "Origin: " + kErp + "\r\n";

// The web endpoints with a program folder of their own, where a real journal is written, and
// a registration that the test answers: at once with a refusal, or with a record committed
// to that journal, or later, when the test says so.
class TPesagensWebTest : public TRotasWebTest {
protected:
    // One OnRegistra call as the server made it: the scale number, whom it named as the requester,
    // and the reference from the body.
    struct TChamada {
        int Balanca;
        QString Quem;
        QString Referencia;
    };

    // Opens the web side on this test's folder, so the read endpoints look at the journal Grava
    // writes. The handler's branch order makes Adia win over Recusa, and Recusa win over
    // committing.
    void SetUp() override
    {
        TConfiguracaoWeb c;
        c.Pasta = FPasta.path();
        Abre(c);
        FCanal->OnRegistra = [this](int balanca, const QString& quem, const QString& referencia,
                                    TRegistrador::TFim fim) {
            // Each call is recorded before anything else, so the tests count refused and held
            // registrations as well as committed ones.
            Chamadas.push_back({balanca, quem, referencia});
            if (Adia) {
                // The completion is kept unanswered until a test calls it. This is how the
                // idempotency test holds a registration in flight.
                Adiados.push_back(std::move(fim));
                return;
            }
            // Recusa is an optional, so any value it holds, TRecusaRegistro::None included,
            // becomes a refusal; only reset() makes the handler commit again.
            if (Recusa) {
                TResultadoRegistro r;
                r.Recusa = Recusa;
                fim(r);
                return;
            }
            fim(Grava(balanca, quem, referencia));
        };
    }

    // A weighing committed to the journal, as the registration would commit it.
    TResultadoRegistro Grava(int balanca = 1, const QString& quem = QStringLiteral("tcp 127.0.0.1:1"),
                             const QString& referencia = {}, std::int64_t tempoMs = 0, const std::string& peso = "1520")
    {
        // The journal is opened here only on first use, so a test that never commits never opens
        // it.
        if (!FDiario)
            FDiario.emplace(FPasta.path());
        TRegistroPesagem r = DiarioFixture::Pesagem(peso, tempoMs, balanca);
        r.Quem = quem.toStdString();
        r.Referencia = referencia.toStdString();
        // A failed write fails the test but still returns a result built from whatever Registro
        // the outcome holds.
        const TDesfechoDiario d = FDiario->Registra(r);
        EXPECT_TRUE(d.Gravado) << d.Erro.toStdString();
        TResultadoRegistro resultado;
        resultado.Registro = d.Registro;
        return resultado;
    }

    // POSTs to the scale's weighings route, always sending the JSON content type ahead of any
    // extra headers.
    std::optional<TRespostaHttp> Registra(TClienteHttp& cliente, int balanca, const QByteArray& cabecalhos = {},
                                          const QByteArray& corpo = {})
    {
        return cliente.Pede("POST", "/v1/scales/" + QByteArray::number(balanca) + "/weighings", kJson + cabecalhos,
                            corpo);
    }

    // For text that does not parse, these give an empty object or array instead of failing, and
    // the field checks after them then fail on their own.
    static QJsonObject Objeto(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }
    static QJsonArray Lista(const QByteArray& json) { return QJsonDocument::fromJson(json).array(); }

    QTemporaryDir FPasta;
    std::optional<TDiarioPesagens> FDiario;
    std::vector<TChamada> Chamadas;
    // While set, every registration is refused with this reason.
    std::optional<TRecusaRegistro> Recusa;
    bool Adia = false;
    // Completions held while Adia is true, in call order.
    std::vector<TRegistrador::TFim> Adiados;
};

TEST_F(TPesagensWebTest, RegistrationAnswersEveryRefusalWithItsStatus)
{
    // None maps to 404; Down, Silent, Stale and Journal map to 503; every other reason maps to
    // 409.
    const struct {
        TRecusaRegistro Recusa;
        int Status;
    } casos[] = {
        {TRecusaRegistro::None, 404},   {TRecusaRegistro::Down, 503},  {TRecusaRegistro::Silent, 503},
        {TRecusaRegistro::Stale, 503},  {TRecusaRegistro::Journal, 503}, {TRecusaRegistro::Motion, 409},
        {TRecusaRegistro::Empty, 409},  {TRecusaRegistro::Repeat, 409},  {TRecusaRegistro::Overload, 409},
        {TRecusaRegistro::Underload, 409}, {TRecusaRegistro::Negative, 409}, {TRecusaRegistro::Unit, 409},
    };
    TClienteHttp cliente(FPorta);
    for (const auto& c : casos) {
        SCOPED_TRACE(TextoRecusa(c.Recusa));
        Recusa = c.Recusa;
        // Sent for scale 2 with an Origin, so every refusal must also carry the CORS origin and no
        // Location.
        const auto r = Registra(cliente, 2, kDeErp);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        // The error body is TextoRecusa's text lowercased, so the name on the wire follows that
        // function.
        EXPECT_EQ(r->Corpo, "{\"error\":\"" + QByteArray(TextoRecusa(c.Recusa)).toLower() + "\"}");
        EXPECT_EQ(r->Cabecalho("access-control-allow-origin"), kErp);
        EXPECT_TRUE(r->Cabecalho("location").isEmpty());
    }
    // One handler call per case: each refusal comes from the handler, not from checks made before
    // it.
    EXPECT_EQ(Chamadas.size(), std::size(casos));
    EXPECT_FALSE(TLeitorDiario::Existe(FPasta.path())) << "no refusal writes anything";
}

TEST_F(TPesagensWebTest, RegistrationAnswersTheCommittedRecord)
{
    // From a page: who is its origin; and its reference goes with the record.
    TClienteHttp cliente(FPorta);
    const auto r = Registra(cliente, 1, kDeErp, "{\"reference\": \"Nota 42, cami\\u00f3n \\\"A\\\"\"}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Status, 201) << r->Corpo.constData();
    ASSERT_EQ(Chamadas.size(), 1u);
    EXPECT_EQ(Chamadas[0].Balanca, 1);
    // With an Origin header, Quem is "http " followed by that origin.
    EXPECT_EQ(Chamadas[0].Quem, "http " + QString::fromLatin1(kErp));
    EXPECT_EQ(Chamadas[0].Referencia, QStringLiteral("Nota 42, cami\u00f3n \"A\""));
    // Location names the journal number of the committed record; this is the first record, so 1.
    EXPECT_EQ(r->Cabecalho("location"), "/v1/weighings/1");
    // A cross-origin page can read Location only if it is listed in access-control-expose-headers.
    EXPECT_EQ(r->Cabecalho("access-control-expose-headers"), "Location");
    const QJsonObject j = Objeto(r->Corpo);
    EXPECT_EQ(j["id"].toInteger(), 1);
    EXPECT_EQ(j["kind"].toString(), "weighing");
    EXPECT_EQ(j["scale"].toInt(), 1);
    EXPECT_EQ(j["weight"].toInteger(), 1520);
    EXPECT_EQ(j["reference"].toString(), QStringLiteral("Nota 42, cami\u00f3n \"A\""));
    EXPECT_TRUE(j["valid"].toBool());

    // Without an Origin, who is the address; no body: no reference.
    const auto semOrigem = Registra(cliente, 2);
    ASSERT_TRUE(semOrigem);
    EXPECT_EQ(semOrigem->Status, 201);
    // Without an Origin, Quem is "http " followed by the peer address, with no port.
    EXPECT_EQ(Chamadas.back().Quem, "http 127.0.0.1");
    EXPECT_EQ(Chamadas.back().Referencia, QString());
    EXPECT_EQ(semOrigem->Cabecalho("location"), "/v1/weighings/2");
}

TEST_F(TPesagensWebTest, BadRegistrationsRegisterNothing)
{
    // A reference of 201 characters, one past the limit that the 200-character request below shows
    // is accepted.
    const QByteArray longa = "{\"reference\":\"" + QByteArray(201, 'x') + "\"}";
    // Each case is rejected before the handler is reached, with the status and error code given
    // here.
    const struct {
        const char* Nome;
        QByteArray Cabecalhos;
        QByteArray Corpo;
        int Status;
        QByteArray Erro;
    } casos[] = {
        {"not JSON", kJson, "reference=1", 400, "bad_body"},
        {"not an object", kJson, "[\"x\"]", 400, "bad_body"},
        {"a reference that is no text", kJson, "{\"reference\": 42}", 400, "bad_reference"},
        {"a reference of 201 characters", kJson, longa, 400, "reference_too_long"},
        {"a key of 101 characters", kJson + "Idempotency-Key: " + QByteArray(101, 'k') + "\r\n", {}, 400,
         "bad_idempotency_key"},
        {"a key with a blank", kJson + "Idempotency-Key: a b\r\n", {}, 400, "bad_idempotency_key"},
        {"not JSON by its type", "Content-Type: text/plain\r\n", "{}", 415, "json_only"},
        {"a page that is not allowed", kJson + "Origin: https://evil.example.net\r\n", "{}", 403,
         "origin_not_allowed"},
    };
    TClienteHttp cliente(FPorta);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        const auto r = cliente.Pede("POST", "/v1/scales/1/weighings", c.Cabecalhos, c.Corpo);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        EXPECT_EQ(Objeto(r->Corpo)["error"].toString(), QString::fromLatin1(c.Erro)) << r->Corpo.constData();
    }
    // The route takes only POST and OPTIONS, so a GET gets 405 and an Allow header that lists
    // both.
    const auto get = cliente.Pede("GET", "/v1/scales/1/weighings");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->Status, 405);
    EXPECT_EQ(get->Cabecalho("allow"), "POST, OPTIONS");
    // Let any stray registration reach the handler before checking that none did.
    RunEventsFor(50);
    EXPECT_TRUE(Chamadas.empty());

    // 200 characters is the most, and they are kept whole.
    const auto justa = Registra(cliente, 1, {}, "{\"reference\":\"" + QByteArray(200, 'y') + "\"}");
    ASSERT_TRUE(justa);
    EXPECT_EQ(justa->Status, 201);
    EXPECT_EQ(Objeto(justa->Corpo)["reference"].toString().size(), 200);
}

TEST_F(TPesagensWebTest, IdempotencyKeyRegistersOnce)
{
    // Hold the first registration open, so that the second request arrives while it is still in
    // flight.
    Adia = true;
    const QByteArray chave = "Idempotency-Key: pedido-0815\r\n";
    TClienteHttp primeiro(FPorta);
    TClienteHttp segundo(FPorta);
    // Raw requests are sent without waiting for an answer, so both can be outstanding at once.
    primeiro.Envia("POST /v1/scales/1/weighings HTTP/1.1\r\nHost: x\r\n" + kJson + chave + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Adiados.size() == 1; }));
    // A retry while the first is being registered waits for it: no second registration.
    segundo.Envia("POST /v1/scales/1/weighings HTTP/1.1\r\nHost: x\r\n" + kJson + chave + "\r\n");
    // The retry gets no answer during the short wait, because it is parked on the first request's
    // outcome.
    EXPECT_FALSE(segundo.Resposta(false, 300).has_value());
    EXPECT_EQ(Chamadas.size(), 1u);

    // Completing the held registration answers both requests: the first with 201, and the waiting
    // retry with 200, the same body and the same Location.
    Adiados.front()(Grava());
    const auto r1 = primeiro.Resposta();
    const auto r2 = segundo.Resposta();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->Status, 201);
    EXPECT_EQ(r2->Status, 200);
    EXPECT_EQ(r2->Corpo, r1->Corpo);
    EXPECT_EQ(r2->Cabecalho("location"), "/v1/weighings/1");

    // Later retries get the same record too; the same key for another scale is a mistake.
    const auto r3 = Registra(primeiro, 1, chave);
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->Status, 200);
    EXPECT_EQ(r3->Corpo, r1->Corpo);
    // The key is already bound to scale 1, so using it for scale 2 gets 422 without calling the
    // handler.
    const auto outra = Registra(primeiro, 2, chave);
    ASSERT_TRUE(outra);
    EXPECT_EQ(outra->Status, 422);
    EXPECT_EQ(Chamadas.size(), 1u);

    // A refusal is not remembered: the retry registers afresh.
    Adia = false;
    Recusa = TRecusaRegistro::Motion;
    const QByteArray nova = "Idempotency-Key: pedido-0816\r\n";
    const auto recusada = Registra(primeiro, 1, nova);
    ASSERT_TRUE(recusada);
    EXPECT_EQ(recusada->Status, 409);
    Recusa.reset();
    const auto depois = Registra(primeiro, 1, nova);
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->Status, 201);
    // The record made after the refusal is number 2, right after the one committed for the first
    // key.
    EXPECT_EQ(Objeto(depois->Corpo)["id"].toInteger(), 2);
    // Three handler calls: the held one, the refused one, and the retry that committed.
    EXPECT_EQ(Chamadas.size(), 3u);
}

TEST_F(TPesagensWebTest, IdempotencyKeysAreBoundedAndExpire)
{
    TChavesIdempotencia chaves;
    qint64 agora = 1000;
    // Ten more keys than the cap, all created and completed at the same time, so eviction can go
    // only by insertion order.
    for (std::size_t i = 0; i < TChavesIdempotencia::kMaximo + 10; ++i) {
        const QByteArray chave = QByteArray::number(qulonglong(i));
        chaves.Cria(chave, 1, {}, agora);
        // Conclui gives the key its outcome, a number and a body. A key that was only created
        // stays waiting, like "espera" below.
        chaves.Conclui(chave, qint64(i + 1), "{}");
    }
    // The map never grows past kMaximo, so the ten oldest keys were dropped.
    EXPECT_EQ(chaves.Tamanho(), TChavesIdempotencia::kMaximo);
    EXPECT_EQ(chaves.Busca("0", agora), nullptr) << "the oldest went first";
    ASSERT_NE(chaves.Busca("10009", agora), nullptr);
    // One waiting for its outcome stays, whatever its age; the rest go after a day.
    chaves.Cria("espera", 1, {}, agora);
    // Moving the clock forward by kValidadeMs makes every completed key too old.
    agora += TChavesIdempotencia::kValidadeMs;
    EXPECT_EQ(chaves.Busca("10009", agora), nullptr);
    // Creating a key drops the expired ones, leaving only the waiting "espera" and the new "nova".
    chaves.Cria("nova", 1, {}, agora);
    EXPECT_EQ(chaves.Tamanho(), 2u);
    EXPECT_NE(chaves.Busca("espera", agora), nullptr);
}

TEST_F(TPesagensWebTest, PreflightOfARegistration)
{
    TClienteHttp cliente(FPorta);
    // A browser preflight from the allowed origin, asking for POST with the two headers the
    // registration reads.
    const auto r = cliente.Pede("OPTIONS", "/v1/scales/1/weighings",
                                kDeErp + "Access-Control-Request-Method: POST\r\n"
                                         "Access-Control-Request-Headers: content-type, idempotency-key\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 204);
    EXPECT_EQ(r->Cabecalho("access-control-allow-origin"), kErp);
    EXPECT_EQ(r->Cabecalho("access-control-allow-methods"), "POST, OPTIONS");
    EXPECT_EQ(r->Cabecalho("access-control-allow-headers"), "Content-Type, Idempotency-Key");
}

TEST_F(TPesagensWebTest, NoJournalYetIsAnEmptyJournal)
{
    // A start's settings name the folder the journal is read from.
    TConfiguracaoGeral geral;
    geral.PortaHttp = QStringLiteral("8080");
    // De takes the folder given at start as the folder the journal is read from.
    EXPECT_EQ(TConfiguracaoWeb::De(geral, FPasta.path()).Pasta, FPasta.path());

    TClienteHttp cliente(FPorta);
    // With no journal yet, the list is empty, a single record is 404, and the CSV holds only its
    // header.
    const struct {
        QByteArray Caminho;
        int Status;
        QByteArray Corpo;
    } casos[] = {
        {"/v1/weighings", 200, "[]"},
        {"/v1/weighings/1", 404, "{\"error\":\"not_found\"}"},
        {"/v1/weighings.csv?from=2026-01-01&to=2026-12-31", 200, CsvCabecalho()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caminho.constData());
        const auto r = cliente.Pede("GET", c.Caminho);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        EXPECT_EQ(r->Corpo, c.Corpo);
    }
    // Once the file appears it is read.
    Grava();
    const auto r = cliente.Pede("GET", "/v1/weighings/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 200);
    EXPECT_EQ(Objeto(r->Corpo)["id"].toInteger(), 1);
}

TEST_F(TPesagensWebTest, RecordListAndCsvReadTheJournal)
{
    // 2026-12-12 23:59:59.999, 2026-12-13 00:00:00.000 and 18:33:00.123, 2026-12-14 00:00.
    const std::int64_t dia13 = 1797120000000;
    // One millisecond before the day, its first millisecond, a time within it, and exactly one day
    // later. The one-day CSV below must include the day's first millisecond and leave out the next
    // day's.
    const std::vector<std::int64_t> tempos{dia13 - 1, dia13, dia13 + 66780123, dia13 + 86400000};
    std::vector<TRegistroPesagem> registros;
    // i % 2 + 1 sends records 1 and 3 to scale 1 and records 2 and 4 to scale 2. Record 3 gets a
    // reference with a leading "=", quotes, a comma and a newline, and record 4 weighs "-0005".
    for (std::size_t i = 0; i < tempos.size(); ++i)
        registros.push_back(Grava(int(i % 2) + 1, QStringLiteral("http https://erp.example.com"),
                                  i == 2 ? QStringLiteral("=1+1, \"sim\"\nfim") : QString(), tempos[i],
                                  i == 3 ? "-0005" : "001520")
                                .Registro);
    TClienteHttp cliente(FPorta);

    const auto um = cliente.Pede("GET", "/v1/weighings/3");
    ASSERT_TRUE(um);
    ASSERT_EQ(um->Status, 200);
    EXPECT_EQ(um->Cabecalho("content-type"), "application/json");
    const QJsonObject j = Objeto(um->Corpo);
    EXPECT_EQ(j["time"].toString(), "2026-12-13T18:33:00.123Z");
    EXPECT_EQ(j["scale"].toInt(), 1);
    // weight must be a JSON number, not the journal's text "001520".
    EXPECT_TRUE(j["weight"].isDouble());
    EXPECT_EQ(j["weight"].toInt(), 1520);
    EXPECT_EQ(j["reply"].toString(), "E001520");
    EXPECT_EQ(j["who"].toString(), "http https://erp.example.com");
    EXPECT_EQ(j["hash"].toString(), registros[2].HashHex());
    // The signature is sent as base64, and decoded it equals the journal's raw signature bytes.
    EXPECT_EQ(QByteArray::fromBase64(j["signature"].toString().toLatin1()).toStdString(), registros[2].Assinatura);
    EXPECT_TRUE(j["valid"].toBool());
    const auto head = cliente.Pede("HEAD", "/v1/weighings/3");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Status, 200);
    // HEAD gives the content-length that the GET body has.
    EXPECT_EQ(head->Cabecalho("content-length").toInt(), um->Corpo.size());

    // after is exclusive and limit caps the page, so after=1&limit=2 gives records 2 and 3.
    const auto pagina = cliente.Pede("GET", "/v1/weighings?after=1&limit=2");
    ASSERT_TRUE(pagina);
    ASSERT_EQ(pagina->Status, 200);
    const QJsonArray lista = Lista(pagina->Corpo);
    ASSERT_EQ(lista.size(), 2);
    EXPECT_EQ(lista[0].toObject()["id"].toInteger(), 2);
    EXPECT_EQ(lista[1].toObject()["id"].toInteger(), 3);
    const auto todas = cliente.Pede("GET", "/v1/weighings");
    ASSERT_TRUE(todas);
    EXPECT_EQ(Lista(todas->Corpo).size(), 4);
    // Record 4's text "-0005" is served as -5.
    EXPECT_EQ(Lista(todas->Corpo)[3].toObject()["weight"].toInt(), -5);

    // Both days whole: the records of the 13th, UTC.
    const auto csv = cliente.Pede("GET", "/v1/weighings.csv?from=2026-12-13&to=2026-12-13");
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->Status, 200);
    EXPECT_EQ(csv->Cabecalho("content-type"), "text/csv; charset=utf-8; header=present");
    EXPECT_EQ(csv->Cabecalho("content-disposition"), "attachment; filename=\"weighings-2026-12-13-2026-12-13.csv\"");
    // Only records 2 and 3 fall on that day. The reference's leading "=" gets an apostrophe in
    // front, the field is quoted with its quotes doubled and its newline kept, empty fields stay
    // empty, and the hash is written in hex.
    EXPECT_EQ(csv->Corpo, CsvCabecalho() + "2,weighing,2026-12-13T00:00:00.000Z,2,1520,E001520,,"
                                           "http https://erp.example.com,," +
                              QByteArray::fromStdString(registros[1].Hash).toHex() +
                              ",true\r\n"
                              "3,weighing,2026-12-13T18:33:00.123Z,1,1520,E001520,\"'=1+1, \"\"sim\"\"\nfim\","
                              "http https://erp.example.com,," +
                              QByteArray::fromStdString(registros[2].Hash).toHex() + ",true\r\n");
    const auto tres = cliente.Pede("GET", "/v1/weighings.csv?from=2026-12-12&to=2026-12-14");
    ASSERT_TRUE(tres);
    EXPECT_EQ(tres->Corpo.count("\r\n"), 5) << "the header and four records; the reference's line end is inside quotes";
}

TEST_F(TPesagensWebTest, BadQueriesAreRefused)
{
    // One record exists, so /v1/weighings/2 is a missing record rather than a missing journal.
    Grava();
    const struct {
        QByteArray Caminho;
        int Status;
        QByteArray Erro;
    } casos[] = {
        {"/v1/weighings?limit=0", 400, "bad_limit"},
        {"/v1/weighings?limit=1001", 400, "bad_limit"},
        {"/v1/weighings?limit=", 400, "bad_limit"},
        {"/v1/weighings?after=-1", 400, "bad_after"},
        {"/v1/weighings?after=1e3", 400, "bad_after"},
        {"/v1/weighings?after=99999999999999999999", 400, "bad_after"},
        {"/v1/weighings.csv?from=2026-12-13", 400, "bad_to"},
        {"/v1/weighings.csv?to=2026-12-13", 400, "bad_from"},
        {"/v1/weighings.csv?from=2026-13-01&to=2026-12-13", 400, "bad_from"},
        {"/v1/weighings.csv?from=2026-2-1&to=2026-12-13", 400, "bad_from"},
        {"/v1/weighings.csv?from=2026-12-14&to=2026-12-13", 400, "bad_to"},
        {"/v1/weighings/0", 404, "not_found"},
        {"/v1/weighings/2", 404, "not_found"},
        {"/v1/weighings/abc", 404, "not_found"},
        {"/v1/weighings/1/", 404, "not_found"},
    };
    TClienteHttp cliente(FPorta);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caminho.constData());
        const auto r = cliente.Pede("GET", c.Caminho);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, c.Status);
        EXPECT_EQ(Objeto(r->Corpo)["error"].toString(), QString::fromLatin1(c.Erro));
    }
    // 1000 is the largest limit accepted; 1001 above is refused.
    const auto limite = cliente.Pede("GET", "/v1/weighings?limit=1000");
    ASSERT_TRUE(limite);
    EXPECT_EQ(limite->Status, 200);
}

TEST_F(TPesagensWebTest, ARecordEditedByHandIsNotValid)
{
    for (int i = 0; i < 3; ++i)
        Grava();
    // Close the test's journal before its file is edited directly.
    FDiario.reset();
    const std::string caminho = QFile::encodeName(FPasta.filePath("pesagens.db")).toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(caminho.c_str(), &db), SQLITE_OK);
    // Changes only record 2's weight in SQLite, leaving its stored hash and signature as they were
    // written.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE registros SET peso = '9999' WHERE numero = 2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // A page checks the last record's signature and follows the links back: the edited
    // record breaks them, so the one before it is checked on its own.
    TClienteHttp cliente(FPorta);
    const auto r = cliente.Pede("GET", "/v1/weighings");
    ASSERT_TRUE(r);
    const QJsonArray lista = Lista(r->Corpo);
    ASSERT_EQ(lista.size(), 3);
    EXPECT_TRUE(lista[0].toObject()["valid"].toBool());
    EXPECT_FALSE(lista[1].toObject()["valid"].toBool());
    // The edited weight is still served; it is only marked as not valid.
    EXPECT_EQ(lista[1].toObject()["weight"].toInt(), 9999);
    EXPECT_TRUE(lista[2].toObject()["valid"].toBool());
    const auto csv = cliente.Pede("GET", "/v1/weighings.csv?from=2000-01-01&to=2999-12-31");
    ASSERT_TRUE(csv);
    EXPECT_TRUE(csv->Corpo.contains("\r\n2,weighing,")) << csv->Corpo.constData();
    // Exactly one CSV row ends in false, the edited record's.
    EXPECT_EQ(csv->Corpo.count(",false\r\n"), 1);
}

TEST_F(TPesagensWebTest, CsvIsSentInPartsAsTheClientReads)
{
    // The journal fixture's folder is its own: its journal is moved into this test's.
    struct TMassa : DiarioFixture {
        // A gtest fixture can be instantiated outside TEST_F only if it has a TestBody; this one
        // does nothing.
        void TestBody() override {}
    } diario;
    // The returned hashes are in registration order, so back() is record 3000's, which is checked
    // at the end.
    const std::vector<std::string> hashes = diario.RegistraEmMassa(3000);
    // Moving the database and its key into this folder makes them the journal the web side reads.
    for (const char* nome : {"pesagens.db", "pesagens.key"})
        ASSERT_TRUE(QFile::rename(diario.Caminho(nome), FPasta.filePath(QString::fromLatin1(nome))));
    TClienteHttp cliente(FPorta);
    const auto r = cliente.Pede("GET", "/v1/weighings.csv?from=1970-01-01&to=2999-12-31");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Status, 200);
    EXPECT_EQ(r->Cabecalho("transfer-encoding"), "chunked");
    EXPECT_GT(r->Partes, 4) << "parts of at most 64 KB, then the last";
    const QList<QByteArray> linhas = r->Corpo.split('\n');
    // The header plus 3000 rows, and split leaves one empty piece after the final line end.
    ASSERT_EQ(linhas.size(), 3000 + 2);
    // In time order: the first record was made now, the others in 2023.
    EXPECT_TRUE(linhas[1].startsWith("2,weighing,2023-")) << linhas[1].constData();
    EXPECT_TRUE(linhas[2999].startsWith("3000,weighing,2023-"));
    // Record 1 comes last because its time is the newest.
    EXPECT_TRUE(linhas[3000].startsWith("1,weighing,"));
    // The connection goes on.
    const auto depois = cliente.Pede("GET", "/v1/weighings/3000");
    ASSERT_TRUE(depois);
    EXPECT_EQ(Objeto(depois->Corpo)["hash"].toString().toStdString(),
              QByteArray::fromStdString(hashes.back()).toHex().toStdString());
}

TEST_F(TPesagensWebTest, StreamCarriesTheNewestWeighingsToThoseWhoAsk)
{
    QWebSocket pagina, outro;
    QList<QByteArray> daPagina, doOutro;
    QObject::connect(&pagina, &QWebSocket::textMessageReceived, [&](const QString& m) { daPagina << m.toUtf8(); });
    QObject::connect(&outro, &QWebSocket::textMessageReceived, [&](const QString& m) { doOutro << m.toUtf8(); });
    // Only a stream opened with weighings=1 gets the weighings message; the other client is the
    // control.
    pagina.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream?weighings=1").arg(FPorta)));
    outro.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPorta)));
    // On opening, the asking page gets one message more than the other: an empty weighings list.
    ASSERT_TRUE(WaitUntil([&] { return daPagina.size() == 3 && doOutro.size() == 2; }));
    EXPECT_EQ(daPagina[2], "{\"weighings\":[]}");

    TRetratoWeb retrato = Retrato("S1520");
    // The snapshot's newest records are set by hand, and publishing the snapshot sends them only
    // to the client that asked.
    retrato.Diario.Ultimos = {Grava(2, {}, QStringLiteral("guia 7")).Registro, Grava().Registro};
    FCanal->Publica(retrato);
    ASSERT_TRUE(WaitUntil([&] { return daPagina.size() == 4; }));
    const QJsonArray lista = Objeto(daPagina[3])["weighings"].toArray();
    ASSERT_EQ(lista.size(), 2);
    EXPECT_EQ(lista[0].toObject()["reference"].toString(), "guia 7");
    EXPECT_TRUE(lista[0].toObject()["valid"].toBool());
    // The same records again are no news.
    FCanal->Publica(retrato);
    RunEventsFor(200);
    EXPECT_EQ(daPagina.size(), 4);
    // The other stream got nothing from either publish.
    EXPECT_EQ(doOutro.size(), 2);
}

TEST_F(TPesagensWebTest, MetricsTellTheJournalsState)
{
    TRetratoWeb r = Retrato("S1520");
    // A journal that cannot be written prints as 0 in journal_writable.
    r.Diario.Gravavel = false;
    r.Diario.UltimoNumero = 42;
    // Per-scale counts in scale order: 40 for scale 1 and 1 for scale 2.
    r.Diario.Pesagens = {40, 1};
    r.Diario.EventosConfiguracao = 3;
    const QByteArray texto = TMetricas::Texto(r, 0, 0, 0);
    for (const char* linha : {"servidor_serial_weighings_total{scale=\"1\"} 40\n",
                              "servidor_serial_weighings_total{scale=\"2\"} 1\n", "servidor_serial_journal_last_id 42\n",
                              "servidor_serial_journal_writable 0\n", "servidor_serial_settings_events_total 3\n",
                              "# TYPE servidor_serial_weighings_total counter\n"})
        EXPECT_TRUE(texto.contains(linha)) << linha;
}

// The real threads: the web side on its own, the registration on this (main) thread and
// answered later, the records read on the journal's reading thread.
TEST(TLadoWebPesagensTest, RegistrationsAndReadsCrossTheThreads)
{
    QTemporaryDir pasta;
    std::optional<TDiarioPesagens> diario;
    int chamadas = 0;
    TLadoWeb lado;
    // The handler must run on the main thread. It commits at once but answers only from a 5 ms
    // timer, so the web thread has to wait for a completion that arrives later.
    lado.SetOnRegistra([&](int balanca, const QString& quem, const QString&, TRegistrador::TFim fim) {
        ++chamadas;
        EXPECT_TRUE(TMainThreadExecutor::Instance().IsMainThread());
        if (!diario)
            diario.emplace(pasta.path());
        TRegistroPesagem r = DiarioFixture::Pesagem("1520", 0, balanca);
        r.Quem = quem.toStdString();
        TResultadoRegistro resultado;
        resultado.Registro = diario->Registra(r).Registro;
        QTimer::singleShot(5, [fim, resultado] { fim(resultado); });
    });
    TConfiguracaoWeb c;
    c.Pasta = pasta.path();
    lado.Inicia(c, TRetratoWeb{});
    TClienteHttp cliente(lado.Porta());
    for (int i = 0; i < 20; ++i) {
        // Every key twice: the second is a retry.
        const QByteArray chave = "Idempotency-Key: k" + QByteArray::number(i / 2) + "\r\n";
        const auto r = cliente.Pede("POST", "/v1/scales/1/weighings", kJson + chave);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, i % 2 ? 200 : 201);
        EXPECT_EQ(r->Cabecalho("location"), "/v1/weighings/" + QByteArray::number(i / 2 + 1));
    }
    // Ten handler calls for twenty requests, because every retry was answered from its key.
    EXPECT_EQ(chamadas, 10);
    const auto lista = cliente.Pede("GET", "/v1/weighings?limit=1000");
    ASSERT_TRUE(lista);
    const QJsonArray registros = QJsonDocument::fromJson(lista->Corpo).array();
    ASSERT_EQ(registros.size(), 10);
    for (const QJsonValue& v : registros)
        EXPECT_TRUE(v.toObject()["valid"].toBool());
    // Stops the web side while the journal and the counter captured by the handler are still
    // alive.
    lado.Para();
}

}  // namespace
