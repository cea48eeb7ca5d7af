#pragma once

#include <QTemporaryDir>

#include "platform/TInstanceLock.h"
#include "support/ScopedEnv.h"

// The single-instance lock held, as a running server holds it, in a runtime folder of this
// object's own: a check then leaves the ports alone, so the machine's ports never sway a test
// that is not about them.
class TServidorEmCurso {
public:
    bool Retido() const { return FLock.Result() == TInstanceLock::TResult::Acquired; }

private:
    QTemporaryDir FRuntime;
    TScopedEnv FEnv{"XDG_RUNTIME_DIR", FRuntime.path().toLocal8Bit()};
    TInstanceLock FLock{QStringLiteral("InstanciaIniciada")};
};
