#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <sys/socket.h>
#include <thread>

#include "platform/TStatusLog.h"
#include "scale/TConfiguracaoOrigemSocket.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"
#include "support/LoopbackListener.h"
#include "support/PolledScale.h"
#include "support/PrintQString.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/Wait.h"

void PrintTo(TRecusaRegistro recusa, std::ostream* os) { *os << TextoRecusa(recusa); }

namespace {

using Verdict = std::optional<TRecusaRegistro>;
constexpr int kPeriodo = 250;  // ms: wide enough that a slow (sanitized) run never misses two
constexpr int kPrazo = 20000;  // ms, for conditions that come within a few periods

// Readings as a scale sends them: digit runs apart.
QByteArray Leituras(std::initializer_list<const char*> runs)
{
    QByteArray text("x");
    for (const char* run : runs)
        text += QByteArray(run) + "x";
    return text;
}
QByteArray Estavel(const char* run) { return Leituras({run, run, run, run}); }
const QByteArray kMovendo = Leituras({"10000", "20000", "30000", "40000"});

// A scale that sends its current text every interval from a thread of its own, as a real one
// does whatever the reader is doing.
class TEmissor {
public:
    TEmissor(std::function<void(const QByteArray&)> escreve, int intervaloMs)
        : FEscreve(std::move(escreve)), FIntervalo(intervaloMs), FThread([this] { Laco(); })
    {
    }
    ~TEmissor()
    {
        FFim = true;
        FThread.join();
    }
    void Texto(QByteArray texto)
    {
        std::lock_guard lock(FLock);
        FTexto = std::move(texto);
    }

private:
    void Laco()
    {
        while (!FFim) {
            QByteArray texto;
            {
                std::lock_guard lock(FLock);
                texto = FTexto;
            }
            if (!texto.isEmpty())
                FEscreve(texto);
            std::this_thread::sleep_for(std::chrono::milliseconds(FIntervalo));
        }
    }
    std::function<void(const QByteArray&)> FEscreve;
    const int FIntervalo;
    std::mutex FLock;
    QByteArray FTexto;
    std::atomic<bool> FFim{false};
    std::thread FThread;
};

enum class Origem { SemLeitor, Nenhuma, Serial, Ethernet };

class RegistroTest : public ::testing::Test {
protected:
    RegistroTest() { Ui.Watch(Status); }
    ~RegistroTest() override
    {
        Emissor.reset();
        if (Balanca) {
            Balanca->DoTerminate();
            EXPECT_TRUE(WaitUntil([&] { return !Balanca->Iniciado() || Balanca->Finished(); }, 30000));
        }
    }

