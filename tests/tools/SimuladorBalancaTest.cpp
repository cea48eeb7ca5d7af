#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/TClientSocket.h"
#include "platform/TComDataPacket.h"
#include "platform/TComPort.h"
#include "support/ChildProcess.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

namespace {

// Processor time the simulator used so far, in clock ticks.
long Ticks(const TSimulator& simulator)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(simulator.Pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
}

// Asleep waiting on its signals alone: it has seen that nobody has the device open and dealt
// with what was left. The second field of a poll or ppoll call is the descriptor count.
bool WaitsWithoutTheDevice(const TSimulator& simulator)
{
    QFile call(QStringLiteral("/proc/%1/syscall").arg(simulator.Pid()));
    if (!call.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = call.readAll().trimmed().split(' ');
    return fields.size() > 2 && fields[0] != "running" && fields[2] == "0x1";
}

// Receives the simulator's telegrams through the real serial port component.
struct TSerialListener {
    TComPort Port;
    TComDataPacket Packet;
    QStringList Telegrams;
    explicit TSerialListener(const QString& device)
    {
        Port.SetPort(device);
        Packet.SetComPort(&Port);
        Packet.SetStopString(QStringLiteral("\r\n"));
        Packet.SetOnPacket([this](TComDataPacket&, const QString& text) { Telegrams << text; });
        Port.Open();
    }
};

// While nobody has the device open the master reports a hang-up at every poll: the simulator
// must wait quietly for the next open instead of spinning a core.
TEST(SimuladorBalancaTest, WaitsQuietlyWhileNobodyHasTheDeviceOpen)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("balanca");
    TSimulator simulator({"--serial", link, "--weights", "120", "--interval-ms", "20"});
    ASSERT_EQ(simulator.ReadyLine, link);
    {
        TSerialListener listener(link);
        ASSERT_TRUE(WaitUntil([&] { return !listener.Telegrams.isEmpty(); }));
    }
    const long before = Ticks(simulator);
    RunEventsFor(2000);
    const long used = Ticks(simulator) - before;
    ASSERT_GE(before, 0);
    // A spinning loop takes about 200 ticks in 2 s; a quiet one a few.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << used << " ticks in 2 s";
    TSerialListener again(link);
    EXPECT_TRUE(WaitUntil([&] { return !again.Telegrams.isEmpty(); }));
}

TEST(SimuladorBalancaTest, SerialLinkStreamsTheWeightsInTurnAndSurvivesReopening)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("balanca");
    TSimulator simulator({"--serial", link, "--weights", "120,3450", "--interval-ms", "20"});
    ASSERT_EQ(simulator.ReadyLine, link);
    ASSERT_TRUE(QFileInfo(link).isSymLink());

    // Nobody had it open for a while: nothing stale is waiting, and a second round works too.
    RunEventsFor(200);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TSerialListener listener(link);
        ASSERT_TRUE(WaitUntil([&] { return listener.Telegrams.size() >= 4; }));
        const QStringList weights{"  000120 kg", "  003450 kg"};
        // The first may be cut by the open; after it they alternate.
        const int first = weights.indexOf(listener.Telegrams[1]);
        ASSERT_GE(first, 0) << listener.Telegrams.join('|').toStdString();
        for (int i = 1; i < listener.Telegrams.size(); ++i)
            EXPECT_EQ(listener.Telegrams[i], weights[(first + i - 1) % 2]);
    }
    EXPECT_EQ(simulator.Terminate(), 0);
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = TListener::Loopback(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Reads what arrives on a raw connection or terminal within the time given; stops early once
// `enough` bytes have come.
QByteArray ReadFor(int fd, int ms, qsizetype enough = -1)
{
    QByteArray all;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && (enough < 0 || all.size() < enough)) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        all.append(buffer, got);
    }
    return all;
}

TEST(SimuladorBalancaTest, TcpStreamsToEveryClientAndStopsAfterTheCount)
{
    TSimulator simulator({"--tcp", "0", "--weights", "7,8", "--format", "\\x02{peso}\\t\\\\\\x03",
                          "--interval-ms", "20", "--count", "3"});
    bool ok = false;
    const int port = simulator.ReadyLine.toInt(&ok);
    ASSERT_TRUE(ok && port > 0) << simulator.ReadyLine.toStdString();

    TClientSocket client;
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    client.Open();
    QByteArray got;
    while (got.count('\x03') < 3)
        got += client.ReceiveBuf(500);
    EXPECT_EQ(got, QByteArray("\x02" "000007\t\\\x03\x02" "000008\t\\\x03\x02" "000007\t\\\x03"));
    // After the count it stays connected and silent.
    const int fd = ConnectLoopback(port);
    EXPECT_EQ(ReadFor(fd, 300), QByteArray());
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

TEST(SimuladorBalancaTest, EveryClientGetsTheTelegrams)
{
    TSimulator simulator({"--tcp", "0", "--interval-ms", "20"});
    const int port = simulator.ReadyLine.toInt();
    ASSERT_GT(port, 0);
    int fds[2];
    for (int& fd : fds)
        fd = ConnectLoopback(port);
    for (int fd : fds) {
        EXPECT_TRUE(ReadFor(fd, 500).contains("  000000 kg\r\n"));
        ::close(fd);
    }
    EXPECT_EQ(simulator.Terminate(), 0);
}

// A polled scale: weights 1234 and 5678 in turn, one telegram per "SI\r\n".
QStringList PolledArguments(QStringList arguments)
{
    return arguments << "--poll" << "SI\\r\\n" << "--weights" << "1234,5678" << "--format"
                     << "S S     {peso} g\\r\\n" << "--interval-ms" << "20";
}

QByteArray PolledAnswer(int n)
{
    return n % 2 == 0 ? "S S     001234 g\r\n" : "S S     005678 g\r\n";
}

void Write(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), bytes.size());
}

