/*
 * Any thread hands results to the web thread by merging them into FPendente under FLock and then
 * adding 1 to an eventfd counter. The web thread waits for the descriptor to become readable, then
 * calls Recebe, which clears the counter and takes everything pending in one move. Several
 * hand-offs before one Recebe share a single wake-up.
 */
#include "web/TCanalWeb.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/SocketErrors.h"

TCanalWeb::TCanalWeb()
{
    // Non-blocking, so a read in Recebe returns at once when the counter is already zero instead
    // of stalling the web thread.
    FEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw ESocketError(SocketErrorText(ErrnoText(errno), errno, "eventfd"));
}

TCanalWeb::~TCanalWeb() { ::close(FEventFd); }

void TCanalWeb::Acorda()
{
    const std::uint64_t one = 1;
    // Only fails once the counter is saturated, and then the reader is woken anyway.
    (void)!::write(FEventFd, &one, sizeof one);
}

void TCanalWeb::Publica(TRetratoWeb retrato)
{
    {
        std::lock_guard lock(FLock);
        // A newer snapshot overwrites one still waiting, so at most one snapshot is ever held.
        FPendente.Retrato = std::move(retrato);
    }
    Acorda();
}

void TCanalWeb::Confirma(quint64 pedido, int status)
{
    {
        std::lock_guard lock(FLock);
        FPendente.Confirmados.emplace_back(pedido, status);
    }
    Acorda();
}

void TCanalWeb::Registrado(quint64 pedido, TResultadoRegistro resultado)
{
    {
        std::lock_guard lock(FLock);
        FPendente.Registros.emplace_back(pedido, std::move(resultado));
    }
    Acorda();
}

void TCanalWeb::Comandado(quint64 pedido, TRespostaComando resposta)
{
    {
        std::lock_guard lock(FLock);
        FPendente.Comandos.emplace_back(pedido, resposta);
    }
    Acorda();
}

void TCanalWeb::Encerra()
{
    {
        std::lock_guard lock(FLock);
        FPendente.Encerrar = true;
    }
    Acorda();
}

TCanalWeb::TRecebido TCanalWeb::Recebe()
{
    std::uint64_t count = 0;
    (void)!::read(FEventFd, &count, sizeof count);
    std::lock_guard lock(FLock);
    TRecebido recebido = std::move(FPendente);
    FPendente = TRecebido{};
    // The end stays asked for: a later wake-up must not forget it.
    FPendente.Encerrar = recebido.Encerrar;
    return recebido;
}
