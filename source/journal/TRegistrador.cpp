/*
 * Registers stable weights and the journal's own events. Work built on the main thread is handed
 * to a TEscritorDiario, which runs it on the journal's thread against a TDiarioPesagens and passes
 * the resulting TDesfechoDiario to a completion callback that runs on the main thread. Each
 * completion captures FVivo and returns at once once the destructor has cleared it. Committed
 * records are folded by Conta into the counters, the deque of newest records and FOnRegistro.
 * Inicia posts the start's settings events before the journal check, and only the first call loads
 * the newest records and starts the daily purge.
 */
#include "journal/TRegistrador.h"

#include <QDateTime>
#include <QStringList>

#include "journal/TDiarioPesagens.h"
#include "journal/TEscritorDiario.h"
#include "journal/TLeitorDiario.h"
#include "platform/AnsiText.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/Warnings.h"
#include "scale/TLeSerial.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"

namespace {

// One day in milliseconds (86,400,000), the purge timer's interval.
constexpr int kDiaMs = 24 * 60 * 60 * 1000;
// How the station decides stability today: written into every weighing.
const char* const kEstabilidade = "station: four readings within the tolerance";
// A scale read by a format whose telegrams say stable themselves.
const char* const kEstabilidadeBalanca = "scale: its own word (stable, in range, not busy)";
// The settings key under which the retention is stored in scale 0's settings events.
const char* const kChaveRetencao = "RetencaoPesagens";

// The retention as a single key/value pair, e.g. 30 days gives {"RetencaoPesagens", "30"}; both
// its record and its hash are built from this.
std::vector<std::pair<std::string, std::string>> ValoresRetencao(int dias)
{
    return {{kChaveRetencao, std::to_string(dias)}};
}

}  // namespace

// A refusal becomes 'E' followed by its word. A record becomes, e.g., number 57 with weight
// "12.340" giving "R57 12.340 " plus the hash's first 12 hex digits.
QString TResultadoRegistro::RespostaBruta() const
{
    if (Recusa)
        return QLatin1Char('E') + QLatin1String(TextoRecusa(*Recusa));
    return QStringLiteral("R%1 %2 %3")
        .arg(Registro.Numero)
        .arg(QString::fromStdString(Registro.Peso), Registro.CodigoVerificacao());
}

TRegistrador::TRegistrador(QString pasta, TMainThreadExecutor& executor, TFontes fontes, std::string versaoPrograma)
    : FPasta(std::move(pasta)),
      FExecutor(executor),
      FFontes(std::move(fontes)),
      FVersao(std::move(versaoPrograma)),
      FEscritor(std::make_unique<TEscritorDiario>(FPasta, executor))
{
    // Fires every 24 hours, but only after the first Inicia starts it; constructing the object
    // starts nothing.
    FPurga.setInterval(kDiaMs);
    QObject::connect(&FPurga, &QTimer::timeout, [this] { Purga(); });
}

// FVivo is cleared before the writer stops, so any outcome delivered after this point returns
// without touching the destroyed object.
TRegistrador::~TRegistrador()
{
    *FVivo = false;
    FEscritor->Para();
}

// FUltimoNumero takes the maximum, so an outcome arriving late never lowers it. Weighings are
// counted only for scales 1 and 2. The deque keeps the newest kUltimos records, the newest at the
// front.
void TRegistrador::Conta(const TRegistroPesagem& registro)
{
    FUltimoNumero = std::max(FUltimoNumero, registro.Numero);
    if (registro.Tipo == TRegistroPesagem::TTipo::Pesagem && registro.Balanca >= 1 && registro.Balanca <= 2)
        ++FPesagens[std::size_t(registro.Balanca - 1)];
    if (registro.Tipo == TRegistroPesagem::TTipo::Configuracao)
        FEventosConfiguracao = std::max(FEventosConfiguracao, registro.ContadorEventos);
    FUltimos.push_front(registro);
    if (FUltimos.size() > std::size_t(kUltimos))
        FUltimos.pop_back();
    if (FOnRegistro)
        FOnRegistro(registro);
}