// Pieces written apart, and how many answers they ask for once all are written.
struct TPollCase {
    const char* Name;
    QList<QByteArray> Pieces;
    int Answers;
};
const TPollCase kPollCases[] = {
    {"one request", {"SI\r\n"}, 1},
    {"split across two writes", {"SI", "\r\n"}, 1},
    {"two in one write", {"SI\r\nSI\r\n"}, 2},
    {"among other bytes, after a broken start", {"xxSI\r", "SI\r\nyy"}, 1},
};

// Runs the cases on one connection; `answered` counts the answers the simulator gave so far.
void ExpectOneAnswerPerRequest(int fd, int& answered)
{
    for (const TPollCase& c : kPollCases) {
        SCOPED_TRACE(c.Name);
        for (qsizetype i = 0; i < c.Pieces.size(); ++i) {
            Write(fd, c.Pieces[i]);
            if (i + 1 < c.Pieces.size()) {
                EXPECT_EQ(ReadFor(fd, 200), QByteArray()) << "answered a part";
            }
        }
        QByteArray expected;
        for (int i = 0; i < c.Answers; ++i)
            expected += PolledAnswer(answered++);
        EXPECT_EQ(ReadFor(fd, 10000, expected.size()), expected);
    }
}

int OpenRawTerminal(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio {};
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

TEST(SimuladorBalancaTest, PolledOverTheSerialLinkAnswersEachRequestOnce)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("balanca");
    TSimulator simulator(PolledArguments({"--serial", link}));
    ASSERT_EQ(simulator.ReadyLine, link);
    int answered = 0;
    int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadFor(fd, 500), QByteArray()) << "unasked";
    ExpectOneAnswerPerRequest(fd, answered);

    // The last user leaves an answer unread; the next one finds nothing waiting, and in between
    // the simulator waits quietly.
    Write(fd, "SI\r\n");
    ++answered;
    pollfd wait{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 10000), 1);
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return WaitsWithoutTheDevice(simulator); }));
    const long before = Ticks(simulator);
    ASSERT_GE(before, 0);
    RunEventsFor(1000);
    fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadFor(fd, 500), QByteArray()) << "unasked or stale";
    // A spinning loop takes about 150 ticks in 1.5 s; a quiet one a few.
    const long used = Ticks(simulator) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << used << " ticks in 1.5 s";
    ExpectOneAnswerPerRequest(fd, answered);
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

TEST(SimuladorBalancaTest, PolledOverTcpAnswersOnlyWhoAsked)
{
    int requests = 0;
    for (const TPollCase& c : kPollCases)
        requests += c.Answers;
    // The cases on the first client, one answer each to both clients below, then silence.
    const int count = requests + 2;
    TSimulator simulator(PolledArguments({"--tcp", "0", "--count", QString::number(count)}));
    const int port = simulator.ReadyLine.toInt();
    ASSERT_GT(port, 0);

    const int first = ConnectLoopback(port);
    EXPECT_EQ(ReadFor(first, 500), QByteArray()) << "unasked";
    int answered = 0;
    ExpectOneAnswerPerRequest(first, answered);

    // Each client has its own half request: these two halves make none together.
    const int second = ConnectLoopback(port);
    Write(first, "SI");
    Write(second, "\r\n");
    EXPECT_EQ(ReadFor(second, 300), QByteArray());
    Write(second, "SI\r\n");
    EXPECT_EQ(ReadFor(second, 10000, 1), PolledAnswer(answered++));
    Write(first, "\r\n");
    EXPECT_EQ(ReadFor(first, 10000, 1), PolledAnswer(answered++));
    EXPECT_EQ(ReadFor(second, 300), QByteArray()) << "answered the other client";

    // Past the count, requests go unanswered and the clients stay connected.
    ASSERT_EQ(answered, count);
    Write(first, "SI\r\n");
    Write(second, "SI\r\n");
    EXPECT_EQ(ReadFor(first, 300), QByteArray());
    EXPECT_EQ(ReadFor(second, 300), QByteArray());
    for (const int fd : {first, second}) {
        pollfd wait{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&wait, 1, 0), 0) << "closed";
        ::close(fd);
    }
    EXPECT_EQ(simulator.Terminate(), 0);
}

TEST(SimuladorBalancaTest, BadArgumentsAreRefused)
{
    for (const QStringList& arguments : {QStringList{}, QStringList{"--tcp", "70000"},
                                         QStringList{"--tcp", "0", "--serial", "/tmp/x"},
                                         QStringList{"--tcp", "0", "--weights", "1,x"},
                                         QStringList{"--tcp", "0", "--format", "\\q"},
                                         QStringList{"--tcp", "0", "--interval-ms", "0"},
                                         QStringList{"--tcp", "0", "--poll", ""},
                                         QStringList{"--tcp", "0", "--poll", "\\x4"}}) {
        QProcess process;
        process.start(TSimulator::Program(), arguments);
        ASSERT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
    }
}

}  // namespace
