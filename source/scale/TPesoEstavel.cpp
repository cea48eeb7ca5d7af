#include "scale/TPesoEstavel.h"

#include <QVariant>
#include <cmath>
#include <limits>

#include "Log/TKrLogLevel.h"
#include "platform/AnsiText.h"
#include "platform/MonotonicClock.h"
#include "Log/TKrLogger.h"
#include "platform/Warnings.h"

namespace {

const QString kLogger = QStringLiteral("PESOCRU");
const QString kSource = QStringLiteral("TPesoEstavel.LimpaPeso");
const QString kSplitter = QStringLiteral("\\D+");

// A reading is a run of the digits 0 to 9; anything else (the empty field) is no number.
bool ReadNumber(const QString& text, double& value)
{
    if (text.isEmpty())
        return false;
    double v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Whole numbers are exact in a double far beyond 32 bits, so the range check is exact too.
bool ReadInt32(const QString& text, qint32& value)
{
    double v = 0;
    if (!ReadNumber(text, v) || v > std::numeric_limits<qint32>::max())
        return false;
    value = qint32(v);
    return true;
}

bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= u' ';
}

void LogRecord(const QString& method, const QString& message, const QString& parameter)
{
    TKrLogger::getLogger(kLogger)->log(TKrLogLevel::INFO, kSource, method, message,
                                       QVariant(parameter));
}

}  // namespace

TPesoEstavel::TPesoEstavel(const QString& Anome, bool utilizaPassaZero, const QString& vExpReg)
    : Fnome(Anome),
      FPeso(QStringLiteral("0")),
      FExpRegPeso(vExpReg),
      FTolerancia(0),
      FUtilizaPassaZero(utilizaPassaZero),
      FPassouZero(true)
{
    FRegExpr.SetModifierG(true);
    FDivisor.SetModifierG(true);
    FDivisor.SetExpression(kSplitter);
}

QString TPesoEstavel::GetPassouZero() const
{
    return FPassouZero ? QStringLiteral("S") : QStringLiteral("N");
}

void TPesoEstavel::SetPesoEstavel(const QString& value)
{
    if (value.isEmpty())
        return;
    FPeso = value;
    if (FOnNovoPeso)
        FOnNovoPeso(this);
}

QString TPesoEstavel::CampoPeso(const QString& piece) const
{
    // A 1-based field, cut like a copy that clamps a position before the start to 1.
    const qsizetype start = std::max<qsizetype>(FPosInicial, 1) - 1;
    QStringView field = start < piece.size() ? QStringView(piece).mid(start, TamanhoString())
                                             : QStringView();
    while (!field.isEmpty() && IsBlankOrControl(field.front()))
        field = field.mid(1);
    while (!field.isEmpty() && IsBlankOrControl(field.back()))
        field.chop(1);
    return field.toString();
}

void TPesoEstavel::LimpaPeso(const QString& APesoCru, bool marcaPassouZero)
{
    if (APesoCru.isEmpty())
        return;
    // The working lists are empty between calls, whichever way a call ends.
    struct Limpeza {
        TPesoEstavel* self;
        ~Limpeza()
        {
            self->FLeituraDividida.clear();
            self->FLeituraLimpa.clear();
        }
    } limpeza{this};

    LogRecord(QStringLiteral("Peso lido direto"), QStringLiteral("PesoCru"), APesoCru);

    FDivisor.Split(APesoCru, FLeituraDividida);
    FRegExpr.SetExpression(FExpRegPeso);
    FRegExpr.IniciaOrcamento(kEsforcoPorChamada);
    const bool campo = TamanhoString() > 0;
    QList<bool> casaram;
    for (const QString& piece : std::as_const(FLeituraDividida)) {
        const bool casou = FRegExpr.Exec(piece);
        if (FOnAnalise)
            casaram.append(casou);
        if (casou) {
            FLeituraLimpa.append(campo ? CampoPeso(piece) : piece);
        } else if (FRegExpr.LimiteAtingido() && !FLimiteAvisado) {
            // Once per extractor, i.e. per server start: the same expression would hit the
            // bound again at every poll.
            FLimiteAvisado = true;
            Warn(QStringLiteral("TPesoEstavel"), QStringLiteral("LimpaPeso"),
                 QStringLiteral("%1: the weight expression \"%2\" passed its bound of effort on "
                                "the reading \"%3\", which counts as not matching")
                     .arg(Fnome, FExpRegPeso, piece.left(40)));
        }
    }

    TKrLogger* logger = TKrLogger::getLogger(kLogger);
    if (logger->isLoggable(TKrLogLevel::INFO)) {
        QString leituras;
        for (const QString& leitura : std::as_const(FLeituraLimpa))
            leituras += leitura + QLatin1String("\r\n");
        LogRecord(QStringLiteral("PosRegex"), QStringLiteral("LeituraLimpa"), leituras);
    }

    if (FOnAnalise)
        FOnAnalise(TAnalise{APesoCru, FLeituraDividida, casaram, FLeituraLimpa});

    if (FLeituraLimpa.size() >= 3) {
        const quint64 antes = FPesosGuardados;
        ExaminaEstabilidade(marcaPassouZero);
        if (FPesosGuardados != antes)
            FCruGuardado = APesoCru;
    }
}

