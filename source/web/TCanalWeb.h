#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "journal/TRegistrador.h"
#include "server/TComandosBalanca.h"
#include "web/TRetratoWeb.h"

// The hand-off between the main thread and the web thread: the latest snapshot (a newer one
// replaces one not yet taken, so a slow web thread never makes it grow), the clears the main
// thread has done, the outcomes of registrations and of commands, and the order to end. Guarded by a
// std::mutex and woken through an eventfd that the web thread's loop watches, so every
// hand-off is visible to the thread sanitizer.
class TCanalWeb {
public:
    TCanalWeb();
    ~TCanalWeb();
    TCanalWeb(const TCanalWeb&) = delete;
    TCanalWeb& operator=(const TCanalWeb&) = delete;

    // The descriptor that becomes readable when something waits.
    int Descritor() const { return FEventFd; }

    // Any thread.
    void Publica(TRetratoWeb retrato);
    // The main thread has run the clear of request `pedido`; `status` is the reply's.
    void Confirma(quint64 pedido, int status);
    // The outcome of request `pedido`'s registration, from the main thread.
    void Registrado(quint64 pedido, TResultadoRegistro resultado);
    // How request `pedido`'s zero or tare ended, from the main thread.
    void Comandado(quint64 pedido, TRespostaComando resposta);
    void Encerra();

    struct TRecebido {
        std::optional<TRetratoWeb> Retrato;
        std::vector<std::pair<quint64, int>> Confirmados;
        std::vector<std::pair<quint64, TResultadoRegistro>> Registros;
        std::vector<std::pair<quint64, TRespostaComando>> Comandos;
        bool Encerrar = false;
    };
    // The web thread: everything waiting, in the order it must be applied (snapshot first).
    TRecebido Recebe();

    // Main thread only, set by the owner and taken away before it goes: what a web request's
    // clear-passed-zero runs (scale 1 or 2; false when the scale's zero rule is off), and what
    // hears of a page origin the web side refused (once per origin).
    std::function<bool(int balanca)> OnLimpaPassouZero;
    std::function<void(const QString& origem)> OnOrigemRecusada;
    // What a web request's registration runs (scale 1 or 2, who asked, the ERP's reference);
    // the outcome comes once, on the main thread, to the last argument.
    std::function<void(int balanca, const QString& quem, const QString& referencia, TRegistrador::TFim fim)>
        OnRegistra;
    // What a web request's zero, tare or clear of the tare runs (scale 1 or 2); the answer
    // comes once, on the main thread, to the last argument, at once or seconds later.
    std::function<void(int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim)> OnComando;

private:
    void Acorda();

    int FEventFd = -1;
    std::mutex FLock;
    TRecebido FPendente;
};
