#include <gtest/gtest.h>

#include <thread>

#include "platform/TMainThreadExecutor.h"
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
