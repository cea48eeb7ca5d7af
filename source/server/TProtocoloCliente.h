#pragma once

#include <QString>
#include <array>
#include <memory>

#include "server/TEstadoBalanca.h"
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
    static constexpr std::array<const char*, 8> kComandos{"PSB1", "PSB2", "PSL1", "PSL2",
                                                          "CFGB", "STB1", "STB2", "other"};

    // A scale's state, and in `idade` the ms since its last bytes (-1: none yet).
    static TEstadoBalanca Estado(const std::shared_ptr<TLeSerial>& balanca, qint64* idade = nullptr);
    // The state as STB1/STB2 tell it: "OK <ms>", "SILENT <ms>", "SILENT -" or "DOWN".
    static QString EstadoBalanca(const std::shared_ptr<TLeSerial>& balanca);
    // What PSB1/PSB2 answer for the scale: its flag letter and stable weight, or the no-scale reply.
    static QString RespostaPeso(const std::shared_ptr<TLeSerial>& balanca);
    // What PSL1/PSL2 do: clear the flag when the scale applies the passed-through-zero rule;
    // false when it does not, so there was nothing to clear.
    static bool LimpaPassouZero(const std::shared_ptr<TLeSerial>& balanca);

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

    TEstadoProtocolo F;
    std::array<quint64, kComandos.size()> FPedidos{};
};
