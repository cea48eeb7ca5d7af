#include "web/TEscutaWeb.h"

#include <QSslSocket>
#include <algorithm>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ApplicationErrors.h"
#include "platform/FechosPorLimite.h"
#include "platform/MonotonicClock.h"
#include "web/TextoHttp.h"

namespace {

// The guard's name among the socket's children (it has no meta-object of its own to be found by).
const QString kGuarda = QStringLiteral("servidor-web-guarda");

}  // namespace

// Counts its connection while it lives (a child of the socket, so it goes with it whoever owns
// the socket then), closes the socket once a request has taken longer than the deadline, and
// sees every byte before the HTTP server does: it answers a request past the size limit at
// once, and drops what a closing connection still sends.
class TEscutaWeb::TGuarda : public QObject {
public:
    enum class TModo { Http, WebSocket, Encerrando };

    TGuarda(QTcpSocket* socket, std::shared_ptr<TContagem> contagem, QHostAddress par, bool conta)
        : QObject(socket), FContagem(std::move(contagem)), FPar(std::move(par)), FConta(conta)
    {
        setObjectName(kGuarda);
        if (FConta) {
            ++FContagem->Total;
            ++FContagem->PorPar[FPar];
        } else {
            ++FContagem->Recusas;
        }
        FPrazo.setSingleShot(true);
        FPrazo.setTimerType(Qt::CoarseTimer);
        connect(&FPrazo, &QTimer::timeout, socket, [this, socket] {
            // A request answered meanwhile moved the deadline on: wait for what is left of it.
            const qint64 resta = FFim - MonotonicMs();
            if (resta > 0) {
                FPrazo.start(int(resta));
                return;
            }
            if (FModo != TModo::Encerrando)
                FechaPorLimite(TLadoConexao::Web, TMotivoFecho::Deadline, QStringLiteral("TEscutaWeb"),
                               QStringLiteral("Prazo"),
                               QStringLiteral("Closed a web connection of %1: its request or handshake took longer "
                                              "than %2 ms")
                                   .arg(FPar.toString())
                                   .arg(kPrazoMs));
            socket->abort();
        });
        Liga(socket);
        Renova();
        FPrazo.start(kPrazoMs);
    }
    ~TGuarda() override
    {
        if (!FConta) {
            --FContagem->Recusas;
            return;
        }
        --FContagem->Total;
        if (--FContagem->PorPar[FPar] <= 0)
            FContagem->PorPar.remove(FPar);
    }

    // Before anyone else's slots (made at the accept), and again once Qt's WebSocket side has
    // cut every connection of the socket at the upgrade.
    void Liga(QTcpSocket* socket)
    {
        connect(socket, &QIODevice::readyRead, this, [this, socket] { Guarded([&] { Chegou(socket); }); });
        connect(socket, &QIODevice::bytesWritten, this, [this, socket] { Guarded([&] { FechaEscrita(socket); }); });
    }

    // Only a time: the timer is not restarted for every request of a keep-alive connection.
    void Renova()
    {
        FFim = MonotonicMs() + kPrazoMs;
        FPedido = 0;
        FUltimos = 0;
        FCabecalhos = false;
    }

    void Encerra(QTcpSocket* socket)
    {
        if (FModo == TModo::Encerrando)
            return;
        FModo = TModo::Encerrando;
        FFim = MonotonicMs() + kEncerraMs;
        if (!FPrazo.isActive() || FPrazo.remainingTime() > kEncerraMs)
            FPrazo.start(kEncerraMs);
        Chegou(socket);
        if (qobject_cast<QSslSocket*>(socket)) {
            // TLS ends with its own close notice once the reply is out.
            socket->disconnectFromHost();
        } else {
            socket->flush();
            FechaEscrita(socket);
        }
    }

    TModo FModo = TModo::Http;
    QTimer FPrazo;

private:
    void Chegou(QTcpSocket* socket)
    {
        if (FModo == TModo::Encerrando) {
            // Drained up to a bound, so a peer still sending is not reset before it reads the
            // last reply; past it nothing more is read, and the deadline ends the connection.
            if (FDrenado >= kMaxDreno)
                return;
            if (socket->isTransactionStarted())
                socket->commitTransaction();
            FDrenado += socket->skip(socket->bytesAvailable());
            return;
        }
        if (FModo != TModo::Http)
            return;
        // What the HTTP server has not read yet is what came since it last looked; its headers'
        // end is looked for only until found.
        const qint64 novos = socket->bytesAvailable();
        if (!FCabecalhos) {
            thread_local char vistos[kMaxPedido];
            const qint64 n = socket->peek(vistos, std::min<qint64>(novos, kMaxPedido));
            for (qint64 i = 0; i < n && !FCabecalhos; ++i) {
                FUltimos = (FUltimos << 8) | static_cast<unsigned char>(vistos[i]);
                FCabecalhos = (FUltimos & 0xffff) == 0x0a0a || (FUltimos & 0xffffff) == 0x0a0d0a;
            }
        }
        FPedido += novos;
        // The read buffer is full: the HTTP server would wait for the rest of it for ever.
        if (FPedido >= kMaxPedido) {
            const int status = FCabecalhos ? 413 : 431;
            FechaPorLimite(TLadoConexao::Web, TMotivoFecho::RequestTooLarge, QStringLiteral("TEscutaWeb"),
                           QStringLiteral("Chegou"),
                           QStringLiteral("Answered %1 and closed a web connection of %2: its request passed %3 bytes")
                               .arg(status)
                               .arg(FPar.toString())
                               .arg(kMaxPedido));
            socket->write(RespostaHttp(status, "Connection: close\r\n", "application/json",
                                       ErroJson(status == 413 ? "body_too_large" : "headers_too_large")));
            Encerra(socket);
        }
    }

