#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

// Runs the main loop for at most `ms`, or until `fim` says so when it is given: a bounded wait
// in which readers still get their main-thread steps run.
inline void RodaLaco(int ms, const std::function<bool()>& fim = {})
{
    QDeadlineTimer limite(ms);
    while (!limite.hasExpired() && !(fim && fim())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}
