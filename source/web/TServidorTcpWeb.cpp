#include "web/TServidorTcpWeb.h"

#include <QSslSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/MonotonicClock.h"

namespace {

// The guard's name among the socket's children (it has no meta-object of its own to be found by).
const QString kGuarda = QStringLiteral("servidor-web-guarda");

}  // namespace

// Counts its connection while it lives (a child of the socket, so it goes with it whoever owns
// the socket then) and closes the socket once a request has taken longer than the deadline.
class TServidorTcpWeb::TGuarda : public QObject {
public:
    TGuarda(QTcpSocket* socket, std::shared_ptr<TContagem> contagem, QHostAddress par)
        : QObject(socket), FContagem(std::move(contagem)), FPar(std::move(par))
    {
        setObjectName(kGuarda);
        ++FContagem->Total;
        ++FContagem->PorPar[FPar];
        FPrazo.setSingleShot(true);
        FPrazo.setTimerType(Qt::CoarseTimer);
        connect(&FPrazo, &QTimer::timeout, socket, [this, socket] {
            // A request answered meanwhile moved the deadline on: wait for what is left of it.
            const qint64 resta = FDesde + kPrazoMs - MonotonicMs();
            if (resta > 0)
                FPrazo.start(int(resta));
            else
                socket->abort();
        });
        Renova();
        FPrazo.start(kPrazoMs);
    }
    ~TGuarda() override
    {
        --FContagem->Total;
        if (--FContagem->PorPar[FPar] <= 0)
            FContagem->PorPar.remove(FPar);
    }

    // Only a time: the timer is not restarted for every request of a keep-alive connection.
    void Renova() { FDesde = MonotonicMs(); }

    QTimer FPrazo;

private:
    std::shared_ptr<TContagem> FContagem;
    QHostAddress FPar;
    qint64 FDesde = 0;
};

TServidorTcpWeb::TServidorTcpWeb(int descritor, const QSslConfiguration& tls, QObject* parent)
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

void TServidorTcpWeb::RenovaPrazo(QTcpSocket* socket)
{
    if (QObject* guarda = socket->findChild<QObject*>(kGuarda, Qt::FindDirectChildrenOnly))
        static_cast<TGuarda*>(guarda)->Renova();
}

void TServidorTcpWeb::RetiraPrazo(QTcpSocket* socket)
{
    if (QObject* guarda = socket->findChild<QObject*>(kGuarda, Qt::FindDirectChildrenOnly))
        static_cast<TGuarda*>(guarda)->FPrazo.stop();
}

void TServidorTcpWeb::incomingConnection(qintptr handle)
{
    sockaddr_storage endereco{};
    socklen_t tamanho = sizeof endereco;
    QHostAddress par;
    if (::getpeername(int(handle), reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0)
        par.setAddress(reinterpret_cast<const sockaddr*>(&endereco));
    if (par.isNull() || FContagem->Total >= kMaxConexoes || FContagem->PorPar.value(par) >= kMaxPorPar) {
        ::close(int(handle));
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
    new TGuarda(socket, FContagem, par);
    if (!FTls)
        addPendingConnection(socket);
}
