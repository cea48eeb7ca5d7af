#pragma once

#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/MonotonicClock.h"
#include "server/TEstadoBalanca.h"
#include "scale/TFormatoTelegrama.h"
#include "server/TRecusaRegistro.h"
#include "platform/TServerSocket.h"

class TLeSerial;
class TPacote;
class TPesoEstavel;
class TStatusLog;

// What the protocol reads and writes of its owner, by reference: the fields themselves, so
// every request sees the readers that the latest start put there.
struct TEstadoProtocolo {
    TServerSocket& S_Server;
    TStatusLog& Status;
    // The request of the latest read event.
    std::unique_ptr<TPacote>& FPacote;
    const std::shared_ptr<TLeSerial>& BalancaB1;
    const std::shared_ptr<TLeSerial>& BalancaB2;
    // The number of scales in use (CFGB).
    const int& NBalanca;
    // "Muestra Comandos ?".
    const bool& VisualizarComandosCliente;
    // What PSR1/PSR2 run on the main thread (scale 1 or 2, who asked "tcp <address>:<port>"):
    // the reply comes once, later or at once, to the last argument. Unset: "ENONE".
    std::function<void(int balanca, const QString& quem, std::function<void(const QString& resposta)> fim)> Registra;
    // What PSZ, PST and PSC run on the main thread: the reply ("OK" or "E" and the word) comes
    // once, later or at once, to the last argument. Unset: "ENONE".
    std::function<void(int balanca, TComandoEscala comando, std::function<void(const QString& resposta)> fim)> Comanda;
};

// The client command protocol of the weight server: the handlers of the owner's server socket
// S_Server. While it lives, the socket's events go to it; every handler runs guarded, so a
// failure is shown by the general error handler and never unwinds into the Qt loop.
class TProtocoloCliente {
public:
    explicit TProtocoloCliente(TEstadoProtocolo estado);
    ~TProtocoloCliente();
    TProtocoloCliente(const TProtocoloCliente&) = delete;
    TProtocoloCliente& operator=(const TProtocoloCliente&) = delete;

    // Requests are counted by these commands; any other text counts as the last, "other".
    static constexpr std::array<const char*, 16> kComandos{"PSB1", "PSB2", "PSL1", "PSL2", "CFGB", "STB1",
                                                           "STB2", "PSR1", "PSR2", "PSZ1", "PSZ2", "PST1",
                                                           "PST2", "PSC1", "PSC2", "other"};
    // Requests a connection sends while its registration is being stored, or its command to a
    // scale confirmed, wait, answered after it in order, up to this many bytes; later ones are
    // dropped.
    static constexpr qsizetype kMaxEmEspera = 64 * 1024;

    // A scale's state, and in `idade` the ms since its last bytes (-1: none yet).
    static TEstadoBalanca Estado(const std::shared_ptr<TLeSerial>& balanca, qint64* idade = nullptr);
    // The state as STB1/STB2 tell it: "OK <ms>", "SILENT <ms>", "SILENT -" or "DOWN".
    static QString EstadoBalanca(const std::shared_ptr<TLeSerial>& balanca);
    // What PSB1/PSB2 answer for the scale: its flag letter and stable weight, or the no-scale reply.
    static QString RespostaPeso(const std::shared_ptr<TLeSerial>& balanca);
    // What PSL1/PSL2 do: clear the flag when the scale applies the passed-through-zero rule;
    // false when it does not, so there was nothing to clear.
    static bool LimpaPassouZero(const std::shared_ptr<TLeSerial>& balanca);

