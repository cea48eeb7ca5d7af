#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/TBoundedWriter.h"
#include "support/Wait.h"

namespace {

struct TPipe {
    TPipe() { EXPECT_EQ(::pipe2(Fd, O_CLOEXEC), 0); }
    ~TPipe()
    {
        ::close(Fd[0]);
        ::close(Fd[1]);
    }
    // What is there now, without waiting.
    QByteArray Drain()
    {
        QByteArray got;
        char buf[65536];
        ::fcntl(Fd[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(Fd[0], buf, sizeof buf)) > 0;)
            got.append(buf, n);
        return got;
    }
    int Fd[2];
};

// A reader that does not drain the pipe never blocks the writer's caller: lines beyond the
// bound are dropped and counted, and once the reader drains, one line says how many were lost.
TEST(TBoundedWriterTest, AStalledReaderCostsLinesNotTheCaller)
{
    TPipe out, lost;
    const QByteArray line = QByteArray(99, 'x') + '\n';
    QByteArray got;
    {
        TBoundedWriter writer(64 * 1024, lost.Fd[1]);
        QDeadlineTimer deadline(10000);
        int written = 0;
        // The pipe holds 64 KB, the writer 64 KB more: 5,000 lines of 100 bytes cannot all wait.
        for (; written < 5000 && !deadline.hasExpired(); ++written)
            writer.Write(out.Fd[1], line);
        ASSERT_EQ(written, 5000);
        ASSERT_TRUE(WaitUntil([&] { return writer.Dropped() > 0; }));
        EXPECT_FALSE(writer.Flush(50));  // nobody reads yet
        const quint64 dropped = writer.Dropped();
        EXPECT_GT(dropped, 0u);
        EXPECT_GE(5000u - dropped, 64u * 1024u / 100u);  // at least what the bound holds
        ASSERT_TRUE(WaitUntil([&] {
            got += out.Drain();
            return writer.Flush(0);
        }));
        got += out.Drain();
        EXPECT_EQ(got.size(), qsizetype(5000 - dropped) * line.size());
        EXPECT_EQ(got.count('\n'), qsizetype(5000 - dropped));
        EXPECT_EQ(lost.Drain(), "servidor-serial: " + QByteArray::number(dropped) +
                                    " lines of output were lost while nobody read them\n");
    }
}

// At the end of the process the rest is given up at once: one line on the lost-line descriptor,
// written without blocking, counts every line that did not reach the reader; when that
// descriptor is the same full pipe, the line is lost too, and still nothing blocks.
TEST(TBoundedWriterTest, FinishGivesUpAndCountsWhatNobodyRead)
{
    for (const bool mesmoPipe : {false, true}) {
        SCOPED_TRACE(mesmoPipe ? "lost line into the same full pipe" : "lost line into a pipe of its own");
        TPipe out, lost;
        const QByteArray line = QByteArray(63, 'x') + '\n';
        // More than the pipe holds may wait, so the writer is stuck inside a write.
        TBoundedWriter writer(128 * 1024, mesmoPipe ? out.Fd[1] : lost.Fd[1]);
        for (int i = 0; i < 5000; ++i)
            writer.Write(out.Fd[1], line);
        const int capacidade = ::fcntl(out.Fd[0], F_GETPIPE_SZ);
        int naPipe = 0;
        ASSERT_TRUE(WaitUntil([&] { return ::ioctl(out.Fd[0], FIONREAD, &naPipe) == 0 && naPipe == capacidade; }));

        const quint64 perdidas = writer.Finish(50);
        // A line only partly in the pipe counts as lost: its end never comes.
        EXPECT_EQ(perdidas, quint64(5000 - naPipe / line.size()));
        ::ioctl(out.Fd[0], FIONREAD, &naPipe);
        EXPECT_EQ(naPipe, capacidade);
        if (!mesmoPipe) {
            EXPECT_EQ(lost.Drain(), "servidor-serial: " + QByteArray::number(perdidas) +
                                        " lines of output were lost while nobody read them\n");
        }
        writer.Write(out.Fd[1], line);  // after the end nothing more is written
        // Here the line under way (which the process's end would cut) finishes once read; the
        // one written after the end never comes.
        QByteArray got;
        ASSERT_TRUE(WaitUntil([&] {
            got += out.Drain();
            return writer.Flush(0);
        }));
        got += out.Drain();
        EXPECT_EQ(got.size(), (capacidade / line.size() + 1) * line.size());
    }
}

}  // namespace
