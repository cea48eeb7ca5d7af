#include "platform/Warnings.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/TMainThreadExecutor.h"

namespace {

// Read and written on the main thread only.
TWarningSink gSink;

void Deliver(const QString& source, const QString& method, const QString& text)
{
    if (gSink)
        gSink(source, method, text);
}

}  // namespace

void Warn(const QString& source, const QString& method, const QString& text) noexcept
{
    // Asked without the executor, which a warning for want of descriptors could not make.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && app->thread() == QThread::currentThread();
    try {
        if (mainThread)
            Deliver(source, method, text);
        else if (app)
            TMainThreadExecutor::Instance().Post([=] { Deliver(source, method, text); });
    } catch (...) {
        // A record that cannot be made is dropped: a warning never breaks what raised it.
    }
}

void SetWarningSink(TWarningSink sink) { gSink = std::move(sink); }
