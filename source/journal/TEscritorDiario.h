#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "journal/TDiarioPesagens.h"

class TMainThreadExecutor;

// The journal's thread: owns the writer connection and commits what the main thread submits,
// one record at a time, in the order submitted. The main thread never waits for the disk: a
// submission returns at once and its outcome comes back later as a step of the main-thread
// executor.
class TEscritorDiario {
public:
    using TDesfecho = std::function<void(const TDesfechoDiario&)>;

    // `pasta` is the program folder; `executor` runs the outcomes on the main thread.
    TEscritorDiario(const QString& pasta, TMainThreadExecutor& executor);
    // Stops with the default bound.
    ~TEscritorDiario();
    TEscritorDiario(const TEscritorDiario&) = delete;
    TEscritorDiario& operator=(const TEscritorDiario&) = delete;

    // Queues a weighing or settings event; `desfecho` runs on the main thread once it is on
    // disk, or has failed. False (and no outcome) once stopped.
    bool Submete(TRegistroPesagem registro, TDesfecho desfecho);
    // Queues any step on the journal (settings events, checks), in order with the records.
    bool SubmeteTrabalho(std::function<TDesfechoDiario(TDiarioPesagens&)> faz, TDesfecho desfecho);
    // Queues a retention purge (TDiarioPesagens::Purga) with the time it is judged at.
    bool SubmetePurga(int dias, std::int64_t agoraMs, const std::string& versaoPrograma, TDesfecho desfecho);

    // Commits what is queued, then ends the thread. Waits at most `limite`; a thread still
    // busy then (a disk that hangs) is left to finish alone, its outcomes dropped. True when
    // it ended in time.
    bool Para(std::chrono::milliseconds limite = std::chrono::milliseconds(5000));

    // Submitted and not yet committed (for the status and the metrics).
    std::size_t Pendentes() const;

private:
    struct TTrabalho {
        std::function<TDesfechoDiario(TDiarioPesagens&)> Faz;
        TDesfecho Desfecho;
    };
    // What the thread shares with this object; the thread keeps it alive when left alone.
    struct TEstado {
        explicit TEstado(const QString& pasta) : Diario(pasta) {}
        std::mutex Lock;
        std::condition_variable Acorda;
        std::condition_variable Terminou;
        std::deque<TTrabalho> Fila;
        bool Parar = false;
        bool Fim = false;
        std::size_t EmCurso = 0;
        TDiarioPesagens Diario;  // the journal thread's alone
    };

    bool Enfileira(TTrabalho trabalho);
    static void Roda(std::shared_ptr<TEstado> estado, TMainThreadExecutor* executor);

    TMainThreadExecutor& FExecutor;
    std::shared_ptr<TEstado> FEstado;
    std::thread FThread;
};
