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
    bool Idle() const { return Queue.empty() && !Writing && DroppedUntold == 0; }

    const qsizetype Limit;
    const int LostFd;
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Drained;
    std::deque<TLine> Queue;
    qsizetype Queued = 0;
    bool Writing = false;
    bool Stop = false;
    quint64 Dropped = 0;
    quint64 DroppedUntold = 0;
};

void TBoundedWriter::TState::Run()
{
    std::unique_lock lock(Lock);
    for (;;) {
        Wake.wait(lock, [this] { return Stop || !Queue.empty() || DroppedUntold > 0; });
        TLine line;
        if (!Queue.empty()) {
            line = std::move(Queue.front());
            Queue.pop_front();
            Queued -= line.Bytes.size();
        } else if (DroppedUntold > 0) {
            // The backlog has drained: say once what was lost meanwhile.
            line = {LostFd, QByteArray("servidor-serial: ") + QByteArray::number(DroppedUntold) +
                                " lines of output were lost while nobody read them\n"};
            DroppedUntold = 0;
        } else {
            return;  // stopping, and nothing is left
        }
        Writing = true;
        lock.unlock();
        (void)WriteAll(line.Fd, line.Bytes.constData(), line.Bytes.size());
        lock.lock();
        Writing = false;
        if (Idle())
            Drained.notify_all();
    }
}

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
    static TBoundedWriter* instance = new TBoundedWriter;
    return *instance;
}

void TBoundedWriter::Write(int fd, const QByteArray& bytes)
{
    {
        std::lock_guard lock(F->Lock);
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

quint64 TBoundedWriter::Dropped() const
{
    std::lock_guard lock(F->Lock);
    return F->Dropped;
}
