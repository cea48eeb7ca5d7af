/*
 * Finds and loads the logging configuration and starts and stops logging around it. The program
 * folder, set explicitly or else the application's directory, gives both the log folder and the
 * krlog.config path. loadLogConfiguration takes that file's lines, or the built-in defaults,
 * resets the log manager and hands it the lines. startLogging sets the folder before loading,
 * because the config path is derived from it. It also installs a sink that turns warnings into log
 * records, which shutdownLogging removes before resetting the manager.
 */
#include "Log/UKrLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <mutex>

#include "Log/TKrCSVFileHandler.h"
#include "Log/TKrCSVTextFormatter.h"
#include "Log/TKrCSVTextFormatter2.h"
#include "Log/TKrClassRegistry.h"
#include "Log/TKrFileHandlerNULL.h"
#include "Log/TKrJsonFileHandler.h"
#include "Log/TKrJsonTextFormatter.h"
#include "Log/TKrLogLevel.h"
#include "Log/TKrLogManager.h"
#include "Log/TKrLogger.h"
#include "platform/ByteOrderMark.h"
#include "platform/FileIO.h"
#include "platform/Warnings.h"

namespace {

// Guards the folder and its flag, which are read and written from any thread.
std::mutex gFolderMutex;
QString gProgramFolder;
// Kept apart from the folder so that any value once set wins over the application's directory.
bool gProgramFolderSet = false;

// Appends '/' only when it is missing: "a/b" and "a/b/" both give "a/b/".
QString WithSeparator(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

void setLogProgramFolder(const QString& folder)
{
    std::lock_guard lock(gFolderMutex);
    gProgramFolder = folder;
    gProgramFolderSet = true;
}

QString getLogProgramFolder()
{
    {
        std::lock_guard lock(gFolderMutex);
        if (gProgramFolderSet)
            return gProgramFolder;
    }
    // Reached with the lock already released, only when no folder was ever set.
    return QCoreApplication::applicationDirPath();
}

QString getLogFolderName()
{
    return WithSeparator(getLogProgramFolder()) + QStringLiteral("log/");
}

QString getLogConfigFileName()
{
    return WithSeparator(getLogProgramFolder()) + QStringLiteral("krlog.config");
}

// Used whenever krlog.config is missing or unreadable; its root handler is TKrFileHandlerNULL at
// level OFF.
QStringList getDefaultLogConfiguration()
{
    return {
        QStringLiteral("# Global logging properties."),
        QStringLiteral("# ") + QString(42, QLatin1Char('-')),
        QStringLiteral("root.handlers=TKrFileHandlerNULL"),
        QStringLiteral("root.level=OFF"),
        QString(),
        QStringLiteral("# Handlers"),
        QStringLiteral("# ") + QString(41, QLatin1Char('-')),
        QString(),
        QStringLiteral("# --- TKrOrvaneFormatter ---"),
        QStringLiteral("# Override of global logging level"),
        QStringLiteral("#TKrOrvaneHandler.formatter=TKrOrvaneFormatter"),
        QStringLiteral("#TKrOrvaneHandler.level=INFO"),
        QString(),
        QStringLiteral("# --- TKrFileHandler ---"),
        QStringLiteral("# Override of global logging level"),
        QStringLiteral("TKrJsonFileHandler.formatter=TKrJsonTextFormatter"),
        QStringLiteral("TKrJsonFileHandler.level=OFF"),
        QString(),
        QStringLiteral("# Loggers"),
        QStringLiteral("# ") + QString(41, QLatin1Char('-')),
        QStringLiteral("# Override of handlers logging level"),
        QStringLiteral("#faturas.handlers=TKrJsonFileHandler"),
        QStringLiteral("#mensagens.handlers=TKrJsonFileHandler"),
    };
}

// Each of CR, LF and CRLF ends one line: "a\r\nb\n" gives ["a","b"], while "a\n\nb" gives
// ["a","","b"].
QStringList splitLogConfiguration(const QByteArray& bytes)
{
    const QString text = DecodeMarkedText(bytes);

    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        // A CR followed by LF is consumed as a single break; a lone CR still ends the line.
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // A last line without a break counts; a break at the end adds no empty line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

void loadLogConfiguration()
{
    QStringList lines = getDefaultLogConfiguration();
    const QString fileName = getLogConfigFileName();
    QByteArray bytes;
    QString reason;
    // A file that is read replaces the defaults whole; its lines are not merged with them.
    switch (ReadRegularFile(QFile::encodeName(fileName), bytes, reason)) {
    case TReadResult::Read:
        lines = splitLogConfiguration(bytes);
        break;
    case TReadResult::Missing:
        break;
    case TReadResult::Failed:
        // The program goes on with the defaults, but the reason is not lost.
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("No se puede leer %1: %2; se usa la configuración de log por omisión")
                                    .arg(fileName, reason)));
        break;
    }
    // The manager is reset before the lines are applied, on every load.
    TKrLogManager::Reset();
    TKrLogManager::getLogManager()->setProperties(lines);
}

void startLogging(const QString& programFolder)
{
    setLogProgramFolder(programFolder);
    // The two handler classes that the default configuration names are registered before it is
    // loaded.
    TKrClassRegistry::RegisterHandlerClass<TKrJsonFileHandler>(QStringLiteral("TKrJsonFileHandler"));
    TKrClassRegistry::RegisterHandlerClass<TKrFileHandlerNULL>(QStringLiteral("TKrFileHandlerNULL"));
    loadLogConfiguration();
    TKrClassRegistry::RegisterFormatterClass<TKrJsonTextFormatter>(QStringLiteral("TKrJsonTextFormatter"));
    TKrClassRegistry::RegisterHandlerClass<TKrCSVFileHandler>(QStringLiteral("TKrCSVFileHandler"));
    TKrClassRegistry::RegisterFormatterClass<TKrCSVTextFormatter>(QStringLiteral("TKrCSVTextFormatter"));
    TKrClassRegistry::RegisterFormatterClass<TKrCSVTextFormatter2>(QStringLiteral("TKrCSVTextFormatter2"));
    // What the system goes on after on purpose is recorded on a logger of its own.
    SetWarningSink([](const QString& source, const QString& method, const QString& text) {
        // Each warning becomes a WARNING record on kWarningLogger, with its source and method and
        // no extra arguments.
        TKrLogger::getLogger(kWarningLogger)->log(TKrLogLevel::WARNING, source, method, text, QVariantList());
    });
}

void shutdownLogging()
{
    // The sink is dropped first, so warnings stop going to a logger before the manager is reset.
    SetWarningSink(nullptr);
    TKrLogManager::Reset();
}
