#pragma once

#include <QString>
#include <functional>

// Where the system goes on after a failure on purpose, it leaves one warning record. The
// platform and the scale layers raise them here; the logging framework, while it runs, is the
// sink. The sink runs on the main thread only: a warning of another thread is handed over to
// it, and one raised while no sink is set (before the logging start-up or after its shut-down)
// is dropped.
using TWarningSink = std::function<void(const QString& source, const QString& method, const QString& text)>;

// Any thread. Never raises: a record that cannot be made is dropped.
void Warn(const QString& source, const QString& method, const QString& text) noexcept;
// Main thread; an empty sink drops every later warning.
void SetWarningSink(TWarningSink sink);

// A failure the user can mend: its WARNING record, and one line for the user where there is
// no window (headless standard error), beside the texts the system shows anyway.
void Advise(const QString& source, const QString& method, const QString& text) noexcept;
// Where the user's lines go (headless mode: standard error); none by default. Any thread.
void SetNoticeSink(std::function<void(const QString& line)> sink);
