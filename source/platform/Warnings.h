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
// no window (headless standard error), beside the texts the system shows anyway. Given once
// per cause: `cause` names what it is about (a port, a file), and the same text for the same
// cause is given again only after ClearAdvice(cause), so a failure retried every second does
// not repeat its advice. Any thread.
void Advise(const QString& source, const QString& method, const QString& text, const QString& cause) noexcept;
// The cause went away (the port opened, the file was written): its advice is given again
// should it come back.
void ClearAdvice(const QString& cause) noexcept;
// Where the user's lines go (headless mode: standard error); none by default. Any thread.
void SetNoticeSink(std::function<void(const QString& line)> sink);