void TPesoEstavel::ExaminaEstabilidade(bool marcaPassouZero)
{
    int contador = 0;
    for (qsizetype j = 0; j + 1 < FLeituraLimpa.size(); ++j) {
        double a = 0, b = 0;
        // A pair that does not convert leaves the run as it was.
        if (!ReadNumber(FLeituraLimpa[j], a) || !ReadNumber(FLeituraLimpa[j + 1], b))
            continue;
        if (std::fabs(a - b) > FTolerancia)
            contador = 0;
        else
            ++contador;
        if (contador < 3)
            continue;
        // Stable: the FIRST reading of the call is the weight. Beyond 32 bits it cannot be
        // stored, and every later stable point fails the same way.
        qint32 peso = 0;
        if (!ReadInt32(FLeituraLimpa[0], peso))
            continue;
        // Counted first: the weight is stored even when the event raises.
        ++FPesosGuardados;
        SetPesoEstavel(QString::number(peso));
        if (FUtilizaPassaZero && marcaPassouZero && peso <= FTolerancia)
            FPassouZero = true;
        LogRecord(QStringLiteral("LeituraOK"), QStringLiteral("PesoEstavel"), FPeso);
        return;
    }
}

void TPesoEstavel::DefineFormato(const QString& nome, const QString& expressao)
{
    FFormatoPedido = !nome.trimmed().isEmpty();
    FNomeFormato = nome;
    FExpressaoFormato = expressao;
    FFormato.Define(nome, expressao);
}

void TPesoEstavel::HerdaReferencia(const TPesoEstavel& anterior)
{
    FTemReferencia = anterior.FTemReferencia;
    FUnidadeReferencia = anterior.FUnidadeReferencia;
    FDecimaisReferencia = anterior.FDecimaisReferencia;
}

bool TPesoEstavel::AceitaEstavel(const TFormatoTelegrama::TLeitura& l, bool marcaPassouZero)
{
    // 1.520 kg and 1520 g must never both become 1520.
    if (!FTemReferencia) {
        FTemReferencia = true;
        FUnidadeReferencia = l.Unidade;
        FDecimaisReferencia = l.Decimais;
    }
    FUnidadeDiferente = l.Unidade != FUnidadeReferencia || l.Decimais != FDecimaisReferencia;
    if (FUnidadeDiferente)
        return false;
    // A tare brings net to 0 with the load still on: only a gross weight shows the scale empty.
    if (FUtilizaPassaZero && marcaPassouZero && !l.Liquido && double(l.Peso) <= FTolerancia)
        FPassouZero = true;
    return true;
}

int TPesoEstavel::LeTelegramas(const QByteArray& bytes, bool marcaPassouZero)
{
    if (!bytes.isEmpty() && TKrLogger::getLogger(kLogger)->isLoggable(TKrLogLevel::INFO))
        LogRecord(QStringLiteral("Peso lido direto"), QStringLiteral("PesoCru"), AnsiToString(bytes));
    FFormato.Acrescenta(bytes);

    const bool palavra = FFormato.TemEstabilidade();
    TAnalise analise;
    // Without the scale's word: the weights of the step, for the four-readings rule.
    QList<std::pair<TFormatoTelegrama::TLeitura, QByteArray>> pesos;
    bool guardar = false;
    TFormatoTelegrama::TLeitura guardada;
    QByteArray cruGuardado;
    QByteArray telegrama;
    int enquadrados = 0;
    while (FFormato.ProximoTelegrama(telegrama)) {
        ++enquadrados;
        const TFormatoTelegrama::TLeitura l = FFormato.Interpreta(telegrama);
        if (FOnAnalise) {
            analise.Pedacos.append(AnsiToString(telegrama));
            analise.Casaram.append(l.Valido && l.TemPeso);
            if (l.Valido && l.TemPeso)
                analise.Leituras.append(QString::number(l.Peso));
        }
        if (l.Valido)
            FUltimaLeitura = l;
        if (FOnTelegrama)
            FOnTelegrama(telegrama, l);
        if (!l.Valido || !l.TemPeso || l.Sobrecarga || l.Subcarga || l.Ocupado)
            continue;
        if (!palavra) {
            pesos.append({l, telegrama});
        } else if (l.Estavel && !l.Movimento && AceitaEstavel(l, marcaPassouZero)) {
            // Every stable telegram counts for the flag; the step stores the latest.
            guardar = true;
            guardada = l;
            cruGuardado = telegrama;
        } else if (l.Estavel && !l.Movimento) {
            guardar = false;
        }
    }
    if (!palavra) {
        // As with the digit runs: four neighbouring weights within the tolerance make the
        // step stable, and the newest weight is the one stored.
        int contador = 0;
        for (qsizetype j = 0; j + 1 < pesos.size() && contador < 3; ++j) {
            if (std::fabs(double(pesos[j].first.Peso) - double(pesos[j + 1].first.Peso)) > FTolerancia)
                contador = 0;
            else
                ++contador;
        }
        if (contador >= 3 && AceitaEstavel(pesos.back().first, marcaPassouZero)) {
            guardar = true;
            guardada = pesos.back().first;
            cruGuardado = pesos.back().second;
        }
    }
    if (FOnAnalise) {
        analise.Cru = AnsiToString(bytes);
        FOnAnalise(analise);
    }
    if (!guardar)
        return enquadrados;
    ++FPesosGuardados;
    FLeituraGuardada = guardada;
    FCruGuardado = AnsiToString(cruGuardado);
    const QString peso = QString::number(guardada.Peso);
    const qint64 agora = MonotonicMs();
    if (peso == FPeso && FUltimoAviso >= 0 && agora - FUltimoAviso < FAvisoMinimoMs)
        return enquadrados;
    FUltimoAviso = agora;
    SetPesoEstavel(peso);
    LogRecord(QStringLiteral("LeituraOK"), QStringLiteral("PesoEstavel"), FPeso);
    return enquadrados;
}
