#pragma once

#include <QString>
#include <cstdio>

#include "platform/UserInterface.h"

class TBoundedWriter;

// The user interface of headless mode: every message box goes to standard error and, for the
// status log it listens to, every entry to standard output as it is added; both in UTF-8,
// through the bounded writer, so a reader that does not drain them never stops the server.
class THeadlessUserInterface : public TUserInterface {
public:
    explicit THeadlessUserInterface(std::FILE* out = stdout, std::FILE* err = stderr);
    // Waits a bounded time for what is still queued.
    ~THeadlessUserInterface() override;

    void MessageBox(const QString& text, const QString& caption, TMsgIcon icon) override;
    // Connected to the status log's entry signal.
    void StatusAdded(const QString& entry);
    // A line of its own on standard error.
    void ErrorLine(const QString& text);

private:
    TBoundedWriter& FWriter;
    int FOut;
    int FErr;
};