    // A plain connection's write side is shut once its last reply is out, so the peer reads
    // that reply and then the end, and is not reset by what it was still sending.
    void FechaEscrita(QTcpSocket* socket)
    {
        if (FModo != TModo::Encerrando || FEscritaFechada || socket->bytesToWrite() > 0 ||
            socket->state() != QAbstractSocket::ConnectedState)
            return;
        FEscritaFechada = true;
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    }

    std::shared_ptr<TContagem> FContagem;
    QHostAddress FPar;
    bool FConta;
    qint64 FFim = 0;
    qint64 FPedido = 0;     // bytes of the request under way
    qint64 FDrenado = 0;    // bytes dropped since the connection began to close
    quint32 FUltimos = 0;   // its last bytes, for the end of its headers
    bool FCabecalhos = false;
    bool FEscritaFechada = false;
};

TEscutaWeb::TGuarda* TEscutaWeb::GuardaDe(QTcpSocket* socket)
{
    return static_cast<TGuarda*>(socket->findChild<QObject*>(kGuarda, Qt::FindDirectChildrenOnly));
}

TEscutaWeb::TEscutaWeb(int descritor, const QSslConfiguration& tls, QObject* parent)
    : QSslServer(parent), FTls(!tls.isNull())
{
    if (FTls) {
        setSslConfiguration(tls);
        setHandshakeTimeout(kPrazoMs);
    }
    // Handshakes in progress count as pending; the default 30 would stall the listener.
    setMaxPendingConnections(kMaxConexoes);
    setSocketDescriptor(descritor);
}

bool TEscutaWeb::RenovaPrazo(QTcpSocket* socket)
{
    TGuarda* guarda = GuardaDe(socket);
    if (guarda && guarda->FModo == TGuarda::TModo::Encerrando)
        return false;
    if (guarda)
        guarda->Renova();
    return true;
}

void TEscutaWeb::Atualiza(QTcpSocket* socket)
{
    if (TGuarda* guarda = GuardaDe(socket))
        guarda->FModo = TGuarda::TModo::WebSocket;
}

void TEscutaWeb::RetiraPrazo(QTcpSocket* socket)
{
    if (TGuarda* guarda = GuardaDe(socket)) {
        guarda->FPrazo.stop();
        guarda->Liga(socket);
    }
}

void TEscutaWeb::Encerra(QTcpSocket* socket)
{
    if (TGuarda* guarda = GuardaDe(socket))
        guarda->Encerra(socket);
    else
        socket->disconnectFromHost();
}

void TEscutaWeb::incomingConnection(qintptr handle)
{
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    QHostAddress par;
    if (::getpeername(int(handle), reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0)
        par.setAddress(reinterpret_cast<const sockaddr*>(&endereco));
    if (par.isNull()) {
        ::close(int(handle));
        return;
    }
    const bool total = FContagem->Total >= kMaxConexoes;
    if (total || FContagem->PorPar.value(par) >= kMaxPorPar) {
        FechaPorLimite(TLadoConexao::Web, total ? TMotivoFecho::TotalCap : TMotivoFecho::PerPeerCap,
                       QStringLiteral("TEscutaWeb"), QStringLiteral("incomingConnection"),
                       total ? QStringLiteral("Refused a web connection of %1: %2 are open").arg(par.toString()).arg(kMaxConexoes)
                             : QStringLiteral("Refused a web connection of %1: %2 are open from that address")
                                   .arg(par.toString())
                                   .arg(kMaxPorPar));
        Recusa(handle);
        return;
    }
    QTcpSocket* socket = nullptr;
    if (FTls) {
        QSslServer::incomingConnection(handle);
        // The base made the socket as its newest child; it hands it on once encrypted.
        const QObjectList& filhos = children();
        socket = filhos.isEmpty() ? nullptr : qobject_cast<QSslSocket*>(filhos.last());
        if (!socket || socket->socketDescriptor() != handle)
            return;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            ::close(int(handle));
            return;
        }
    }
    socket->setReadBufferSize(kMaxPedido);
    new TGuarda(socket, FContagem, par, true);
    if (!FTls)
        addPendingConnection(socket);
}

void TEscutaWeb::Recusa(qintptr handle)
{
    // A TLS client could only be told after a handshake, which is what the cap saves.
    if (FTls || FContagem->Recusas >= kMaxRecusas) {
        ::close(int(handle));
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(int(handle));
        return;
    }
    socket->setReadBufferSize(kMaxPedido);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    new TGuarda(socket, FContagem, QHostAddress(), false);
    socket->write(RespostaHttp(503, "Retry-After: 5\r\nConnection: close\r\n", "application/json",
                               ErroJson("too_many_connections")));
    Encerra(socket);
}