void TRegistrador::Registra(int balanca, const QString& quem, const QString& referencia, TFim fim)
{
    TResultadoRegistro resultado;
    TProtocoloCliente::TReserva reserva;
    const std::shared_ptr<TLeSerial> leitor = FFontes.Leitor(balanca);
    // A non-empty optional is a refusal: `fim` then runs synchronously and nothing is posted to
    // the journal.
    if (const auto recusa = TProtocoloCliente::ReservaRegistro(leitor, FFontes.EmUso(balanca), reserva)) {
        resultado.Recusa = recusa;
        fim(resultado);
        return;
    }
    TRegistroPesagem registro;
    registro.Tipo = TRegistroPesagem::TTipo::Pesagem;
    registro.Balanca = balanca;
    registro.Peso = reserva.PesoEstavel.toStdString();
    registro.Resposta = StringToAnsi(reserva.Resposta).toStdString();
    registro.RegraZero = leitor->FPesoEstavel->UtilizaPassaZero();
    registro.Leituras = TRegistroPesagem::EscapaLeituras(StringToAnsi(reserva.Leituras));
    const TImpressaoConfiguracao impressao = FFontes.Impressao(balanca);
    registro.Impressao = impressao.Hash();
    registro.VersaoPrograma = FVersao;
    registro.Quem = quem.toStdString();
    // The cut counts QString characters before the UTF-8 conversion, so the stored bytes can be
    // longer than kMaxReferencia.
    registro.Referencia = referencia.left(TRegistroPesagem::kMaxReferencia).toStdString();
    registro.Estabilidade = kEstabilidade;
    if (reserva.ComFormato) {
        // What the telegram that stored the weight said of it; a record without a format keeps
        // the first version's encoding.
        const TFormatoTelegrama::TLeitura& l = reserva.Leitura;
        registro.Versao = TRegistroPesagem::kVersaoFormato;
        registro.Liquido = l.Liquido;
        // An empty Tara means the telegram gave no tare; a tare of 150 is stored as "150".
        registro.Tara = l.TemTara ? std::to_string(l.Tara) : std::string();
        registro.Unidade = l.Unidade.toStdString();
        registro.Decimais = l.Decimais;
        registro.EstavelPelaBalanca = reserva.PalavraEstavel;
        if (reserva.PalavraEstavel)
            registro.Estabilidade = kEstabilidadeBalanca;
    }

    // On the journal's thread: the settings the weight was made with, when the journal does
    // not have them yet, then the weighing.
    auto faz = [registro = std::move(registro), balanca, versao = FVersao, valores = impressao.Valores(),
                hash = impressao.Hash()](TDiarioPesagens& diario) {
        // If the journal lacks these settings for this scale, a settings record is written first.
        // When that write fails, the weighing is not attempted and the failure is returned
        // instead.
        TDesfechoDiario antes = diario.RegistraConfiguracao(balanca, valores, hash, versao, {true, false, {}});
        if (!antes.Gravado)
            return antes;
        TDesfechoDiario desfecho = diario.Registra(registro);
        // A nonzero number means a settings record was written; it is passed along in Anteriores
        // so Conta counts it before the weighing.
        if (antes.Registro.Numero != 0)
            desfecho.Anteriores.push_back(std::move(antes.Registro));
        return desfecho;
    };
    // `reserva` is copied in so that a failed store can undo the reservation.
    auto aoFim = [this, vivo = FVivo, reserva, fim = std::move(fim)](const TDesfechoDiario& desfecho) {
        if (!*vivo)
            return;
        for (const TRegistroPesagem& anterior : desfecho.Anteriores)
            Conta(anterior);
        TResultadoRegistro r;
        // FGravavel follows every outcome, so a single failed store reports the journal as not
        // writable until the next success.
        FGravavel = desfecho.Gravado;
        if (desfecho.Gravado) {
            r.Registro = desfecho.Registro;
            Conta(r.Registro);
        } else {
            // Unless a PSL or another registration took the flag meanwhile.
            TProtocoloCliente::DesfazReserva(reserva);
            r.Recusa = TRecusaRegistro::Journal;
            r.Erro = desfecho.Erro;
        }
        fim(r);
    };
    // When the writer refuses the work, aoFim runs at once with an outcome that is not Gravado.
    // The reservation is then undone and `fim` still runs exactly once, with the Journal refusal.
    if (!FEscritor->SubmeteTrabalho(std::move(faz), aoFim)) {
        TDesfechoDiario parado;
        parado.Erro = QStringLiteral("Journal: the server is stopping");
        aoFim(parado);
    }
}

void TRegistrador::Inicia(int retencaoDias, std::function<void(const QString&)> aviso)
{
    FRetencao = retencaoDias;
    // One line per cause, however many steps it fails.
    auto ditos = std::make_shared<QStringList>();
    const TAviso avisa = [vivo = FVivo, aviso = std::move(aviso), ditos](const QString& erro) {
        if (*vivo && aviso && !ditos->contains(erro)) {
            ditos->append(erro);
            aviso(erro);
        }
    };
    RegistraEventosInicio(avisa);
    ConfereDiario(avisa);
    // A watchdog restart (every second while a scale is away) neither purges nor puts the
    // daily purge off.
    if (!FIniciado) {
        FIniciado = true;
        Purga();
        FPurga.start();
    }
}

