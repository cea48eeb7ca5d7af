#pragma once

#include <QAbstractHttpServer>
#include <QPointer>
#include <QTimer>
#include <list>
#include <map>
#include <memory>

#include "web/TConfiguracaoWeb.h"
#include "web/TRetratoWeb.h"

class QSocketNotifier;
class QWebSocket;
class TCanalWeb;
class TServidorTcpWeb;

// The web side's endpoints, on the web thread: JSON of the scales and the health, the clear of
// the passed-through-zero flag, the WebSocket stream, the Prometheus metrics and the live page,
// with CORS for the allowed origins. It reads only the snapshots the channel brings; a clear
// goes to the main thread and is answered once the channel says it is done.
class TServidorHttp : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxEsperaAssinante = 1024 * 1024;  // bytes a subscriber may owe
    static constexpr qint64 kMaxSaida = 1024 * 1024;            // replies a client may not have read
    static constexpr int kPingMs = 30000;

    // `descritor`: the bound listening socket, which the server takes over.
    TServidorHttp(std::shared_ptr<TCanalWeb> canal, const TConfiguracaoWeb& configuracao, int descritor,
                  TRetratoWeb retrato);
    ~TServidorHttp() override;

    // A new snapshot: subscribers hear of each scale whose reply, flag or status changed.
    void Aplica(TRetratoWeb retrato);
    // The main thread has run the clear of request `pedido`.
    void Confirma(quint64 pedido, bool ok);

    int Conexoes() const;
    int Assinantes() const { return int(FAssinantes.size()); }

Q_SIGNALS:
    // The channel asks the web side to end.
    void FimPedido();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct TAssinante {
        std::unique_ptr<QWebSocket> Socket;
        bool EsperaPong = false;
    };
    struct TPendente {
        QPointer<QTcpSocket> Socket;
        QByteArray Cabecalhos;  // CORS headers of its reply
        bool Fechar = false;
    };

    bool Atende(const QHttpServerRequest& request, QTcpSocket* socket);
    // The headers that let an allowed page read the reply; none for others.
    QByteArray Cors(const QHttpServerRequest& request) const;
    bool OrigemPermitida(const QHttpServerRequest& request) const;
    void NovosAssinantes();
    void Envia(TAssinante& assinante, const QByteArray& mensagem);
    void Pinga();
    // What the channel holds, in order.
    void Recebe();
    void Remove(QWebSocket* socket);
    QByteArray Metricas() const;

    std::shared_ptr<TCanalWeb> FCanal;
    TConfiguracaoWeb FConfiguracao;
    TServidorTcpWeb* FTcp;  // a child
    TRetratoWeb FRetrato;
    std::list<TAssinante> FAssinantes;
    std::map<quint64, TPendente> FPendentes;
    quint64 FUltimoPedido = 0;
    QTimer FPing;
    QSocketNotifier* FNotificador;  // a child
};
