#include "web/TServidorWeb.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SocketErrors.h"
#include "platform/TMainThreadExecutor.h"
#include "web/TCanalWeb.h"
#include "web/TServidorHttp.h"

namespace {

constexpr int kBacklog = 1024;

}  // namespace

int TServidorWeb::Escuta(const QHostAddress& endereco, int porta, int* portaLigada)
{
    sockaddr_storage sa{};
    socklen_t tamanho = 0;
    if (endereco.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(quint16(porta));
        const Q_IPV6ADDR ip = endereco.toIPv6Address();
        std::memcpy(&a->sin6_addr, &ip, sizeof ip);
        tamanho = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&sa);
        a->sin_family = AF_INET;
        a->sin_port = htons(quint16(porta));
        a->sin_addr.s_addr = htonl(endereco.toIPv4Address());
        tamanho = sizeof *a;
    }
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(SocketErrorText(ErrnoText(errno), errno, "socket"));
    // A stop closes connections from our side and leaves them in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), tamanho) < 0 || ::listen(fd, kBacklog) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &tamanho) < 0) {
        const int erro = errno;
        ::close(fd);
        throw ESocketError(QStringLiteral("The web side cannot listen on %1 port %2: %3%4")
                               .arg(endereco.toString())
                               .arg(porta)
                               .arg(ErrnoText(erro))
                               .arg(erro == EADDRINUSE   ? QStringLiteral(" (another program holds it)")
                                    : erro == EACCES     ? QStringLiteral(" (ports below 1024 need privileges)")
                                    : erro == EADDRNOTAVAIL ? QStringLiteral(" (no network of this machine has that address)")
                                                           : QString()));
    }
    *portaLigada = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    return fd;
}

namespace {

// The web thread: its own loop, its server, and the channel's wake-ups, until told to end.
void Roda(std::shared_ptr<TCanalWeb> canal, TConfiguracaoWeb configuracao, int descritor, TRetratoWeb retrato)
{
    {
        QEventLoop laco;
        TServidorHttp servidor(canal, configuracao, descritor, std::move(retrato));
        QObject::connect(&servidor, &TServidorHttp::FimPedido, &laco, &QEventLoop::quit, Qt::QueuedConnection);
        laco.exec();
    }
    // What the closed connections left for later goes now, on this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TServidorWeb::TServidorWeb() : FCanal(std::make_shared<TCanalWeb>())
{
    // Made on the main thread before the web thread posts to it.
    TMainThreadExecutor::Instance();
    // A refused WebSocket upgrade is answered here; Qt's warning about it would only be noise.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

TServidorWeb::~TServidorWeb()
{
    Para();
    FCanal->OnLimpaPassouZero = nullptr;
    FCanal->OnOrigemRecusada = nullptr;
}

void TServidorWeb::SetOnLimpaPassouZero(std::function<bool(int)> handler)
{
    FCanal->OnLimpaPassouZero = std::move(handler);
}

void TServidorWeb::SetOnOrigemRecusada(std::function<void(const QString&)> handler)
{
    FCanal->OnOrigemRecusada = std::move(handler);
}

void TServidorWeb::Inicia(const TConfiguracaoWeb& configuracao, TRetratoWeb retrato)
{
    Para();
    int porta = 0;
    const int descritor = Escuta(configuracao.Endereco, configuracao.Porta, &porta);
    // A fresh channel: nothing of an earlier run (its end) is left in it.
    auto canal = std::make_shared<TCanalWeb>();
    canal->OnLimpaPassouZero = std::move(FCanal->OnLimpaPassouZero);
    canal->OnOrigemRecusada = std::move(FCanal->OnOrigemRecusada);
    FCanal = canal;
    FThread = std::thread(Roda, canal, configuracao, descritor, std::move(retrato));
    FPorta = porta;
    FUrl = configuracao.Url(porta);
}

void TServidorWeb::Para()
{
    if (!FThread.joinable())
        return;
    FCanal->Encerra();
    // The web thread never waits for this one, so it ends promptly.
    FThread.join();
    FPorta = 0;
    FUrl.clear();
}

void TServidorWeb::Publica(TRetratoWeb retrato)
{
    if (Ativo())
        FCanal->Publica(std::move(retrato));
}
