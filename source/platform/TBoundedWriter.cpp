/*
 * Queues output lines and writes them from a detached thread. Write appends to the queue under the
 * lock and never waits on a descriptor. Run takes lines one at a time and writes each with the
 * lock released. Lines that would push Queued past Limit are only counted, and once the queue is
 * empty the thread writes one line about them to LostFd. TState is shared by pointer with the
 * thread, so the thread keeps it alive even after the writer is gone.
 */
#include "platform/TBoundedWriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/FileIO.h"

struct TBoundedWriter::TState {
    struct TLine {
        int Fd = -1;
        QByteArray Bytes;
    };

    TState(qsizetype limit, int lostFd) : Limit(limit), LostFd(lostFd) {}
    void Run();
    static QByteArray LostLine(quint64 lines);
    // Untold drops count as pending too, so Flush also waits for the lost-line to be written.
    bool Idle() const { return Queue.empty() && InFlight == 0 && DroppedUntold == 0; }

    const qsizetype Limit;
    const int LostFd;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Drained;
    std::deque<TLine> Queue;
    // Total bytes of the lines in Queue; Write compares it with Limit.
    qsizetype Queued = 0;
    // Lines the write under way stands for: one, or those that the lost-line tells of.
    quint64 InFlight = 0;
    bool Stop = false;
    quint64 Dropped = 0;
    quint64 DroppedUntold = 0;
};

void TBoundedWriter::TState::Run()
{
    std::unique_lock lock(Lock);
    for (;;) {
        // Stop alone does not end the loop while lines or untold drops remain, so lines queued
        // before the destructor's Stop are still written.
        Wake.wait(lock, [this] { return Stop || !Queue.empty() || DroppedUntold > 0; });
        TLine line;
        if (!Queue.empty()) {
            line = std::move(Queue.front());
            Queue.pop_front();
            Queued -= line.Bytes.size();
            InFlight = 1;
        } else if (DroppedUntold > 0) {
            // The backlog has drained: say once what was lost meanwhile.
            line = {LostFd, LostLine(DroppedUntold)};
            InFlight = DroppedUntold;
            DroppedUntold = 0;
        } else {
            return;  // stopping, and nothing is left
        }
        // Released during the write, so Write and Flush never wait behind a reader that does not
        // drain.
        lock.unlock();
        (void)WriteAll(line.Fd, line.Bytes.constData(), line.Bytes.size());
        lock.lock();
        InFlight = 0;
        // Flush is woken only when nothing is queued, in flight or untold, not after every line.
        if (Idle())
            Drained.notify_all();
    }
}

QByteArray TBoundedWriter::TState::LostLine(quint64 lines)
{
    return QByteArray("servidor-serial: ") + QByteArray::number(lines) +
           " lines of output were lost while nobody read them\n";
}

// The thread holds its own copy of the pointer, so the state outlives the writer if the thread is
// still blocked.
TBoundedWriter::TBoundedWriter(qsizetype limit, int lostFd) : F(std::make_shared<TState>(limit, lostFd))
{
    std::thread([state = F] { state->Run(); }).detach();
}

TBoundedWriter::~TBoundedWriter()
{
    Flush(1000);
    {
        std::lock_guard lock(F->Lock);
        F->Stop = true;
    }
    F->Wake.notify_all();
}

TBoundedWriter& TBoundedWriter::Instance()
{
    // Allocated and never deleted, so its destructor never runs at process exit.
    static TBoundedWriter* instance = new TBoundedWriter;
    return *instance;
}

void TBoundedWriter::Write(int fd, const QByteArray& bytes)
{
    {
        std::lock_guard lock(F->Lock);
        if (F->Stop)
            return;  // finished: nothing more is written, nor told
        // Example: with Limit 1048576 and Queued 1048000, a 600-byte line gives 1048600 and is
        // dropped. A line longer than Limit is dropped even when the queue is empty.
        if (F->Queued + bytes.size() > F->Limit) {
            ++F->Dropped;
            ++F->DroppedUntold;
        } else {
            F->Queue.push_back({fd, bytes});
            F->Queued += bytes.size();
        }
    }
    F->Wake.notify_one();
}

bool TBoundedWriter::Flush(int timeoutMs)
{
    std::unique_lock lock(F->Lock);
    return F->Drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return F->Idle(); });
}

quint64 TBoundedWriter::Finish(int timeoutMs)
{
    if (Flush(timeoutMs))
        return 0;
    quint64 lost = 0;
    {
        std::lock_guard lock(F->Lock);
        // A line still being written will not be finished either: the process ends.
        lost = F->DroppedUntold + F->Queue.size() + F->InFlight;
        F->Queue.clear();
        F->Queued = 0;
        F->DroppedUntold = 0;
        F->Stop = true;
    }
    F->Wake.notify_all();
    if (lost > 0) {
        const QByteArray line = TState::LostLine(lost);
        (void)WriteWithoutBlocking(F->LostFd, line.constData(), line.size());
    }
    return lost;
}

quint64 TBoundedWriter::Dropped() const
{
    std::lock_guard lock(F->Lock);
    return F->Dropped;
}
