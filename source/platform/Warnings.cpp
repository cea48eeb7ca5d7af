#include "platform/Warnings.h"

#include <QHash>
#include <QSet>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/TMainThreadExecutor.h"

namespace {

// Read and written on the main thread only.
TWarningSink gSink;
std::mutex gNoticeLock;
std::function<void(const QString&)> gNotice;
// The advice given per cause since the cause last went away; under gNoticeLock.
QHash<QString, QSet<QString>> gGiven;

// The thread that set a sink: the main thread. Until one is set, every warning is dropped.
std::atomic<std::thread::id> gSinkThread{};

void Deliver(const QString& source, const QString& method, const QString& text)
{
    if (gSink)
        gSink(source, method, text);
}

}  // namespace

void Warn(const QString& source, const QString& method, const QString& text) noexcept
{
    // Told apart without making the executor, which a warning for want of descriptors could
    // not make.
    const std::thread::id main = gSinkThread.load();
    if (main == std::thread::id())
        return;
    try {
        if (std::this_thread::get_id() == main)
            Deliver(source, method, text);
        else
            TMainThreadExecutor::Instance().Post([=] { Deliver(source, method, text); });
    } catch (...) {
        // A record that cannot be made is dropped: a warning never breaks what raised it.
    }
}

void SetWarningSink(TWarningSink sink)
{
    gSink = std::move(sink);
    gSinkThread = std::this_thread::get_id();
}

void Advise(const QString& source, const QString& method, const QString& text, const QString& cause) noexcept
{
    try {
        std::function<void(const QString&)> notice;
        {
            std::lock_guard lock(gNoticeLock);
            QSet<QString>& given = gGiven[cause];
            if (given.contains(text))
                return;
            given.insert(text);
            notice = gNotice;
        }
        Warn(source, method, text);
        if (notice)
            notice(text);
    } catch (...) {
        // As for warnings: telling the user never breaks what failed.
    }
}

void ClearAdvice(const QString& cause) noexcept
{
    try {
        std::lock_guard lock(gNoticeLock);
        gGiven.remove(cause);
    } catch (...) {
        // The advice may then come once more: nothing worse.
    }
}

void SetNoticeSink(std::function<void(const QString& line)> sink)
{
    std::lock_guard lock(gNoticeLock);
    gNotice = std::move(sink);
}