    // The scale's reader over a real pseudo-terminal or loopback connection, and a scale
    // sending at `intervaloMs` (not yet anything).
    void Monta(Origem origem, bool inicia = true, int intervaloMs = 30)
    {
        Peso = std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
        if (origem == Origem::SemLeitor)
            return;
        std::shared_ptr<TConfiguracaoSerial> serial;
        std::shared_ptr<TConfiguracaoOrigemSocket> socket;
        if (origem == Origem::Serial) {
            serial = std::make_shared<TConfiguracaoSerial>();
            serial->SetPort(Pty.DevicePath());
        }
        if (origem == Origem::Ethernet) {
            socket = std::make_shared<TConfiguracaoOrigemSocket>();
            socket->SetClientType(TClientType::ctBlocking);
            socket->SetHost(QStringLiteral("127.0.0.1"));
            socket->SetAddress(QStringLiteral("127.0.0.1"));
            socket->SetPort(Escuta.Port());
        }
        Balanca = TLeSerial::Create(serial, socket, Peso, kPeriodo, Status);
        if (!inicia)
            return;
        Balanca->Resume();
        if (origem == Origem::Serial) {
            Emissor = std::make_unique<TEmissor>([this](const QByteArray& t) { Pty.Write(t); }, intervaloMs);
        } else if (origem == Origem::Ethernet) {
            const int par = Escuta.Accept();
            // What a full buffer did not take goes first, so the stream never cuts a reading.
            Emissor = std::make_unique<TEmissor>(
                [par, resto = QByteArray()](const QByteArray& t) mutable {
                    if (resto.isEmpty())
                        resto = t;
                    const ssize_t n = ::send(par, resto.constData(), size_t(resto.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0)
                        resto.remove(0, n);
                },
                intervaloMs);
        }
        ASSERT_TRUE(WaitUntil([&] { return Balanca->PortaAberta(); }, kPrazo));
    }
    Verdict Verifica() const { return TProtocoloCliente::VerificaRegistro(Balanca, true); }
    // Polls until the verdict is `esperado`; then it must hold a few periods on.
    void EsperaVeredito(Verdict esperado)
    {
        EXPECT_TRUE(WaitUntil([&] { return Verifica() == esperado; }, kPrazo)) << "still " << ::testing::PrintToString(Verifica());
        RunEventsFor(3 * kPeriodo);
        EXPECT_EQ(Verifica(), esperado);
    }

    TRecordingUserInterface Ui;
    TStatusLog Status;
    TPseudoTerminal Pty;
    TListener Escuta;
    std::shared_ptr<TPesoEstavel> Peso;
    std::shared_ptr<TLeSerial> Balanca;
    std::unique_ptr<TEmissor> Emissor;
};

struct CasoRegistro {
    const char* nome;
    Origem origem;
    bool inicia;
    QByteArray antes;  // sent until its weight is confirmed; empty: no such phase
    QByteArray texto;  // what the scale sends then
    int intervaloMs;
    double tolerancia;
    bool passaZero;
    bool flagLimpo;
    Verdict esperado;
};

void PrintTo(const CasoRegistro& c, std::ostream* os) { *os << c.nome; }

class RegistroCasos : public RegistroTest, public ::testing::WithParamInterface<CasoRegistro> {};

// The refusals in the order they are checked: each case also meets every later condition
// where it can (no reading, no confirmed weight), so a check out of order shows.
TEST_P(RegistroCasos, RefusesInOrder)
{
    const CasoRegistro& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Monta(c.origem, c.inicia, c.intervaloMs));
    Peso->SetTolerancia(c.tolerancia);
    Peso->SetUtilizaPassaZero(c.passaZero);
    if (!c.antes.isEmpty()) {
        Emissor->Texto(c.antes);
        ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo)) << ::testing::PrintToString(Verifica());
    }
    if (c.flagLimpo)
        Peso->SetPassouZero(false);
    if (Emissor)
        Emissor->Texto(c.texto);
    EsperaVeredito(c.esperado);
    if (!c.antes.isEmpty()) {
        // The confirmed weight is kept while the load moves, but not offered.
        EXPECT_EQ(Peso->PesoEstavel(), QString::number(c.antes.mid(1, 5).toInt()));
    }
    EXPECT_TRUE(Ui.Entries.isEmpty()) << Ui.Entries.join('|').toStdString();
}

// A fast scale: far more than the reader takes in a receive each period.
const QByteArray kRajada = QByteArray("x001520").repeated(1000);

const CasoRegistro kCasosRegistro[] = {
    {"SemLeitor", Origem::SemLeitor, false, {}, {}, 30, 0, true, false, TRecusaRegistro::None},
    {"SemOrigem", Origem::Nenhuma, false, {}, {}, 30, 0, true, false, TRecusaRegistro::None},
    {"PortaFechada", Origem::Serial, false, {}, {}, 30, 0, true, false, TRecusaRegistro::Down},
    {"Calada", Origem::Ethernet, true, {}, {}, 30, 0, true, false, TRecusaRegistro::Silent},
    {"NuncaEstavel", Origem::Serial, true, {}, kMovendo, 30, 0, true, false, TRecusaRegistro::Motion},
    {"CargaQueSeMove", Origem::Serial, true, Estavel("01520"), kMovendo, 30, 0, true, false,
     TRecusaRegistro::Motion},
    {"ConfirmadaSerial", Origem::Serial, true, {}, Estavel("01520"), 30, 0, true, false, std::nullopt},
    {"ConfirmadaEthernet", Origem::Ethernet, true, {}, Estavel("01520"), 30, 0, true, false, std::nullopt},
    {"AtrasadaEthernet", Origem::Ethernet, true, {}, kRajada, 1, 0, true, false, TRecusaRegistro::Stale},
    {"Zero", Origem::Serial, true, {}, Estavel("00000"), 30, 0, true, false, TRecusaRegistro::Empty},
    {"NaTolerancia", Origem::Serial, true, {}, Estavel("00005"), 30, 5, true, false, TRecusaRegistro::Empty},
    // Cleared once 6 is confirmed: a silent serial poll reads the zero text, which sets the flag.
    {"AcimaDaTolerancia", Origem::Serial, true, Estavel("00006"), Estavel("00006"), 30, 5, true, true,
     TRecusaRegistro::Repeat},
    {"JaRegistrada", Origem::Serial, true, Estavel("01520"), Estavel("01520"), 30, 0, true, true,
     TRecusaRegistro::Repeat},
    {"RegraDesligada", Origem::Serial, true, Estavel("01520"), Estavel("01520"), 30, 0, false, true, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Registro, RegistroCasos, ::testing::ValuesIn(kCasosRegistro),
                         [](const auto& info) { return std::string(info.param.nome); });

// A scale outside CFGB's number has its reader all the same: refused as no scale, whatever
// it weighs, and nothing is reserved.
TEST_F(RegistroTest, AScaleNotInUseIsNone)
{
    ASSERT_NO_FATAL_FAILURE(Monta(Origem::Serial));
    Emissor->Texto(Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo));
    EXPECT_EQ(TProtocoloCliente::VerificaRegistro(Balanca, false), TRecusaRegistro::None);
    TProtocoloCliente::TReserva reserva;
    EXPECT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, false, reserva), TRecusaRegistro::None);
    EXPECT_TRUE(Peso->PassouZero());
}