void TRegistrador::RegistraEventosInicio(const TAviso& avisa)
{
    auto conta = [this, vivo = FVivo, avisa](const TDesfechoDiario& d) {
        if (!*vivo)
            return;
        if (d.Gravado && d.Registro.Numero != 0)
            Conta(d.Registro);
        else if (!d.Gravado)
            avisa(d.Erro);
    };
    // A station's events: each scale in use, then the retention (scale 0). A journal that
    // cannot take them is said once by the check, not once per event.
    auto evento = [this, conta](int balanca, std::vector<std::pair<std::string, std::string>> valores,
                                std::string hash, TDiarioPesagens::TOpcoesConfiguracao opcoes) {
        // Every start event is submitted with SoComDiario set, whatever options the caller passed.
        opcoes.SoComDiario = true;
        FEscritor->SubmeteTrabalho(
            [=, versao = FVersao](TDiarioPesagens& diario) {
                // When the journal reports an impediment, the event is skipped with a Gravado
                // outcome numbered 0. Conta then neither counts nor warns, and the fault is
                // reported once, by ConfereDiario.
                if (!diario.Impedimento().isEmpty())
                    return TDesfechoDiario{true, {}, {}, {}};
                return diario.RegistraConfiguracao(balanca, valores, hash, versao, opcoes);
            },
            conta);
    };
    for (int balanca = 1; balanca <= 2; ++balanca) {
        if (FFontes.EmUso(balanca) && FFontes.Leitor(balanca)) {
            const TImpressaoConfiguracao impressao = FFontes.Impressao(balanca);
            evento(balanca, impressao.Valores(), impressao.Hash(), {});
        }
    }
    // The retention is recorded from its first change away from keeping everything.
    const auto retencao = ValoresRetencao(FRetencao);
    // The hash is taken over the same pair the record stores; the first option is false when the
    // retention is 0.
    evento(0, retencao, TImpressaoConfiguracao::Hash(retencao), {FRetencao != 0, true, ValoresRetencao(0)});
}

void TRegistrador::ConfereDiario(const TAviso& avisa)
{
    FEscritor->SubmeteTrabalho(
        [pasta = FPasta, primeira = !FIniciado](TDiarioPesagens& diario) {
            TDesfechoDiario d;
            // Confere fills the record number and returns an error text; an empty text counts as a
            // passed check.
            d.Erro = diario.Confere(d.Registro.Numero);
            d.Gravado = d.Erro.isEmpty();
            // The newest records, so the page and the window show them from the start.
            if (primeira && d.Registro.Numero > 0) {
                // The reader is opened on the journal's thread. If it fails, the failure is only
                // logged, and the check's own result stands.
                try {
                    TLeitorDiario leitor(pasta);
                    d.Anteriores = leitor.Ultimos(kUltimos);
                    leitor.Eventos([&](const TRegistroPesagem& r) {
                        d.Registro.ContadorEventos = std::max(d.Registro.ContadorEventos, r.ContadorEventos);
                        return true;
                    });
                } catch (const Exception& e) {
                    Warn(QStringLiteral("TRegistrador"), QStringLiteral("Inicia"), e.Message());
                }
            }
            return d;
        },
        [this, vivo = FVivo, avisa](const TDesfechoDiario& d) {
            if (!*vivo)
                return;
            FGravavel = d.Gravado;
            FUltimoNumero = std::max(FUltimoNumero, d.Registro.Numero);
            // The deque is filled only while it is empty, so records Conta has already added are
            // not replaced by the loaded ones.
            if (FUltimos.empty())
                FUltimos.assign(d.Anteriores.begin(), d.Anteriores.end());
            FEventosConfiguracao = std::max(FEventosConfiguracao, d.Registro.ContadorEventos);
            if (!d.Gravado)
                avisa(d.Erro);
        });
}

// Sends the writer the retention, the current time and the program version; only a committed purge
// record with a nonzero number is counted.
void TRegistrador::Purga()
{
    auto vivo = FVivo;
    FEscritor->SubmetePurga(FRetencao, QDateTime::currentMSecsSinceEpoch(), FVersao, [this, vivo](const TDesfechoDiario& d) {
        if (*vivo && d.Gravado && d.Registro.Numero != 0)
            Conta(d.Registro);
    });
}
