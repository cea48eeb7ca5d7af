#pragma once

#include <QString>
#include <exception>
#include <utility>

// The title the application gives its boxes when an operation brings none of its own.
inline const QString kApplicationTitle = QStringLiteral("Servidor Serial");

// The application's general error handler: shows the error's message in a box with the
// error icon. Every entry point from an event loop hands it what its operation did not catch;
// on another thread than the main one, it hands the error over to the main thread.
void HandleException(std::exception_ptr error);

// Runs an event-loop entry point, on any thread's loop; nothing it raises unwinds into Qt.
// Returns false on failure.
template <class F>
bool Guarded(F&& step)
{
    try {
        std::forward<F>(step)();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