// A scale that stops sending: the stable weight goes unconfirmed after two periods, well
// before the scale counts as silent; once silent, that is the refusal.
TEST_F(RegistroTest, AScaleThatStopsIsFirstUnconfirmedThenSilent)
{
    ASSERT_NO_FATAL_FAILURE(Monta(Origem::Ethernet));
    Emissor->Texto(Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo));
    Emissor->Texto({});
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == TRecusaRegistro::Motion; }, kPrazo));
    EXPECT_EQ(TProtocoloCliente::Estado(Balanca), TEstadoBalanca::Ok);
    EXPECT_EQ(Balanca->UltimasExtracoes().Guardou, true);  // unconfirmed by age alone
    ASSERT_TRUE(WaitUntil([&] { return TProtocoloCliente::Estado(Balanca) == TEstadoBalanca::Silent; }, 30000));
    EXPECT_EQ(Verifica(), TRecusaRegistro::Silent);
}

// A scale that answers only when asked is confirmed the same way: the reader extracts once a
// period whatever the requests do; unanswered, the weight goes unconfirmed.
TEST_F(RegistroTest, APolledScaleIsConfirmedWhileItAnswers)
{
    Peso = std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
    auto socket = std::make_shared<TConfiguracaoOrigemSocket>();
    socket->SetClientType(TClientType::ctBlocking);
    socket->SetHost(QStringLiteral("127.0.0.1"));
    socket->SetAddress(QStringLiteral("127.0.0.1"));
    socket->SetPort(Escuta.Port());
    Balanca = TLeSerial::Create(nullptr, socket, Peso, kPeriodo, Status);
    Balanca->SetComando("P\r\n", 50);
    Balanca->Resume();
    const int par = Escuta.Accept();
    TPolledScale escala("P\r\n", Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] {
        escala.Serve(par);
        return Verifica() == std::nullopt;
    }, kPrazo));
    EXPECT_EQ(Peso->PesoEstavel(), "1520");
    EXPECT_GT(escala.Requests, 0);
    // No more answers: the receive waits, no extraction comes.
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == TRecusaRegistro::Motion; }, kPrazo));
    EXPECT_EQ(TProtocoloCliente::Estado(Balanca), TEstadoBalanca::Ok);
}

// The age limit: two extraction periods (with the field's wait when TamanhoString is set)
// plus the slack, counted from the latest extraction's end.
TEST_F(RegistroTest, TheAgeLimitIsTwoExtractionPeriodsAndTheSlack)
{
    ASSERT_NO_FATAL_FAILURE(Monta(Origem::Serial));
    Emissor->Texto(Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo));
    const qint64 fim = Balanca->UltimasExtracoes().Fim;
    for (const int tamanho : {0, 6}) {
        SCOPED_TRACE(tamanho);
        Peso->SetTamanhoString(tamanho);
        const qint64 limite = fim + 2 * (kPeriodo + (tamanho ? TLeSerial::kLimiteEspera : 0)) + 100;
        EXPECT_EQ(TProtocoloCliente::VerificaRegistro(Balanca, true, limite), std::nullopt);
        EXPECT_EQ(TProtocoloCliente::VerificaRegistro(Balanca, true, limite + 1), TRecusaRegistro::Motion);
    }
}

