/*
 * Checks how a scale read with a telegram format shows up on the web side: in the per-scale JSON,
 * the HTTP scale list, the WebSocket stream and the metrics text. ComFormato builds a TPesoEstavel
 * for a format, feeds it the telegrams, and copies what it read into scale 1 of a snapshot from
 * the fixture's Retrato. Each test then either renders that snapshot directly through Json or
 * TMetricas::Texto, or publishes it through FCanal to the running server and reads it back. Scale
 * 2 never gets a format, so it is the control that shows format members and flag metrics appear
 * only where a format was read.
 */
#include <gtest/gtest.h>

#include <QWebSocket>

#include "scale/TPesoEstavel.h"
#include "support/Wait.h"
#include "web/RotasWebFixture.h"
#include "web/TMetricas.h"

namespace {

// A scale read by a real extractor with a format, fed its telegrams directly.
class TFormatoWebTest : public TRotasWebTest {
protected:
    // Builds a snapshot whose scale 1 carries what the extractor for formato read from the given
    // telegrams. An empty telegram string leaves the extractor with a format but nothing read,
    // which the last metrics check uses.
    TRetratoWeb ComFormato(const QByteArray& telegramas, const QString& formato = QStringLiteral("sics"))
    {
        TPesoEstavel peso(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
        peso.DefineFormato(formato);
        peso.LeTelegramas(telegramas);
        // The reply "S1520" is what every expected JSON below carries in "reply", together with
        // weight 1520.
        TRetratoWeb r = Retrato("S1520");
        // Only scale 1 gets the format; scale 2 keeps none, and the tests check that none of it
        // leaks into its JSON or metrics.
        r.Balancas[0].DefineFormato(peso);
        return r;
    }
};

TEST_F(TFormatoWebTest, ScaleJsonCarriesTheLatestTelegramsFlags)
{
    // These members are printed for scale 1 whatever the format. Each case appends the rest, so
    // the whole-string comparison also pins the member order.
    const QByteArray comum = "{\"scale\":1,\"in_use\":true,\"configured\":true,\"reply\":\"S1520\",\"weight\":1520,"
                             "\"passed_zero\":true,\"zero_rule\":true,\"status\":\"OK\",\"age_ms\":null";
    const struct {
        const char* Formato;
        QByteArray Telegramas;
        QByteArray Resto;  // what follows the members every scale has
    } casos[] = {
        {"sics", "",
         R"(,"format":"sics","flags":null,"unit":null,"decimals":null,"tare":null})"},
        {"sics", "S S      1.520 kg\r\n",
         R"(,"format":"sics","flags":{"stable":true,"motion":false,"busy":false,"overload":false,"underload":false,)"
         R"("net":false,"negative":false,"unit_changed":false},"unit":"kg","decimals":3,"tare":null})"},
        // The latest telegram counts, not the stable one.
        {"sics", "S S      1.520 kg\r\nS D     -0.020 kg\r\n",
         R"(,"format":"sics","flags":{"stable":false,"motion":true,"busy":false,"overload":false,"underload":false,)"
         R"("net":false,"negative":true,"unit_changed":false},"unit":"kg","decimals":3,"tare":null})"},
        // No weight: nothing said of the unit.
        {"sics", "S S      1.520 kg\r\nS +\r\n",
         R"(,"format":"sics","flags":{"stable":false,"motion":false,"busy":false,"overload":true,"underload":false,)"
         R"("net":false,"negative":false,"unit_changed":false},"unit":null,"decimals":null,"tare":null})"},
        {"stgs", "ST,NT,+0000.500kg\r\n",
         R"(,"format":"stgs","flags":{"stable":true,"motion":false,"busy":false,"overload":false,"underload":false,)"
         R"("net":true,"negative":false,"unit_changed":false},"unit":"kg","decimals":3,"tare":null})"},
        // 1.520 kg, then 1520 g: stored nothing, and says why.
        {"sics", "S S      1.520 kg\r\nS S       1520 g\r\n",
         R"(,"format":"sics","flags":{"stable":true,"motion":false,"busy":false,"overload":false,"underload":false,)"
         R"("net":false,"negative":false,"unit_changed":true},"unit":"g","decimals":0,"tare":null})"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Telegramas.constData());
        const TRetratoWeb r = ComFormato(c.Telegramas, QLatin1String(c.Formato));
        // Json(0, 0) renders index 0, which is scale 1. Exact byte equality fails the case on any
        // added, dropped or reordered member.
        EXPECT_EQ(r.Json(0, 0), comum + c.Resto);
        // Scale 2 has no format: nothing new.
        EXPECT_FALSE(r.Json(1, 0).contains("format"));
    }

    // Served as it is made.
    FCanal->Publica(ComFormato("S D     -0.020 kg\r\n"));
    // Publishing reaches the server asynchronously, so the GET is retried until the served body
    // shows the latest telegram's flags (motion true, from the "S D" telegram).
    TClienteHttp cliente(FPorta);
    ASSERT_TRUE(WaitUntil([&] {
        const auto r = cliente.Pede("GET", "/v1/scales");
        return r && r->Corpo.contains(R"("format":"sics","flags":{"stable":false,"motion":true,)");
    }));
}

TEST_F(TFormatoWebTest, TheStreamTellsAChangeOfFlagsAlone)
{
    // Wait until HTTP serves the format before opening the stream, so the stream's first messages
    // already hold the flags.
    FCanal->Publica(ComFormato("S S      1.520 kg\r\n"));
    TClienteHttp cliente(FPorta);
    ASSERT_TRUE(WaitUntil([&] { return cliente.Pede("GET", "/v1/scales/1")->Corpo.contains("format"); }));
    QWebSocket ws;
    QList<QByteArray> mensagens;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { mensagens << m.toLatin1(); });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream").arg(FPorta)));
    // The plain stream opens with two messages, and the first holds the scale flags read from the
    // stable telegram.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 2; }));
    EXPECT_TRUE(mensagens[0].contains(R"("stable":true,"motion":false)")) << mensagens[0].constData();

