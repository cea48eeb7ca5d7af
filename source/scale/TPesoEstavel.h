#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/TExpressaoRegular.h"
#include "scale/TFormatoTelegrama.h"

// A scale's weight extractor: cuts each poll's raw text into digit runs, keeps the readings
// that match the weight expression and stores a new weight when four neighbouring readings
// agree within the tolerance. With a telegram format it reads the scale's own telegrams instead
// (LeTelegramas). Used on the main thread only, except TamanhoString, which the reader thread
// reads.
class TPesoEstavel {
public:
    using TNotifyEvent = std::function<void(TPesoEstavel* Sender)>;

    // What one extraction step saw: the raw text, its pieces (digit runs, with an empty first or
    // last piece where the text begins or ends with a non-digit), which pieces the weight
    // expression found, and the clean readings cut from them, in raw-text order.
    struct TAnalise {
        QString Cru;
        QStringList Pedacos;
        QList<bool> Casaram;
        QStringList Leituras;
    };
    using TAnaliseEvent = std::function<void(const TAnalise& analise)>;

    TPesoEstavel(const QString& Anome, bool utilizaPassaZero, const QString& vExpReg);

    // The effort the weight expression may spend on all the pieces of one call together
    // (match-limit units; some 20 ms without the JIT, a few with it).
    static constexpr std::uint32_t kEsforcoPorChamada = 1'000'000;

    // One extraction step over the raw text of one poll. Raises EExpressaoRegular for an unusable
    // weight expression and what the logging or the event raise; the weight and flag then
    // keep their values. A piece on which the expression passes the call's bound of effort
    // counts as not matching; the first in a call leaves a warning. marcaPassouZero false: a
    // stable weight at zero is stored but leaves the passed-through-zero flag as it is.
    void LimpaPeso(const QString& APesoCru, bool marcaPassouZero = true);

    // A telegram format for this scale's readings; the empty name keeps the digit runs. Set
    // before the first step. Raises EFormatoTelegrama; the extractor then has no format.
    void DefineFormato(const QString& nome, const QString& expressao = QString());
    // A format was asked for, also one that could not be used (which then reads nothing).
    bool TemFormato() const { return FFormatoPedido; }
    const TFormatoTelegrama& Formato() const { return FFormato; }
    // The format and expression asked for, as the settings wrote them.
    const QString& NomeFormato() const { return FNomeFormato; }
    const QString& ExpressaoFormato() const { return FExpressaoFormato; }
    // A step with a format: the bytes received since the last step, in arrival order. Every
    // complete telegram is read in turn; a stable one (by the scale's word, or by four
    // agreeing weights when the format has none) is stored unless its unit differs from the
    // first stable one's. marcaPassouZero as for LimpaPeso. Returns the telegrams framed.
    int LeTelegramas(const QByteArray& bytes, bool marcaPassouZero = true);
    // With a format steps follow the bytes, many a period: an unchanged stable weight is told
    // (OnNovoPeso) at most once in this many ms, a changed one at once. 0: every store.
    void SetAvisoMinimoMs(int ms) { FAvisoMinimoMs = ms; }
    // The latest telegram of the format that was read (Valido false before the first).
    const TFormatoTelegrama::TLeitura& UltimaLeitura() const { return FUltimaLeitura; }
    // The telegram that stored the current stable weight.
    const TFormatoTelegrama::TLeitura& LeituraGuardada() const { return FLeituraGuardada; }
    // The latest stable telegram came in another unit or number of decimals than the first
    // one since the start, so it stored nothing.
    bool UnidadeDiferente() const { return FUnidadeDiferente; }
    // The unit of the first stable telegram since the start; empty before it.
    bool TemUnidadeReferencia() const { return FTemReferencia; }
    // A restart goes on with the unit the scale started with.
    void HerdaReferencia(const TPesoEstavel& anterior);
    // Told of every telegram framed, with what it reads; for commands waiting on the scale.
    using TTelegramaEvent = std::function<void(const QByteArray& telegrama, const TFormatoTelegrama::TLeitura& leitura)>;
    void SetOnTelegrama(TTelegramaEvent value) { FOnTelegrama = std::move(value); }

    // "S" when the scale passed through zero, "N" otherwise.
    QString GetPassouZero() const;

