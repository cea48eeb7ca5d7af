/*
 * Runs journal queries on a worker thread of its own. Pede queues a query under FLock and signals
 * a condition variable. Roda takes one query at a time, runs it through Executa, files the output
 * in FProntas, then adds 1 to an eventfd the caller watches. Recebe clears the descriptor and
 * takes all finished outputs. Leitor opens the journal reader lazily and reopens it when the file
 * on disk is another one.
 */
#include "web/TConsultasDiario.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "journal/EDiario.h"
#include "journal/TDiarioPesagens.h"
#include "journal/TLeitorDiario.h"
#include "platform/SocketErrors.h"
#include "web/TextoHttp.h"

TConsultasDiario::TConsultasDiario(QString pasta) : FPasta(std::move(pasta))
{
    FEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw ESocketError(SocketErrorText(ErrnoText(errno), errno, "eventfd"));
    FThread = std::thread([this] { Roda(); });
}

TConsultasDiario::~TConsultasDiario()
{
    {
        std::lock_guard lock(FLock);
        FFim = true;
        // Queued queries not yet started are dropped. One already running finishes before join
        // returns.
        FFila.clear();
    }
    FPedido.notify_all();
    FThread.join();
    ::close(FEventFd);
}

void TConsultasDiario::Pede(quint64 pedido, TConsulta consulta)
{
    {
        std::lock_guard lock(FLock);
        FFila.emplace_back(pedido, std::move(consulta));
    }
    FPedido.notify_one();
}

std::vector<std::pair<quint64, TConsultasDiario::TSaida>> TConsultasDiario::Recebe()
{
    std::uint64_t n = 0;
    (void)!::read(FEventFd, &n, sizeof n);
    std::lock_guard lock(FLock);
    return std::exchange(FProntas, {});
}

void TConsultasDiario::Roda()
{
    for (;;) {
        std::pair<quint64, TConsulta> item;
        {
            std::unique_lock lock(FLock);
            FPedido.wait(lock, [this] { return FFim || !FFila.empty(); });
            // The end is checked before the queue, so shutdown wins over queries still waiting.
            if (FFim)
                break;
            item = std::move(FFila.front());
            FFila.pop_front();
        }
        // Runs outside the lock, so Pede and Recebe never wait on journal reads.
        TSaida saida = Executa(item.second);
        {
            std::lock_guard lock(FLock);
            FProntas.emplace_back(item.first, std::move(saida));
        }
        const std::uint64_t um = 1;
        (void)!::write(FEventFd, &um, sizeof um);
    }
    // Closed on the thread that used it.
    FLeitor.reset();
}

TLeitorDiario* TConsultasDiario::Leitor()
{
    if (FPasta.isEmpty())
        return nullptr;
    struct stat st {};
    const QByteArray caminho =
        QFile::encodeName(QDir(FPasta).filePath(QString::fromLatin1(TDiarioPesagens::kNomeArquivo)));
    // lstat judges a symbolic link by the link itself, not its target.
    if (::lstat(caminho.constData(), &st) != 0) {
        // No file (yet, or no more): nothing to read.
        FLeitor.reset();
        FChave.clear();
        return nullptr;
    }
    // A different device or inode means the file was replaced, so the old reader is closed.
    if (FLeitor && (st.st_dev != FDispositivo || st.st_ino != FInode))
        FLeitor.reset();
    if (!FLeitor) {
        // Cleared before opening, so if the reader's constructor throws, the key stays empty and
        // no reader is held.
        FChave.clear();
        auto leitor = std::make_unique<TLeitorDiario>(FPasta);
        FChave = leitor->ChavePublica();
        FLeitor = std::move(leitor);
        FDispositivo = st.st_dev;
        FInode = st.st_ino;
    }
    return FLeitor.get();
}

TConsultasDiario::TSaida TConsultasDiario::Executa(const TConsulta& consulta)
{
    try {
        // The query gets this object so it can call Leitor on this thread.
        return consulta(*this);
    } catch (const EDiario&) {
        // Opened afresh for the next query: the file may have been mended meanwhile.
        FLeitor.reset();
        FChave.clear();
        return {503, ErroJson("journal"), false};
    }
}