    // The same reply, weight and state; only the scale's word changed.
    FCanal->Publica(ComFormato("S S      1.520 kg\r\nS D      1.540 kg\r\n"));
    // A third message must come even though reply, weight and state are unchanged; it carries the
    // new flags with the same reply.
    ASSERT_TRUE(WaitUntil([&] { return mensagens.size() == 3; }));
    EXPECT_TRUE(mensagens[2].contains(R"("stable":false,"motion":true)")) << mensagens[2].constData();
    EXPECT_TRUE(mensagens[2].contains(R"("reply":"S1520")"));
    // Nothing new, nothing sent.
    FCanal->Publica(ComFormato("S S      1.520 kg\r\nS D      1.540 kg\r\n"));
    // Give the server time to send anything it would; an identical snapshot must not produce a
    // fourth message.
    RunEventsFor(200);
    EXPECT_EQ(mensagens.size(), 3);
}

TEST_F(TFormatoWebTest, MetricsHaveAFlagPerFormatScaleAndCommandsByAnswer)
{
    // The latest telegram here reads in motion and negative, so scale 1's stable flag prints 0 and
    // motion and negative print 1.
    TRetratoWeb r = ComFormato("S S      1.520 kg\r\nS D     -0.020 kg\r\n");
    // Command counters are indexed by TRespostaComando. Scale 1 gets 4 Ok and scale 2 gets 2
    // Timeout; every other result stays at zero.
    r.Balancas[0].Comandos[std::size_t(TRespostaComando::Ok)] = 4;
    r.Balancas[1].Comandos[std::size_t(TRespostaComando::Timeout)] = 2;
    const QByteArray texto = TMetricas::Texto(r, 0, 0, 0);
    for (const char* linha : {
             "# TYPE servidor_serial_scale_flag gauge\n",
             "servidor_serial_scale_flag{scale=\"1\",flag=\"stable\"} 0\n",
             "servidor_serial_scale_flag{scale=\"1\",flag=\"motion\"} 1\n",
             "servidor_serial_scale_flag{scale=\"1\",flag=\"overload\"} 0\n",
             "servidor_serial_scale_flag{scale=\"1\",flag=\"negative\"} 1\n",
             "servidor_serial_scale_flag{scale=\"1\",flag=\"unit_changed\"} 0\n",
             "# TYPE servidor_serial_scale_commands_total counter\n",
             "servidor_serial_scale_commands_total{scale=\"1\",result=\"ok\"} 4\n",
             "servidor_serial_scale_commands_total{scale=\"1\",result=\"busy\"} 0\n",
             "servidor_serial_scale_commands_total{scale=\"2\",result=\"timeout\"} 2\n",
         })
        EXPECT_TRUE(texto.contains(linha)) << linha;
    // Eight flag lines, one for each member of the JSON flags object, all of them for scale 1.
    EXPECT_EQ(texto.count("servidor_serial_scale_flag{"), 8) << "scale 2 has no format";
    // Zero counts are printed too (busy 0 above), so every result appears for both scales; 14 is
    // the total across them.
    EXPECT_EQ(texto.count("servidor_serial_scale_commands_total{"), 14);

    // No format anywhere, or none read yet: no flag family at all.
    EXPECT_FALSE(TMetricas::Texto(Retrato("S1520"), 0, 0, 0).contains("servidor_serial_scale_flag"));
    // A format is set but no telegram has been read yet, and that also prints no flag family.
    EXPECT_FALSE(TMetricas::Texto(ComFormato(""), 0, 0, 0).contains("servidor_serial_scale_flag"));
}

}  // namespace
