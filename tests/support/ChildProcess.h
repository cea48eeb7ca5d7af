#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/Wait.h"

// A child process whose output is gathered as it comes; killed if it still runs at the end.
// Sanitizer builds start slowly: the default waits are generous.
class TChild {
public:
    static constexpr int kWait = 30000;

    TChild() = default;
    ~TChild()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(kWait);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Standard output (or error) goes to this file (a FIFO, say) instead of the test.
    void SetOutputFile(const QString& path) { FProcess.setStandardOutputFile(path); }
    void SetErrorFile(const QString& path) { FProcess.setStandardErrorFile(path); }
    void Start(const QString& program, const QStringList& arguments, const QString& folder = {},
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        FProcess.setProgram(program);
        FProcess.setArguments(arguments);
        if (!folder.isEmpty())
            FProcess.setWorkingDirectory(folder);
        FProcess.setProcessEnvironment(env);
        // A new run's output is its own.
        FOut.clear();
        FErr.clear();
        FProcess.start();
        ASSERT_TRUE(FProcess.waitForStarted(kWait)) << program.toStdString();
    }
    QString Out()
    {
        FOut += FProcess.readAllStandardOutput();
        return QString::fromUtf8(FOut);
    }
    QString Err()
    {
        FErr += FProcess.readAllStandardError();
        return QString::fromUtf8(FErr);
    }
    QStringList OutLines() { return Out().split('\n', Qt::SkipEmptyParts); }
    bool WaitOut(const QString& text, int ms = kWait)
    {
        return WaitUntil([&] { return Out().contains(text); }, ms);
    }
    // The exit status once it has ended; -1 when it did not end in time or crashed.
    int WaitExit(int ms = kWait)
    {
        if (!WaitUntil([&] { return FProcess.state() == QProcess::NotRunning; }, ms))
            return -1;
        Out();
        Err();
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }
    // Writes to its standard input.
    void Input(const QByteArray& bytes)
    {
        FProcess.write(bytes);
        FProcess.waitForBytesWritten(kWait);
    }
    bool Running() const { return FProcess.state() == QProcess::Running; }
    qint64 Pid() const { return FProcess.processId(); }
    void Signal(int signal) { ::kill(pid_t(FProcess.processId()), signal); }

private:
    QProcess FProcess;
    QByteArray FOut;
    QByteArray FErr;
};

// The scale simulator built beside the program; its first line is its device path or port.
class TSimulator : public TChild {
public:
    static QString Program() { return QStringLiteral(SERVIDOR_BUILD_DIR "/simulador-balanca"); }

    explicit TSimulator(const QStringList& arguments)
    {
        Start(Program(), arguments);
        WaitUntil([&] { return Out().contains('\n'); }, kWait);
        ReadyLine = Out().section('\n', 0, 0).trimmed();
    }
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int Terminate()
    {
        Signal(SIGTERM);
        return WaitExit();
    }
    QString ReadyLine;
};
