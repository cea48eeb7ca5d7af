#include "platform/ApplicationErrors.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/Exception.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/UserInterface.h"

void HandleException(std::exception_ptr error)
{
    // Boxes belong to the main thread: another thread's error is handed over to it.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        TMainThreadExecutor::Instance().Post([error] { std::rethrow_exception(error); });
        return;
    }
    UserInterface().MessageBox(ExceptionMessage(error), kApplicationTitle, TMsgIcon::Error);
}
