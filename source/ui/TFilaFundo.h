#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// One background thread that runs jobs in order, for work that must stay off the event loop.
// A job queued under a key replaces the one still waiting under that key, so a burst of
// requests costs one run and the queue never holds more than one job per key. Made, fed and
// stopped on one thread (the main one); the thread starts with the first job.
class TFilaFundo {
public:
    using TTarefa = std::function<void()>;

    TFilaFundo() = default;
    ~TFilaFundo() { Para(); }
    TFilaFundo(const TFilaFundo&) = delete;
    TFilaFundo& operator=(const TFilaFundo&) = delete;

    // Ignored once stopped.
    void Agenda(int chave, TTarefa tarefa);
    // Drops the waiting jobs, tells the running one to stop (Parando) and waits for its end.
    void Para();
    // For a long job to check now and then: it should end soon.
    bool Parando() const { return FParando.load(std::memory_order_acquire); }

private:
    void Roda();

    std::mutex FLock;
    std::condition_variable FMudou;
    std::deque<std::pair<int, TTarefa>> FFila;
    std::atomic<bool> FParando{false};
    std::thread FThread;
};
