#include "ui/TFilaFundo.h"

#include <exception>

#include "platform/ApplicationErrors.h"

void TFilaFundo::Agenda(int chave, TTarefa tarefa)
{
    {
        std::lock_guard lock(FLock);
        if (FParando.load(std::memory_order_relaxed))
            return;
        bool trocada = false;
        for (auto& [k, t] : FFila)
            if (k == chave) {
                t = std::move(tarefa);
                trocada = true;
                break;
            }
        if (!trocada)
            FFila.emplace_back(chave, std::move(tarefa));
        if (!FThread.joinable())
            FThread = std::thread([this] { Roda(); });
    }
    FMudou.notify_one();
}

void TFilaFundo::Para()
{
    std::deque<std::pair<int, TTarefa>> descartadas;
    {
        std::lock_guard lock(FLock);
        FParando.store(true, std::memory_order_release);
        descartadas.swap(FFila);
    }
    FMudou.notify_one();
    // Jobs never wait for the thread that stops them, so this wait ends with the running job.
    if (FThread.joinable())
        FThread.join();
}

void TFilaFundo::Roda()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FMudou.wait(lock, [this] { return !FFila.empty() || FParando.load(std::memory_order_relaxed); });
        if (FFila.empty())
            return;
        TTarefa tarefa = std::move(FFila.front().second);
        FFila.pop_front();
        lock.unlock();
        try {
            tarefa();
        } catch (...) {
            // Handed over to the main thread's error handler.
            HandleException(std::current_exception());
        }
        tarefa = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
}
