#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <memory>

class QTcpSocket;

// The web side's listener, under the endpoints on the web thread, with the limits Qt's HTTP server has none of: at most
// kMaxConexoes connections and kMaxPorPar from one address (a refused plain connection is
// told 503 with Retry-After), kMaxPedido bytes of a request (past that it is answered 431 or
// 413 at once), and kPrazoMs for each request and for a WebSocket handshake (a slow sender is
// closed). With a TLS configuration each connection shakes hands first (within the same
// deadline); without, it is plain TCP.
class TEscutaWeb : public QSslServer {
    Q_OBJECT
public:
    static constexpr int kMaxConexoes = 1024;
    // An office behind one NAT or proxy is one address.
    static constexpr int kMaxPorPar = 256;
    static constexpr qint64 kMaxPedido = 64 * 1024;
    static constexpr int kPrazoMs = 10000;
    // How long a closing connection may take to take its last reply, and how much of what it
    // still sends is read and dropped meanwhile.
    static constexpr int kEncerraMs = 2000;
    static constexpr qint64 kMaxDreno = 4 * kMaxPedido;
    // Refused connections being told so at once; past this they are closed without a word.
    static constexpr int kMaxRecusas = 64;

    // The listening descriptor is bound already; it becomes this server's.
    TEscutaWeb(int descritor, const QSslConfiguration& tls, QObject* parent = nullptr);

    // Connections open now (WebSocket ones included, refused ones not).
    int Conexoes() const { return FContagem->Total; }

    // A request is complete: the next one gets a whole deadline again. False, and nothing
    // renewed, when the connection is closing (Encerra): that request is not to be handled.
    static bool RenovaPrazo(QTcpSocket* socket);
    // Qt's WebSocket side takes the connection over: its handshake is still under the
    // deadline, and the request limit no longer applies (frames are the subscriber's).
    static void Atualiza(QTcpSocket* socket);
    // The handshake is complete: the connection lives without a deadline.
    static void RetiraPrazo(QTcpSocket* socket);
    // The last reply is written: nothing more from this connection is handled, what it still
    // sends is dropped (up to kMaxDreno), and it ends once the reply is out, within kEncerraMs.
    static void Encerra(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct TContagem {
        int Total = 0;
        int Recusas = 0;
        QHash<QHostAddress, int> PorPar;
    };
    class TGuarda;

    static TGuarda* GuardaDe(QTcpSocket* socket);
    void Recusa(qintptr handle);

    bool FTls;
    // Shared with the connections' guards, which may outlive this object's destructor body.
    std::shared_ptr<TContagem> FContagem = std::make_shared<TContagem>();
};