TEST_F(RegistroTest, AReservationClearsTheFlagAndItsUndoSetsItBackUnlessClearedMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(Monta(Origem::Serial));
    Emissor->Texto(Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo));

    TProtocoloCliente::TReserva primeira;
    ASSERT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, true, primeira), std::nullopt);
    EXPECT_EQ(primeira.PesoEstavel, "1520");
    EXPECT_EQ(primeira.Resposta, "S1520");  // the reply at the check, before the clear
    EXPECT_EQ(TProtocoloCliente::RespostaPeso(Balanca), "N1520");
    // A second registration racing for the same load.
    TProtocoloCliente::TReserva segunda;
    EXPECT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, true, segunda), TRecusaRegistro::Repeat);
    EXPECT_EQ(segunda.Peso, nullptr);

    {
        SCOPED_TRACE("failed store, nothing meanwhile");
        EXPECT_TRUE(TProtocoloCliente::DesfazReserva(primeira));
        EXPECT_EQ(TProtocoloCliente::RespostaPeso(Balanca), "S1520");
        EXPECT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, true, segunda), std::nullopt);
    }
    {
        SCOPED_TRACE("failed store after a PSL");
        EXPECT_TRUE(TProtocoloCliente::LimpaPassouZero(Balanca));
        EXPECT_FALSE(TProtocoloCliente::DesfazReserva(segunda));
        EXPECT_EQ(TProtocoloCliente::RespostaPeso(Balanca), "N1520");
        EXPECT_EQ(Verifica(), TRecusaRegistro::Repeat);
    }
    {
        SCOPED_TRACE("failed store after the scale went to zero and a new load was registered");
        auto carga = [&](const char* run, const QString& peso) {
            Emissor->Texto(Estavel("00000"));
            EXPECT_TRUE(WaitUntil([&] { return Peso->PassouZero(); }, kPrazo));
            Emissor->Texto(Estavel(run));
            EXPECT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt && Peso->PesoEstavel() == peso; }, kPrazo));
            TProtocoloCliente::TReserva reserva;
            EXPECT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, true, reserva), std::nullopt);
            return reserva;
        };
        const TProtocoloCliente::TReserva antiga = carga("02750", "2750");
        const TProtocoloCliente::TReserva nova = carga("03000", "3000");
        EXPECT_FALSE(TProtocoloCliente::DesfazReserva(antiga));
        EXPECT_EQ(Verifica(), TRecusaRegistro::Repeat);
        // The later reservation's own undo still works.
        EXPECT_TRUE(TProtocoloCliente::DesfazReserva(nova));
        EXPECT_EQ(Verifica(), std::nullopt);
    }
}

TEST_F(RegistroTest, WithTheRuleOffAReservationClearsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Monta(Origem::Serial));
    Peso->SetUtilizaPassaZero(false);
    Emissor->Texto(Estavel("01520"));
    ASSERT_TRUE(WaitUntil([&] { return Verifica() == std::nullopt; }, kPrazo));
    for (int i = 0; i < 2; ++i) {
        TProtocoloCliente::TReserva reserva;
        ASSERT_EQ(TProtocoloCliente::ReservaRegistro(Balanca, true, reserva), std::nullopt);
        EXPECT_EQ(reserva.Peso, nullptr);
        EXPECT_FALSE(TProtocoloCliente::DesfazReserva(reserva));
        EXPECT_EQ(TProtocoloCliente::RespostaPeso(Balanca), "S1520");
    }
}

TEST(RecusaRegistro, WordsAreTheRawRepliesWithoutTheE)
{
    QStringList palavras;
    for (const TRecusaRegistro recusa : kRecusasRegistro)
        palavras << QLatin1String(TextoRecusa(recusa));
    EXPECT_EQ(palavras.join(' '), "NONE DOWN SILENT OVERLOAD UNDERLOAD MOTION NEGATIVE UNIT STALE EMPTY REPEAT JOURNAL");
}

}  // namespace

namespace {

// With a format the scale's latest telegram refuses first, in a fixed order of its words.
TEST(RecusaRegistro, TheLatestTelegramsWordsComeInTheirOrder)
{
    const QByteArray stx("\x02");
    const struct {
        const char* Formato;
        QByteArray Telegramas;
        Verdict Recusa;
    } casos[] = {
        {"sics", "S S      1.000 kg\r\n", std::nullopt},
        {"sics", "S S      1.000 kg\r\nS +\r\n", TRecusaRegistro::Overload},
        {"sics", "S -\r\n", TRecusaRegistro::Underload},
        {"sics", "S S      1.000 kg\r\nS D      1.000 kg\r\n", TRecusaRegistro::Motion},
        {"sics", "S I\r\n", TRecusaRegistro::Motion},
        {"sics", "S S     -0.120 kg\r\n", TRecusaRegistro::Negative},
        {"sics", "S S      1.000 kg\r\nS S       1000 g\r\n", TRecusaRegistro::Unit},
        // Out of range before motion, motion before the sign.
        {"toledo", stx + "\"<0001000000000\r", TRecusaRegistro::Overload},
        {"toledo", stx + "\":0001000000000\r", TRecusaRegistro::Motion},
        {"toledo", stx + "\"20001000000000\r", TRecusaRegistro::Negative},
        // A telegram that is not of the format leaves the latest one as it was.
        {"stgs", "ST,GS,+0001.000kg\r\ngarbage\r\n", std::nullopt},
        {"", "S +\r\n", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Telegramas.toStdString());
        TPesoEstavel peso(QStringLiteral("Bascula1"), false, QStringLiteral("\\d+"));
        peso.DefineFormato(QLatin1String(c.Formato));
        peso.LeTelegramas(c.Telegramas);
        EXPECT_EQ(TProtocoloCliente::RecusaDaLeitura(peso), c.Recusa);
    }
}

}  // namespace