    const QString& Nome() const { return Fnome; }
    void SetNome(const QString& value) { Fnome = value; }
    const QString& PesoEstavel() const { return FPeso; }
    // An empty value is ignored; any other is stored and raises OnNovoPeso, also when equal.
    void SetPesoEstavel(const QString& value);
    bool UtilizaPassaZero() const { return FUtilizaPassaZero; }
    void SetUtilizaPassaZero(bool value) { FUtilizaPassaZero = value; }
    bool PassouZero() const { return FPassouZero; }
    // Every clear counts, so a reservation can tell whether another clear came after it.
    void SetPassouZero(bool value)
    {
        if (!value)
            ++FLimpezasPassouZero;
        FPassouZero = value;
    }
    // Clears the flag (as PSL does) and returns the clear's number, a reservation's token.
    quint64 LimpaPassouZero()
    {
        SetPassouZero(false);
        return FLimpezasPassouZero;
    }
    // Sets the flag again for a reservation that failed, unless another clear (a PSL, a
    // second reservation) came after the token's: false then, and the flag stays as it is.
    bool RestauraPassouZero(quint64 token)
    {
        if (token != FLimpezasPassouZero)
            return false;
        FPassouZero = true;
        return true;
    }
    // Stable weights stored by extraction steps so far: a step stored one when it raised this.
    quint64 PesosGuardados() const { return FPesosGuardados; }
    // The readings whose extraction stored the current stable weight, as they came.
    const QString& CruGuardado() const { return FCruGuardado; }
    double Tolerancia() const { return FTolerancia; }
    void SetTolerancia(double value) { FTolerancia = value; }
    qint32 PosicaoInicial() const { return FPosInicial; }
    void SetPosicaoInicial(qint32 value) { FPosInicial = value; }
    qint32 TamanhoString() const { return FTamanhoString.load(std::memory_order_relaxed); }
    void SetTamanhoString(qint32 value) { FTamanhoString.store(value, std::memory_order_relaxed); }
    const TNotifyEvent& OnNovoPeso() const { return FOnNovoPeso; }
    void SetOnNovoPeso(TNotifyEvent value) { FOnNovoPeso = std::move(value); }

    const QString& ExpRegPeso() const { return FExpRegPeso; }

    // Told after the readings of a step are cut, before their stability is examined; for
    // diagnostics. Unset, nothing is gathered for it.
    void SetOnAnalise(TAnaliseEvent value) { FOnAnalise = std::move(value); }

private:
    QString CampoPeso(const QString& piece) const;
    void ExaminaEstabilidade(bool marcaPassouZero);
    // A stable telegram's weight, when its unit agrees; true when it was taken.
    bool AceitaEstavel(const TFormatoTelegrama::TLeitura& l, bool marcaPassouZero);

    QString Fnome;
    QString FPeso;
    QString FExpRegPeso;
    TNotifyEvent FOnNovoPeso;
    TAnaliseEvent FOnAnalise;
    TExpressaoRegular FRegExpr;   // the weight expression
    TExpressaoRegular FDivisor;   // the splitting expression, compiled once
    QStringList FLeituraDividida;
    QStringList FLeituraLimpa;
    double FTolerancia;
    bool FUtilizaPassaZero;
    bool FPassouZero;
    qint32 FPosInicial = 0;
    std::atomic<qint32> FTamanhoString{0};
    bool FLimiteAvisado = false;  // the bound of effort was hit and told
    quint64 FLimpezasPassouZero = 0;  // clears of the flag so far
    quint64 FPesosGuardados = 0;
    QString FCruGuardado;

    TFormatoTelegrama FFormato;
    bool FFormatoPedido = false;
    QString FNomeFormato;
    QString FExpressaoFormato;
    TFormatoTelegrama::TLeitura FUltimaLeitura;
    TFormatoTelegrama::TLeitura FLeituraGuardada;
    TTelegramaEvent FOnTelegrama;
    bool FTemReferencia = false;
    QString FUnidadeReferencia;
    int FDecimaisReferencia = 0;
    bool FUnidadeDiferente = false;
    int FAvisoMinimoMs = 0;
    qint64 FUltimoAviso = -1;  // MonotonicMs of the last weight told
};
