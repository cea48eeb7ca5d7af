#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The start-up and shut-down of the logging framework, and where it finds its files.

// The program folder holds krlog.config and the "log" folder. Until it is set, the folder of
// the running executable.
void setLogProgramFolder(const QString& folder);
QString getLogProgramFolder();
// The "log" folder beside the program, with a trailing separator.
QString getLogFolderName();
// The full path of krlog.config in the program folder.
QString getLogConfigFileName();

// The 23 lines used when krlog.config is absent.
QStringList getDefaultLogConfiguration();
// The lines of a configuration file's bytes: Windows-1252 unless a byte-order mark names the
// encoding; lines end in CR LF, LF or CR.
QStringList splitLogConfiguration(const QByteArray& bytes);
// Reads krlog.config (or takes the defaults) into a fresh log manager. A file that cannot be
// read, or is no regular file (a FIFO is never opened), gives the defaults and one line on
// standard error naming it.
void loadLogConfiguration();

// The logger of the warnings the system leaves where it goes on after a failure on purpose.
inline const QString kWarningLogger = QStringLiteral("SERVIDOR");

// The start-up sequence: registers the handler and formatter classes and loads the
// configuration from the program folder, and makes the logging framework the sink of the
// system's warnings (logger "SERVIDOR", level WARNING). No logger exists afterwards.
void startLogging(const QString& programFolder);
// The shut-down: drops later warnings and resets the log manager so file handlers complete
// and close their files.
// The program entry makes this call on every way out.
void shutdownLogging();
