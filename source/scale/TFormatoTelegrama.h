#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "platform/Exception.h"

class TExpressaoRegular;

// What a client may ask a scale to do.
enum class TComandoEscala { Zero, Tara, LimpaTara };

// A format that cannot be used: an unknown name, or an expression that does not compile or has
// no weight group. The message gives the reason in plain words.
class EFormatoTelegrama : public Exception {
public:
    using Exception::Exception;
};

// What a scale's telegrams mean, by a named format: it frames the telegrams from the bytes in
// the order they arrive and reads each one into a signed weight and the scale's own flags.
// Without a format (the empty name) it does neither: the caller keeps the digit-run extraction.
class TFormatoTelegrama {
public:
    // One telegram read. A telegram that is not of the format has Valido false; one of the
    // format that carries no weight (overload, busy) has Valido true and TemPeso false.
    struct TLeitura {
        bool Valido = false;
        bool TemPeso = false;
        // In the scale's smallest units: the digits without the decimal point, signed.
        std::int64_t Peso = 0;
        int Decimais = 0;
        QString Unidade;
        bool Estavel = false;
        bool Movimento = false;
        bool Ocupado = false;
        bool Sobrecarga = false;
        bool Subcarga = false;
        bool Liquido = false;
        bool Negativo = false;
        bool TemTara = false;
        std::int64_t Tara = 0;
        // The weight's step as the scale states it (1, 2 or 5); 0 when it does not.
        int Incremento = 0;
    };

    // At most this many bytes are kept between reads of the telegrams; the oldest beyond it
    // are dropped, as only the latest telegram matters.
    static constexpr qsizetype kLimitePadrao = 4096;

    explicit TFormatoTelegrama(qsizetype limite = kLimitePadrao);
    ~TFormatoTelegrama();
    TFormatoTelegrama(const TFormatoTelegrama&) = delete;
    TFormatoTelegrama& operator=(const TFormatoTelegrama&) = delete;

    // The names a format may have, the empty one (none) first.
    static QStringList Nomes();
    // Sets the format, forgetting any bytes kept. The expression counts only for "expressao".
    // Raises EFormatoTelegrama; the format is then none.
    void Define(const QString& nome, const QString& expressao = QString());
    const QString& Nome() const { return FNome; }
    // No format: the caller frames and extracts as it always did.
    bool Nenhum() const { return FTipo == TTipo::Nenhum; }
    // Whether the telegrams say stable or in motion; without that the caller must judge
    // stability from the weights.
    bool TemEstabilidade() const;
    // What a polled scale is sent to get one telegram; empty when the format has no request.
    QByteArray Pedido() const;

    // The bytes the format itself sends for a command; empty when it has none of its own.
    QByteArray ComandoProprio(TComandoEscala comando) const;
    // Whether the scale acknowledges its commands with a reply of its own.
    bool TemConfirmacao() const;
    // What a telegram says of a command sent: nothing (a weight, another reply), done, refused,
    // or a command the scale does not know.
    enum class TResposta { Nenhuma, Aceita, Recusada, Desconhecida };
    TResposta Resposta(const QByteArray& telegrama, TComandoEscala comando) const;

    // Framing. Bytes in arrival order; complete telegrams come out in the same order.
    void Acrescenta(const QByteArray& bytes);
    bool ProximoTelegrama(QByteArray& telegrama);
    // Bytes kept for a telegram not yet complete.
    qsizetype Pendentes() const { return FBuffer.size(); }
    // Bytes dropped since the format was set because no telegram ended within the limit.
    std::uint64_t Descartados() const { return FDescartados; }

    // One telegram as ProximoTelegrama gives it (its end included or not).
    TLeitura Interpreta(const QByteArray& telegrama);

private:
    enum class TTipo { Nenhum, Toledo, ToledoCks, Sics, Stgs, Expressao };

    TLeitura InterpretaToledo(const QByteArray& t) const;
    TLeitura InterpretaSics(const QString& t) const;
    TLeitura InterpretaStgs(const QString& t) const;
    TLeitura InterpretaExpressao(const QString& t);

    TTipo FTipo = TTipo::Nenhum;
    QString FNome;
    std::unique_ptr<TExpressaoRegular> FExpressao;
    bool FExpressaoMovimento = false;
    // Which of the optional groups the expression has.
    struct {
        bool Negativo = false, Movimento = false, Sobrecarga = false, Subcarga = false, Liquido = false,
             Unidade = false;
    } FGrupos;
    qsizetype FLimite;
    QByteArray FBuffer;
    std::uint64_t FDescartados = 0;
};
