#pragma once

#include <QByteArray>
#include <memory>
#include <unistd.h>

// Writes lines to standard output and error from a thread of its own, so the main thread
// never blocks on a reader that does not drain them (a full pipe, a terminal stopped with
// Ctrl+S, a stalled journal). What is waiting is bounded: a line that does not fit is dropped
// and counted, and once the backlog has drained one line on standard error tells how many were
// lost. The inherited descriptors keep their blocking mode: that flag is shared with whoever
// handed them over.
class TBoundedWriter {
public:
    static constexpr qsizetype kDefaultLimit = 1024 * 1024;

    // lostFd: where the line about lost lines goes.
    explicit TBoundedWriter(qsizetype limit = kDefaultLimit, int lostFd = STDERR_FILENO);
    // Flushes within a second; a writer still blocked on a stalled reader is left behind.
    ~TBoundedWriter();
    TBoundedWriter(const TBoundedWriter&) = delete;
    TBoundedWriter& operator=(const TBoundedWriter&) = delete;

    // The process's writer; never destroyed, so lines written at exit find it.
    static TBoundedWriter& Instance();

    // Queues the bytes (one or more whole lines) for the descriptor; never blocks.
    void Write(int fd, const QByteArray& bytes);
    // Waits until everything queued is written, at most timeoutMs; false when time ran out.
    bool Flush(int timeoutMs);
    // At the end of the process: flushes for at most timeoutMs, then gives up what is still
    // waiting and tells on the lost-line descriptor, without blocking, how many lines were lost
    // and not yet told (none of that line either when that descriptor is full too). Returns
    // that number; nothing more is written afterwards.
    quint64 Finish(int timeoutMs);
    // Lines dropped since the start.
    quint64 Dropped() const;

private:
    struct TState;
    // Shared with the thread, which may outlive this object when its reader stalls.
    std::shared_ptr<TState> F;
};
