/*
 * Opens a listening TCP socket with the system calls directly. The Qt address becomes a sockaddr,
 * then socket, bind, listen and getsockname run in turn. The first call that fails is recorded,
 * with its errno, in the returned TEscuta. DicaEscuta turns such an errno into a hint for the
 * user's message.
 */
#include "platform/Escuta.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEscuta AbreEscuta(const QHostAddress& endereco, int porta, int backlog)
{
    sockaddr_storage sa{};
    socklen_t tamanho = 0;
    // Any address that is not IPv6 takes the IPv4 branch.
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
    TEscuta e;
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        e.Erro = errno;
        e.Chamada = "socket";
        return e;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The listen too: with SO_REUSEADDR a bind may pass where only the listen finds the port taken.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), tamanho) < 0)
        e.Chamada = "bind";
    else if (::listen(fd, backlog) < 0)
        e.Chamada = "listen";
    else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &tamanho) < 0)
        e.Chamada = "getsockname";
    if (e.Chamada) {
        // errno is saved before close, which may change it.
        e.Erro = errno;
        ::close(fd);
        return e;
    }
    e.Descritor = fd;
    // The port is read back through getsockname, so a request for port 0 reports the port the
    // kernel chose.
    e.Porta = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    return e;
}

QString DicaEscuta(int erro)
{
    // Each hint starts with a space so it can follow the error text directly.
    switch (erro) {
    case EADDRINUSE:
        return QStringLiteral(" (another copy of the program, the service, or another program holds it)");
    case EACCES:
        return QStringLiteral(" (ports below 1024 need privileges)");
    case EADDRNOTAVAIL:
        return QStringLiteral(" (no network of this machine has that address)");
    default:
        return {};
    }
}