    // Slack on top of two extraction periods before the stable weight counts as unconfirmed.
    static constexpr qint64 kFolgaConfirmacao = 100;  // ms
    // The longest one extraction period of the scale may last: its reading period plus the
    // wait for TamanhoString characters when the field length is set. Main thread.
    static qint64 PeriodoExtracao(const TLeSerial& balanca, const TPesoEstavel& peso);
    // Whether the scale's stable weight may be registered now, and if not why, checked in the
    // order of TRecusaRegistro (never Journal). `emUso`: the scale counts in CFGB's number (a
    // second scale's reader exists also when only one is in use). Changes nothing. Main thread.
    static std::optional<TRecusaRegistro> VerificaRegistro(const std::shared_ptr<TLeSerial>& balanca, bool emUso,
                                                           qint64 agoraMs = MonotonicMs());

    // What the latest telegram of a scale read by a format refuses, in the order of
    // TRecusaRegistro: overload, underload, motion or busy, a negative weight, another unit.
    static std::optional<TRecusaRegistro> RecusaDaLeitura(const TPesoEstavel& peso);

    // What a registration took and cleared: kept until the record is stored or has failed.
    struct TReserva {
        // The extractor whose flag was cleared; null when the zero rule is off.
        std::shared_ptr<TPesoEstavel> Peso;
        quint64 Token = 0;
        QString PesoEstavel;  // the weight, as PSB writes it without the flag letter
        QString Resposta;     // PSB's reply at the check, flag letter first
        QString Leituras;     // the readings that stored the weight, as they came
        // A scale read by a format: the telegram that stored the weight (net or gross, tare,
        // unit, the scale's own word on stability).
        bool ComFormato = false;
        bool PalavraEstavel = false;  // the format says stable itself
        TFormatoTelegrama::TLeitura Leitura;
    };
    // The check and, when it passes, the reservation in one main-thread step: with the zero
    // rule on, the flag is cleared as PSL does, so a second registration of the same load
    // gets Repeat. `reserva` is filled only when nothing is returned.
    static std::optional<TRecusaRegistro> ReservaRegistro(const std::shared_ptr<TLeSerial>& balanca, bool emUso,
                                                          TReserva& reserva, qint64 agoraMs = MonotonicMs());
    // After a failed store: sets the flag again unless a PSL or another reservation cleared it
    // meanwhile. True when it was set. Main thread.
    static bool DesfazReserva(const TReserva& reserva);

    // Requests received, in the order of kComandos.
    const std::array<quint64, kComandos.size()>& Pedidos() const { return FPedidos; }

    void S_ServerListen(TServerSocket& Sender, TServerSocketConnection* Socket);
    void S_ServerClientConnect(TServerSocket& Sender, TServerSocketConnection* Socket);
    void S_ServerClientDisconnect(TServerSocket& Sender, TServerSocketConnection* Socket);
    void S_ServerClientRead(TServerSocket& Sender, TServerSocketConnection* Socket);
    void S_ServerClientError(TServerSocket& Sender, TServerSocketConnection* Socket,
                             TSocketErrorKind ErrorEvent, int& ErrorCode);

private:
    void Envia(const QString& texto);
    // One request of a connection, in its turn.
    void Atende(TServerSocketConnection* socket, const QString& texto);
    // A request answered later: until `pede` hands its reply on, the connection's later
    // requests wait behind it.
    void Adia(TServerSocketConnection* socket,
              const std::function<void(std::function<void(const QString& resposta)> fim)>& pede);
    // The registration of `socket` is answered: its waiting requests go now, in order.
    void Retoma(TServerSocketConnection* socket, quint64 serie, const QString& resposta);

    // Connections whose registration is being stored, and what they sent meanwhile. The
    // serial number tells a late answer from a new connection that got the same address.
    struct TEspera {
        quint64 Serie = 0;
        std::weak_ptr<TServerSocketConnection> Socket;
        std::deque<QString> Pedidos;
        qsizetype Bytes = 0;
        bool Avisado = false;
    };
    std::map<const TServerSocketConnection*, TEspera> FEspera;
    quint64 FSerie = 0;

    TEstadoProtocolo F;
    std::array<quint64, kComandos.size()> FPedidos{};
};
