#include "platform/Warnings.h"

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

void Warn(const QString& source, const QString& method, const QString& text)
{
    TMainThreadExecutor& executor = TMainThreadExecutor::Instance();
    if (executor.IsMainThread())
        Deliver(source, method, text);
    else
        executor.Post([=] { Deliver(source, method, text); });
}

void SetWarningSink(TWarningSink sink) { gSink = std::move(sink); }
