#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "web/TCanalWeb.h"
#include "web/TConfiguracaoWeb.h"
#include "web/TRetratoWeb.h"

// The owner of the web side, on the main thread (TRotasWeb holds the endpoints on the web
// thread, TEscutaWeb the listener under them): a start binds the port there (so a
// port that cannot be bound fails the caller's start at once) and sets a thread of its own
// going, with its own event loop, where every web connection lives; a stop closes them all and
// ends the thread. The state reaches the thread as snapshots; the web thread never waits for
// the main thread.
class TLadoWeb {
public:
    TLadoWeb();
    ~TLadoWeb();
    TLadoWeb(const TLadoWeb&) = delete;
    TLadoWeb& operator=(const TLadoWeb&) = delete;

    // Raises, naming the address and the port, when the port cannot be bound.
    void Inicia(const TConfiguracaoWeb& configuracao, TRetratoWeb retrato);
    // Closes every web connection and waits for the web thread to end (it never waits for this
    // one, so the wait is short).
    void Para();
    bool Ativo() const { return FThread.joinable(); }
    // The bound port (differs from the setting's when that is 0 in tests); 0 when stopped.
    int Porta() const { return FPorta; }
    QString Url() const { return FUrl; }

    // The latest state; an older one not yet taken is dropped.
    void Publica(TRetratoWeb retrato);
    // Runs on the main thread for a web request's clear-passed-zero (scale 1 or 2); returns
    // false when the scale's zero rule is off, so there was nothing to clear.
    void SetOnLimpaPassouZero(std::function<bool(int balanca)> handler);
    // Runs on the main thread for a web request's registration (see TCanalWeb::OnRegistra).
    void SetOnRegistra(decltype(TCanalWeb::OnRegistra) handler);
    // Runs on the main thread for a web request's zero, tare or clear of the tare (see
    // TCanalWeb::OnComando).
    void SetOnComando(
        std::function<void(int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim)> handler);
    // Runs on the main thread once for each page origin the web side refused.
    void SetOnOrigemRecusada(std::function<void(const QString& origem)> handler);

    // A listening socket (backlog 1024) on the address and port, and the port it got; raises,
    // naming both, what keeps it from listening.
    static int Escuta(const QHostAddress& endereco, int porta, int* portaLigada);

private:
    std::shared_ptr<TCanalWeb> FCanal;
    std::thread FThread;
    int FPorta = 0;
    QString FUrl;
};
