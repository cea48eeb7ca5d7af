#include <gtest/gtest.h>

#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "platform/TComPort.h"
#include "platform/TMainThreadExecutor.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"
#include "support/Wait.h"

namespace {

// A warning of a reader thread reaches the sink on the main thread without the thread waiting;
// one raised with no sink set is dropped.
TEST(WarningsTest, AnotherThreadsWarningIsHandedToTheMainThread)
{
    TMainThreadExecutor::Instance();
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> threads;
    QStringList lines;
    SetWarningSink([&](const QString& source, const QString& method, const QString& text) {
        threads.push_back(std::this_thread::get_id());
        lines << source + "." + method + ": " + text;
    });
    Warn("Main", "Step", "one");
    std::thread([] { Warn("Reader", "Execute", QString::fromUtf8("dos, ñ")); }).join();
    EXPECT_EQ(lines, QStringList{"Main.Step: one"});  // the other is not delivered yet
    ASSERT_TRUE(WaitUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines[1], QString::fromUtf8("Reader.Execute: dos, ñ"));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{mainThread, mainThread}));

    std::thread([] { Warn("Reader", "Execute", "late"); }).join();
    SetWarningSink(nullptr);  // the logging shut down before the main thread took it
    RunEventsFor(50);
    Warn("Main", "Step", "after");
    EXPECT_EQ(lines.size(), 2);
}

// Advice is given once per cause, however often the failure comes back, and again once the
// cause went away and came back; a port's cause goes away when it opens.
TEST(WarningsTest, AdviceIsGivenOncePerCauseUntilTheCauseGoesAway)
{
    TRecordingWarnings warnings;
    QStringList notices;
    SetNoticeSink([&](const QString& line) { notices << line; });
    for (int i = 0; i < 3; ++i) {
        Advise("Source", "Method", "first", "cause A");
        Advise("Source", "Method", "second", "cause A");  // another text of the same cause
        Advise("Source", "Method", "first", "cause B");
    }
    EXPECT_EQ(notices, (QStringList{"first", "second", "first"}));
    ClearAdvice("cause A");
    Advise("Source", "Method", "first", "cause A");
    Advise("Source", "Method", "first", "cause B");
    EXPECT_EQ(notices.size(), 4);
    EXPECT_EQ(warnings.Lines.size(), 4);

    // A port name that is a folder, then a serial device, then a folder again.
    TPseudoTerminal pty;
    QTemporaryDir dir;
    const QString port = dir.filePath("scale");
    auto open = [&](const QString& target) {
        QFile::remove(port);
        EXPECT_TRUE(QFile::link(target, port));
        TComPort com;
        com.SetPort(port);
        try {
            com.Open();
        } catch (const EComPort&) {
        }
    };
    const QString advice = port + " is not a serial device (a directory)";
    notices.clear();
    open(dir.path());
    open(dir.path());
    EXPECT_EQ(notices, QStringList{advice});
    open(pty.DevicePath());
    open(dir.path());
    EXPECT_EQ(notices, (QStringList{advice, advice}));
    SetNoticeSink(nullptr);
}

TEST(WarningsTest, AFailingPostedStepGoesToTheErrorHandler)
{
    TRecordingUserInterface ui;
    TMainThreadExecutor executor;
    std::thread([&] {
        EXPECT_TRUE(executor.Post([] { throw Exception("step failed"); }));
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return ui.Boxes.size() == 1; }));
    EXPECT_EQ(ui.Boxes[0].Text, "step failed");
    executor.Shutdown();
    EXPECT_FALSE(executor.Post([] {}));
}

}  // namespace
