#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <memory>

class QTcpSocket;

// The web side's listening socket with the limits Qt's HTTP server has none of: at most
// kMaxConexoes connections and kMaxPorPar from one address, kMaxPedido bytes of a request
// buffered, and kPrazoMs for each request (a slow sender is closed). With a TLS configuration
// each connection shakes hands first (within the same deadline); without, it is plain TCP.
class TServidorTcpWeb : public QSslServer {
    Q_OBJECT
public:
    static constexpr int kMaxConexoes = 1024;
    static constexpr int kMaxPorPar = 32;
    static constexpr qint64 kMaxPedido = 64 * 1024;
    static constexpr int kPrazoMs = 10000;

    // The listening descriptor is bound already; it becomes this server's.
    TServidorTcpWeb(int descritor, const QSslConfiguration& tls, QObject* parent = nullptr);

    // Connections open now (WebSocket ones included).
    int Conexoes() const { return FContagem->Total; }

    // A request is complete: the next one gets a whole deadline again.
    static void RenovaPrazo(QTcpSocket* socket);
    // The connection became a WebSocket: it lives without a deadline.
    static void RetiraPrazo(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct TContagem {
        int Total = 0;
        QHash<QHostAddress, int> PorPar;
    };
    class TGuarda;

    bool FTls;
    // Shared with the connections' guards, which may outlive this object's destructor body.
    std::shared_ptr<TContagem> FContagem = std::make_shared<TContagem>();
};
