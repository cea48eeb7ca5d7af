#pragma once

#include <cstdio>

#include "platform/UserInterface.h"

// The user interface of headless mode: every message box goes to standard error and, for the
// status log it listens to, every entry to standard output as it is added; both in UTF-8 and
// flushed at once.
class THeadlessUserInterface : public TUserInterface {
public:
    explicit THeadlessUserInterface(std::FILE* out = stdout, std::FILE* err = stderr)
        : FOut(out), FErr(err) {}

    void MessageBox(const QString& text, const QString& caption, TMsgIcon icon) override;
    // Connected to the status log's entry signal.
    void StatusAdded(const QString& entry);

private:
    std::FILE* FOut;
    std::FILE* FErr;
};
