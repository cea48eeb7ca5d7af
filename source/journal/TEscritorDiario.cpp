/*
 * Runs one worker thread that takes journal jobs off a queue in the order they were submitted,
 * runs each on the journal, and posts each outcome back through the main-thread executor. The
 * submit methods wrap their work as a job, and Enfileira queues it under the shared state's lock.
 * The thread and this object share that state through a shared_ptr, so a detached thread keeps it
 * alive.
 */
#include "journal/TEscritorDiario.h"

#include "platform/TMainThreadExecutor.h"

TEscritorDiario::TEscritorDiario(const QString& pasta, TMainThreadExecutor& executor)
    : FExecutor(executor), FEstado(std::make_shared<TEstado>(pasta))
{
    // The thread gets its own share of the state and the executor's address, never `this`, so it
    // can outlive this object.
    FThread = std::thread(&TEscritorDiario::Roda, FEstado, &FExecutor);
}

TEscritorDiario::~TEscritorDiario() { Para(); }

bool TEscritorDiario::Submete(TRegistroPesagem registro, TDesfecho desfecho)
{
    return Enfileira({[registro = std::move(registro)](TDiarioPesagens& diario) { return diario.Registra(registro); },
                      std::move(desfecho)});
}

bool TEscritorDiario::SubmeteTrabalho(std::function<TDesfechoDiario(TDiarioPesagens&)> faz, TDesfecho desfecho)
{
    return Enfileira({std::move(faz), std::move(desfecho)});
}

bool TEscritorDiario::SubmetePurga(int dias, std::int64_t agoraMs, const std::string& versaoPrograma, TDesfecho desfecho)
{
    // The capture copies the version string, so the caller's string may be gone before the purge
    // runs.
    return Enfileira({[=](TDiarioPesagens& diario) { return diario.Purga(dias, agoraMs, versaoPrograma); },
                      std::move(desfecho)});
}

bool TEscritorDiario::Enfileira(TTrabalho trabalho)
{
    {
        std::lock_guard lock(FEstado->Lock);
        if (FEstado->Parar)
            return false;
        FEstado->Fila.push_back(std::move(trabalho));
    }
    FEstado->Acorda.notify_one();
    return true;
}

std::size_t TEscritorDiario::Pendentes() const
{
    std::lock_guard lock(FEstado->Lock);
    // EmCurso counts the job taken off the queue but still being committed, so it stays pending.
    return FEstado->Fila.size() + FEstado->EmCurso;
}

void TEscritorDiario::Roda(std::shared_ptr<TEstado> estado, TMainThreadExecutor* executor)
{
    std::unique_lock lock(estado->Lock);
    for (;;) {
        // Parar alone does not end the loop: jobs still queued are committed first.
        estado->Acorda.wait(lock, [&] { return estado->Parar || !estado->Fila.empty(); });
        if (estado->Fila.empty())
            break;  // stopping, and everything submitted is committed
        TTrabalho trabalho = std::move(estado->Fila.front());
        estado->Fila.pop_front();
        estado->EmCurso = 1;
        // Unlocked during the commit, so submitters and Pendentes never wait on the disk.
        lock.unlock();
        TDesfechoDiario desfecho = trabalho.Faz(estado->Diario);
        if (trabalho.Desfecho) {
            // Dropped when the program is ending (the executor is closed).
            executor->Post([desfecho = std::move(desfecho), fim = std::move(trabalho.Desfecho)] { fim(desfecho); });
        }
        lock.lock();
        estado->EmCurso = 0;
    }
    estado->Diario.Fecha();
    estado->Fim = true;
    estado->Terminou.notify_all();
}

bool TEscritorDiario::Para(std::chrono::milliseconds limite)
{
    if (!FThread.joinable())
        return true;
    bool terminou = false;
    {
        std::unique_lock lock(FEstado->Lock);
        FEstado->Parar = true;
        FEstado->Acorda.notify_one();
        // Waits on Fim rather than on join, because only a condition wait can be bounded by
        // `limite`.
        terminou = FEstado->Terminou.wait_for(lock, limite, [&] { return FEstado->Fim; });
    }
    if (terminou)
        FThread.join();
    else
        FThread.detach();  // it holds its own share of the state
    return terminou;
}
