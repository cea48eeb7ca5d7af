#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "scale/TFormatoTelegrama.h"

class TLeSerial;
class TPesoEstavel;

// How a command to a scale ended. The raw reply is "OK", or "E" and the word; the web's
// error is the word in lower case.
enum class TRespostaComando { Ok, None, Unsupported, Down, Busy, Refused, Timeout };
inline constexpr std::size_t kRespostasComando = 7;

// "OK", "NONE", "UNSUPPORTED", "DOWN", "BUSY", "REFUSED" or "TIMEOUT".
constexpr const char* TextoRespostaComando(TRespostaComando r)
{
    switch (r) {
    case TRespostaComando::Ok: return "OK";
    case TRespostaComando::None: return "NONE";
    case TRespostaComando::Unsupported: return "UNSUPPORTED";
    case TRespostaComando::Down: return "DOWN";
    case TRespostaComando::Busy: return "BUSY";
    case TRespostaComando::Refused: return "REFUSED";
    case TRespostaComando::Timeout: return "TIMEOUT";
    }
    return "";
}

// The raw port's reply: "OK", or "E" and the word.
inline QString RespostaBrutaComando(TRespostaComando r)
{
    return r == TRespostaComando::Ok ? QStringLiteral("OK")
                                     : QLatin1Char('E') + QLatin1String(TextoRespostaComando(r));
}

// "zero", "tare" or "clear-tare", as the web names the commands.
constexpr const char* NomeComandoEscala(TComandoEscala c)
{
    switch (c) {
    case TComandoEscala::Zero: return "zero";
    case TComandoEscala::Tara: return "tare";
    case TComandoEscala::LimpaTara: return "clear-tare";
    }
    return "";
}

// Zero, tare and clearing the tare, asked by clients and carried out by the scale: per scale
// one command at a time, written once through the scale's reader, and answered once, when the
// scale acknowledges it (or, for a format without acknowledgements, when a stable telegram
// shows it done), or after kLimiteMs. Main thread only.
class TComandosBalanca {
public:
    static constexpr int kLimiteMs = 3000;
    using TFim = std::function<void(TRespostaComando)>;

    // The owner's reader fields and number of scales in use, read at every request.
    TComandosBalanca(const std::shared_ptr<TLeSerial>& balancaB1, const std::shared_ptr<TLeSerial>& balancaB2,
                     const int& nBalanca);
    ~TComandosBalanca();
    TComandosBalanca(const TComandosBalanca&) = delete;
    TComandosBalanca& operator=(const TComandosBalanca&) = delete;

    // Asks scale 1 or 2. `fim` is called exactly once: at once for a refusal, else later from
    // the event loop, never from within this call's caller once it has returned a refusal.
    void Pede(int balanca, TComandoEscala comando, TFim fim);
    // A command of the scale is waiting for its confirmation.
    bool Esperando(int balanca) const;

    // The answer a command got, counted per scale by its word, in the order of the enum.
    const std::array<std::array<quint64, kRespostasComando>, 2>& Respostas() const { return FRespostas; }

private:
    struct TEspera;
    void Observa(int balanca, const QByteArray& telegrama, const TFormatoTelegrama::TLeitura& leitura);
    void Termina(int balanca, TRespostaComando resposta);

    const std::shared_ptr<TLeSerial>& FB1;
    const std::shared_ptr<TLeSerial>& FB2;
    const int& FNBalanca;
    // Owns the timers and the deferred answers: gone with the service, they never run late.
    QObject FContexto;
    std::array<std::shared_ptr<TEspera>, 2> FEspera;
    std::array<std::array<quint64, kRespostasComando>, 2> FRespostas{};
};
