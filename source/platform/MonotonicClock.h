#pragma once

#include <QtGlobal>
#include <chrono>

// Milliseconds of a clock that never goes back, for ages of events.
inline qint64 MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
