#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Escapes.h"
#include "platform/TClientSocket.h"
#include "platform/TComDataPacket.h"
#include "platform/TComPort.h"
#include "support/ChildProcess.h"
#include "scale/TFormatoTelegrama.h"
#include "support/LoopbackListener.h"
#include "support/PrintQString.h"
#include "support/Wait.h"

namespace {

// Processor time the simulator used so far, in clock ticks.
long Ticks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
}
long Ticks(const TSimulator& simulator) { return Ticks(simulator.Pid()); }

// Asleep waiting on its signals and its standard input (the test's pipe) alone: it has seen
// that nobody has the device open and dealt with what was left. The second field of a poll or
// ppoll call is the descriptor count.
bool WaitsWithoutTheDevice(const TSimulator& simulator)
{
    QFile call(QStringLiteral("/proc/%1/syscall").arg(simulator.Pid()));
    if (!call.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = call.readAll().trimmed().split(' ');
    return fields.size() > 2 && fields[0] != "running" && fields[2] == "0x2";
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
                                         QStringList{"--tcp", "0", "--weights", "1x0"},
                                         QStringList{"--tcp", "0", "--weights", "1x-2"},
                                         QStringList{"--tcp", "0", "--weights", "1x2,3xa"},
                                         QStringList{"--tcp", "0", "--weights", "1x"},
                                         QStringList{"--tcp", "0", "--format", "\\q"},
                                         QStringList{"--tcp", "0", "--interval-ms", "0"},
                                         QStringList{"--tcp", "0", "--poll", ""},
                                         QStringList{"--tcp", "0", "--poll", "\\x4"},
                                         QStringList{"--tcp", "0", "--preset", "mettler"},
                                         QStringList{"--tcp", "0", "--preset", "sics", "--format", "{peso}"},
                                         QStringList{"--tcp", "0", "--decimals", "2"},
                                         QStringList{"--tcp", "0", "--unit", "kg"},
                                         QStringList{"--tcp", "0", "--weights", "-5"},
                                         QStringList{"--tcp", "0", "--preset", "sics", "--decimals", "6"},
                                         QStringList{"--tcp", "0", "--preset", "sics", "--unit", "t"},
                                         QStringList{"--tcp", "0", "--preset", "toledo", "--unit", "g"},
                                         QStringList{"--tcp", "0", "--preset", "sics", "--poll", "SI"},
                                         QStringList{"--tcp", "0", "--preset", "toledo", "--poll", "T"}}) {
        QProcess process;
        process.start(TSimulator::Program(), arguments);
        ASSERT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
        if (arguments.value(3).startsWith("1x")) {
            EXPECT_TRUE(process.readAllStandardError().contains("bad count")) << arguments.join(' ').toStdString();
        }
    }
}

// The weights of the telegrams in `bytes`, each telegram "{peso};".
QList<long long> Weights(const QByteArray& bytes)
{
    QList<long long> weights;
    for (const QByteArray& telegram : bytes.split(';'))
        if (!telegram.isEmpty())
            weights << telegram.toLongLong();
    return weights;
}

// Counts hold a weight for that many telegrams; with no client nobody receives one, so the
// first a client gets opens the cycle.
TEST(SimuladorBalancaTest, CountsHoldAWeightForThatManyTelegrams)
{
    const struct {
        const char* Weights;
        QList<long long> Expected;
    } cases[] = {
        {"5x3,9x2", {5, 5, 5, 9, 9, 5, 5, 5, 9, 9, 5}},
        {"4,6x2", {4, 6, 6, 4, 6, 6, 4}},
        {"1,2", {1, 2, 1, 2, 1}},
        {"7x1", {7, 7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Weights);
        TSimulator simulator({"--tcp", "0", "--weights", c.Weights, "--format", "{peso};", "--interval-ms", "10"});
        const int port = simulator.ReadyLine.toInt();
        ASSERT_GT(port, 0);
        const int fd = ConnectLoopback(port);
        const QByteArray got = ReadFor(fd, 30000, c.Expected.size() * 7);
        EXPECT_EQ(Weights(got).mid(0, c.Expected.size()), c.Expected) << got.toStdString();
        ::close(fd);
        EXPECT_EQ(simulator.Terminate(), 0);
    }
}

// The simulator with its standard input from a FIFO that the test holds open, so the test
// knows when a line has been read: what reaches a client after that comes from the new state.
class TSteered {
public:
    explicit TSteered(const QStringList& arguments)
    {
        const QByteArray fifo = QFile::encodeName(FDir.filePath("entrada"));
        EXPECT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        // Read and write: opening does not wait for the other end.
        FInput = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
        FProcess.setStandardInputFile(QString::fromLocal8Bit(fifo));
        FProcess.start(TSimulator::Program(), arguments);
        EXPECT_TRUE(FProcess.waitForStarted(TChild::kWait));
        WaitUntil([&] { return FOut.contains('\n') || !ReadOut(); }, TChild::kWait);
        ReadyLine = QString::fromUtf8(FOut.left(FOut.indexOf('\n')));
    }
    ~TSteered()
    {
        CloseInput();
        FProcess.kill();
        FProcess.waitForFinished(TChild::kWait);
    }

    // Writes the line and waits until the simulator has taken it.
    void Type(const QByteArray& line)
    {
        const QByteArray bytes = line + '\n';
        ASSERT_EQ(::write(FInput, bytes.constData(), bytes.size()), bytes.size());
        ASSERT_TRUE(WaitUntil([&] {
            int left = 0;
            return ::ioctl(FInput, FIONREAD, &left) == 0 && left == 0;
        }, TChild::kWait)) << line.toStdString();
    }
    // The end of its input: the last writer goes.
    void CloseInput()
    {
        if (FInput >= 0)
            ::close(FInput);
        FInput = -1;
    }
    QString Err()
    {
        FErr += FProcess.readAllStandardError();
        return QString::fromUtf8(FErr);
    }
    bool Running() const { return FProcess.state() == QProcess::Running; }
    qint64 Pid() const { return FProcess.processId(); }
    int Terminate()
    {
        ::kill(pid_t(FProcess.processId()), SIGTERM);
        return FProcess.waitForFinished(TChild::kWait) && FProcess.exitStatus() == QProcess::NormalExit
                   ? FProcess.exitCode()
                   : -1;
    }
    QString ReadyLine;

private:
    bool ReadOut()
    {
        FOut += FProcess.readAllStandardOutput();
        return FProcess.state() == QProcess::Running;
    }
    QTemporaryDir FDir;
    int FInput = -1;
    QProcess FProcess;
    QByteArray FOut;
    QByteArray FErr;
};

// What already arrived, without waiting.
QByteArray Queued(int fd) { return ReadFor(fd, 1); }

// The next whole telegrams, after the tail of one cut in the middle.
QList<long long> NextWeights(int fd, int n)
{
    QByteArray got = ReadFor(fd, 30000, 1);
    while (got.count(';') < n + 1)
        got += ReadFor(fd, 30000, 1);
    QList<long long> weights = Weights(got.mid(got.indexOf(';') + 1));
    return weights.mid(0, n);
}

TEST(SimuladorBalancaTest, LinesOnStandardInputSteerAStreamingScale)
{
    TSteered simulator({"--tcp", "0", "--weights", "1", "--format", "{peso};", "--interval-ms", "10"});
    const int port = simulator.ReadyLine.toInt();
    ASSERT_GT(port, 0);
    const int fd = ConnectLoopback(port);
    EXPECT_EQ(NextWeights(fd, 3), QList<long long>({1, 1, 1}));

    simulator.Type("2");
    Queued(fd);
    EXPECT_EQ(NextWeights(fd, 3), QList<long long>({2, 2, 2}));

    // A cycle from its start; blanks around a line do not matter.
    simulator.Type("  3x2,4 ");
    QByteArray got = Queued(fd);
    while (got.count(';') < 8)
        got += ReadFor(fd, 30000, 1);
    QList<long long> weights = Weights(got);
    weights.removeAll(2);  // sent before the line was read
    EXPECT_EQ(weights.mid(0, 6), QList<long long>({3, 3, 4, 3, 3, 4})) << got.toStdString();

    // An unknown line is named on standard error and changes nothing.
    simulator.Type("5x0");
    simulator.Type("heavy");
    Queued(fd);
    const QList<long long> after = NextWeights(fd, 6);
    EXPECT_TRUE(after.count(3) == 4 && after.count(4) == 2) << "the cycle changed";
    WaitUntil([&] { return simulator.Err().count('\n') >= 2; }, TChild::kWait);
    const QString err = simulator.Err();
    EXPECT_TRUE(err.contains("\"5x0\" ignored")) << err.toStdString();
    EXPECT_TRUE(err.contains("\"heavy\" ignored")) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 2) << err.toStdString();

    simulator.Type("silent");
    Queued(fd);
    EXPECT_EQ(ReadFor(fd, 500), QByteArray()) << "sent while silent";
    simulator.Type("7");  // taken while silent, sent once it resumes
    simulator.Type("resume");
    EXPECT_EQ(NextWeights(fd, 2), QList<long long>({7, 7}));
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

TEST(SimuladorBalancaTest, SilentPolledScaleAnswersNothingUntilResumed)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("balanca");
    TSteered simulator(PolledArguments({"--serial", link}));
    ASSERT_EQ(simulator.ReadyLine, link);
    const int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    Write(fd, "SI\r\n");
    EXPECT_EQ(ReadFor(fd, 30000, 18), PolledAnswer(0));
    simulator.Type("silent");
    Write(fd, "SI\r\n");
    EXPECT_EQ(ReadFor(fd, 500), QByteArray()) << "answered while silent";
    simulator.Type("resume");
    // The request made while silent stays unanswered; the next one is answered.
    Write(fd, "SI\r\n");
    EXPECT_EQ(ReadFor(fd, 30000, 18), PolledAnswer(1));
    simulator.Type("99");
    Write(fd, "SI\r\n");
    EXPECT_EQ(ReadFor(fd, 30000, 18), QByteArray("S S     000099 g\r\n"));
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

// Input that can give no line: the scale keeps sending, unchanged, and never spins on it.
TEST(SimuladorBalancaTest, AnInputWithoutLinesChangesNothing)
{
    const QStringList arguments{"--tcp", "0", "--weights", "3", "--format", "{peso};", "--interval-ms", "20"};
    for (const char* input : {"end of a pipe", "/dev/null", "a closed descriptor"}) {
        SCOPED_TRACE(input);
        std::unique_ptr<TSteered> steered;
        std::unique_ptr<TChild> plain;
        qint64 pid = 0;
        int port = 0;
        if (QByteArray(input) == "end of a pipe") {
            steered = std::make_unique<TSteered>(arguments);
            steered->Type("4");
            steered->CloseInput();
            pid = steered->Pid();
            port = steered->ReadyLine.toInt();
        } else {
            // Through a shell, which sets the input up before the simulator starts.
            QStringList quoted;
            for (const QString& a : arguments)
                quoted << "'" + a + "'";
            const QString redirect = QByteArray(input) == "/dev/null" ? "</dev/null" : "<&-";
            plain = std::make_unique<TChild>();
            plain->Start("/bin/sh", {"-c", QStringLiteral("exec '%1' %2 %3")
                                               .arg(TSimulator::Program(), quoted.join(' '), redirect)});
            ASSERT_TRUE(plain->WaitOut("\n"));
            pid = plain->Pid();
            port = plain->Out().section('\n', 0, 0).toInt();
        }
        ASSERT_GT(port, 0);
        const int fd = ConnectLoopback(port);
        const long before = Ticks(pid);
        ASSERT_GE(before, 0);
        const QList<long long> weights = Weights(ReadFor(fd, 2000));
        // A loop spinning on its input takes about 200 ticks in 2 s; a quiet one a few.
        const long used = Ticks(pid) - before;
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << used << " ticks in 2 s";
        ASSERT_GE(weights.size(), 3);
        EXPECT_EQ(weights.count(steered ? 4 : 3), weights.size());
        if (plain)
            plain->Signal(SIGTERM);
        EXPECT_EQ(steered ? steered->Terminate() : plain->WaitExit(), 0);
        ::close(fd);
    }
}

// State letter of a process: 'T' when stopped.
char State(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    return stat.readAll().split(')').last().trimmed().left(1).at(0);
}

// The simulator as a background job of a real terminal: a session of its own on a new
// pseudo-terminal, whose foreground is the session leader's group while the simulator runs in
// a group of its own. On SIGUSR1 the leader hands the foreground to the simulator, as `fg`.
class TBackgroundJob {
public:
    explicit TBackgroundJob(const QStringList& arguments)
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_TRUE(FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0);
        const std::string slave = ::ptsname(FMaster);
        int out[2], pid[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(pid, O_CLOEXEC), 0);
        // Everything the children need is made before the fork.
        std::vector<std::string> strings{QFile::encodeName(TSimulator::Program()).toStdString()};
        for (const QString& a : arguments)
            strings.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        sigset_t usr1, old, none;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigemptyset(&none);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
        FLeader = ::fork();
        if (FLeader == 0) {
            ::setsid();
            const int tty = ::open(slave.c_str(), O_RDWR);  // the session's terminal
            ::ioctl(tty, TIOCSCTTY, 0);
            const pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                ::dup2(tty, STDIN_FILENO);
                ::dup2(out[1], STDOUT_FILENO);
                ::signal(SIGTTIN, SIG_DFL);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            ::setpgid(job, job);
            (void)!::write(pid[1], &job, sizeof job);
            int signal = 0;
            ::sigwait(&usr1, &signal);
            ::tcsetpgrp(tty, job);
            while (::waitpid(job, nullptr, 0) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(out[1]);
        ::close(pid[1]);
        EXPECT_EQ(::read(pid[0], &FJob, sizeof FJob), ssize_t(sizeof FJob));
        ::close(pid[0]);
        const QByteArray ready = ReadFor(out[0], TChild::kWait, 1);
        ReadyLine = QString::fromUtf8(ready).trimmed();
        FOut = out[0];
    }
    ~TBackgroundJob()
    {
        if (FJob > 0) {
            ::kill(FJob, SIGTERM);
            ::kill(FJob, SIGCONT);  // a stopped one would not end
        }
        QDeadlineTimer deadline(TChild::kWait);
        while (FLeader > 0 && ::waitpid(FLeader, nullptr, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(FJob, SIGKILL);
                ::kill(FLeader, SIGKILL);
                deadline = QDeadlineTimer(TChild::kWait);
            }
            ::usleep(10000);
        }
        ::close(FOut);
        ::close(FMaster);
    }
    void Type(const QByteArray& line)
    {
        const QByteArray bytes = line + '\n';
        ASSERT_EQ(::write(FMaster, bytes.constData(), bytes.size()), bytes.size());
    }
    void Foreground() { ::kill(FLeader, SIGUSR1); }
    pid_t Job() const { return FJob; }
    QString ReadyLine;

private:
    int FMaster = -1;
    int FOut = -1;
    pid_t FLeader = -1;
    pid_t FJob = -1;
};

TEST(SimuladorBalancaTest, ABackgroundJobNeitherStopsNorTakesItsTerminalsLines)
{
    TBackgroundJob job({"--tcp", "0", "--weights", "1", "--format", "{peso};", "--interval-ms", "20"});
    const int port = job.ReadyLine.toInt();
    ASSERT_GT(port, 0) << job.ReadyLine.toStdString();
    const int fd = ConnectLoopback(port);
    job.Type("2");
    const long before = Ticks(job.Job());
    const QList<long long> weights = Weights(ReadFor(fd, 2000));
    const long used = Ticks(job.Job()) - before;
    EXPECT_NE(State(job.Job()), 'T') << "stopped by reading its terminal";
    ASSERT_GE(weights.size(), 3);
    EXPECT_EQ(weights.count(1), weights.size()) << "took the foreground's line";
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << used << " ticks in 2 s";
    // Brought to the foreground, as `fg`, it reads the line waiting there.
    job.Foreground();
    EXPECT_TRUE(WaitUntil([&] { return Weights(ReadFor(fd, 100)).contains(2); }, TChild::kWait));
    ::close(fd);
}

}  // namespace

namespace {

using TLeitura = TFormatoTelegrama::TLeitura;

// The flags of a reading as letters: S stable, M motion, B busy, O overload, U underload,
// N net, - negative.
QString Sinais(const TLeitura& l)
{
    QString s;
    const std::pair<bool, QChar> letras[] = {{l.Estavel, u'S'},    {l.Movimento, u'M'}, {l.Ocupado, u'B'},
                                             {l.Sobrecarga, u'O'}, {l.Subcarga, u'U'},  {l.Liquido, u'N'},
                                             {l.Negativo, u'-'}};
    for (const auto& [posta, letra] : letras)
        if (posta)
            s += letra;
    return s;
}

// The next telegram the format frames from what arrives on `fd`, read as the server reads it.
TLeitura NextReading(int fd, TFormatoTelegrama& formato)
{
    QByteArray telegrama;
    QDeadlineTimer deadline(30000);
    while (!formato.ProximoTelegrama(telegrama) && !deadline.hasExpired())
        formato.Acrescenta(ReadFor(fd, 100, 1));
    const TLeitura l = formato.Interpreta(telegrama);
    EXPECT_TRUE(l.Valido) << telegrama.toPercentEncoding().toStdString();
    return l;
}

// Each preset's telegrams, asked one at a time, read back by the server's own formats: the
// weight in smallest units with its decimals and unit, and the status set on standard input.
TEST(SimuladorBalancaTest, PresetTelegramsReadBackAsTheyWereMeant)
{
    const struct {
        const char* Preset;
        const char* Decimals;
        const char* Unit;
        const char* Poll;
    } presets[] = {
        {"toledo", "2", "kg", "\\x05"},
        {"toledo-cks", "0", "lb", "\\x05"},
        {"sics", "3", "g", "SI\\r\\n"},
        {"stgs", "1", "kg", "\\x05"},
    };
    // Typed in turn; what each preset's next telegram says then. An empty peso: no weight.
    const struct {
        QList<QByteArray> Lines;
        std::optional<qint64> Peso;
        const char* Flags[4];  // in the order of `presets`; null: not checked
    } steps[] = {
        {{}, 1520, {"S", "S", "S", "S"}},
        {{"-120"}, -120, {"S-", "S-", "S-", "S-"}},
        {{"0"}, 0, {"S", "S", "S", "S"}},
        {{"1520", "motion on"}, 1520, {"M", "M", "M", "M"}},
        // Only sics has a word for busy; the others show it as motion.
        {{"motion off", "busy on"}, std::nullopt, {nullptr, nullptr, "B", nullptr}},
        {{}, 1520, {"M", "M", nullptr, "M"}},
        {{"busy off", "overload on"}, std::nullopt, {"SO", "SO", "O", "O"}},
        // stgs has no word for it: an overload with a minus sign, which its reading keeps.
        {{"overload off", "underload on"}, std::nullopt, {"SU-", "SU-", "U", nullptr}},
        {{"underload off"}, 1520, {"S", "S", "S", "S"}},
        // Beyond the six digits of toledo: out of range.
        {{"1234567"}, std::nullopt, {"SO", "SO", nullptr, nullptr}},
        {{"-1234567"}, std::nullopt, {"SU-", "SU-", nullptr, nullptr}},
    };
    for (std::size_t p = 0; p < std::size(presets); ++p) {
        const auto& preset = presets[p];
        SCOPED_TRACE(preset.Preset);
        TSteered simulator({"--tcp", "0", "--preset", preset.Preset, "--decimals", preset.Decimals, "--unit",
                            preset.Unit, "--weights", "1520", "--poll", preset.Poll});
        const int port = simulator.ReadyLine.toInt();
        ASSERT_GT(port, 0) << simulator.Err().toStdString();
        const int fd = ConnectLoopback(port);
        TFormatoTelegrama formato;
        formato.Define(QString::fromLatin1(preset.Preset));
        std::string request;
        DecodeEscapes(preset.Poll, request);
        for (const auto& step : steps) {
            SCOPED_TRACE(QByteArrayList(step.Lines).join(", ").toStdString());
            for (const QByteArray& line : step.Lines)
                simulator.Type(line);
            Write(fd, QByteArray::fromStdString(request));
            const TLeitura l = NextReading(fd, formato);
            if (!step.Flags[p])
                continue;
            EXPECT_EQ(Sinais(l), QString::fromLatin1(step.Flags[p]));
            EXPECT_EQ(l.TemPeso, step.Peso.has_value());
            if (l.TemPeso && step.Peso) {
                EXPECT_EQ(l.Peso, *step.Peso);
                EXPECT_EQ(l.Decimais, QByteArray(preset.Decimals).toInt());
                EXPECT_EQ(l.Unidade, QString::fromLatin1(preset.Unit));
            }
        }
        EXPECT_TRUE(simulator.Err().isEmpty()) << simulator.Err().toStdString();
        ::close(fd);
        EXPECT_EQ(simulator.Terminate(), 0);
    }
}

// The lines of a stream that are not weight telegrams: a sics scale's answers to commands.
// Returns the first within `ms`, or nothing; `depois` gets the first telegram after it.
QByteArray NextAnswer(int fd, QByteArray& pendente, int ms, QByteArray* depois = nullptr)
{
    QDeadlineTimer deadline(ms);
    QByteArray resposta;
    for (;;) {
        const qsizetype fim = pendente.indexOf("\r\n");
        if (fim >= 0) {
            const QByteArray linha = pendente.left(fim);
            pendente.remove(0, fim + 2);
            if (!linha.startsWith("S ")) {
                if (!resposta.isEmpty())
                    continue;  // a second answer is the next call's
                resposta = linha;
                if (!depois)
                    return resposta;
            } else if (!resposta.isEmpty() && depois) {
                *depois = linha;
                return resposta;
            }
            continue;
        }
        if (deadline.hasExpired())
            return resposta;
        pendente += ReadFor(fd, int(std::max<qint64>(1, deadline.remainingTime())), 1);
    }
}

// A streaming sics scale over a real pseudo-terminal: each command acknowledged or refused as
// an indicator does, its effect in the telegrams that follow, and a muted scale silent.
TEST(SimuladorBalancaTest, SicsCommandsAreAnsweredAndTakeEffect)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("balanca");
    TSteered simulator({"--serial", link, "--preset", "sics", "--decimals", "3", "--weights", "1520",
                        "--interval-ms", "20"});
    ASSERT_EQ(simulator.ReadyLine, link);
    const int fd = OpenRawTerminal(link);
    ASSERT_GE(fd, 0);
    const struct {
        QList<QByteArray> Lines;  // typed first
        QByteArray Command;
        QByteArray Answer;  // empty: none within half a second
        QByteArray After;   // the telegram that follows; empty: not checked
    } steps[] = {
        {{}, "T\r\n", "T S      1.520 kg", "S S      0.000 kg"},
        {{"2000"}, "T\r", "", ""},  // half a command waits for its end
        {{}, "\n", "T S      2.000 kg", "S S      0.000 kg"},
        {{"2480"}, "TAC\r\n", "TAC A", "S S      2.480 kg"},
        {{"motion on"}, "Z\r\n", "Z I", "S D      2.480 kg"},
        {{}, "T\r\n", "T I", "S D      2.480 kg"},
        {{"motion off", "refuse on"}, "Z\r\nTAC\r\n", "Z I", ""},
        {{}, "", "TAC I", "S S      2.480 kg"},
        {{"refuse off"}, "Z\r\n", "Z A", "S S      0.000 kg"},
        {{"2400"}, "T\r\n", "T S     -0.080 kg", "S S      0.000 kg"},
        {{"-120"}, "SI\r\n", "ES", "S S     -2.520 kg"},  // not polled: not a request
        {{"mute on"}, "TAC\r\nhello\r\n", "", ""},
        {{"mute off"}, "TAC\r\n", "TAC A", "S S     -2.600 kg"},
    };
    QByteArray pendente;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Command.toPercentEncoding().toStdString());
        for (const QByteArray& line : step.Lines)
            simulator.Type(line);
        pendente += Queued(fd);
        Write(fd, step.Command);
        QByteArray depois;
        EXPECT_EQ(NextAnswer(fd, pendente, step.Answer.isEmpty() ? 500 : 30000,
                             step.After.isEmpty() ? nullptr : &depois),
                  step.Answer);
        if (!step.After.isEmpty()) {
            EXPECT_EQ(depois, step.After);
        }
    }
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

// A polled toledo-cks scale over loopback TCP: the command bytes Z, T and C among its requests,
// taken in the order they came, with no answer of their own.
TEST(SimuladorBalancaTest, ToledoCommandBytesTakeEffectInOrder)
{
    TSteered simulator({"--tcp", "0", "--preset", "toledo-cks", "--weights", "1520", "--poll", "\\x05"});
    const int port = simulator.ReadyLine.toInt();
    ASSERT_GT(port, 0) << simulator.Err().toStdString();
    const int fd = ConnectLoopback(port);
    TFormatoTelegrama formato;
    formato.Define(QStringLiteral("toledo-cks"));
    const struct {
        QList<QByteArray> Lines;
        QByteArray Bytes;
        qint64 Peso;
        qint64 Tara;
        const char* Flags;
    } steps[] = {
        {{}, "\x05", 1520, 0, "S"},
        {{}, "T\x05", 0, 1520, "SN"},
        {{"2000"}, "\x05", 480, 1520, "SN"},
        {{}, "\x05" "C", 480, 1520, "SN"},  // the request came before the clearing
        {{}, "\x05", 2000, 0, "S"},
        {{}, "Z\x05", 0, 0, "S"},
        {{"2300", "motion on"}, "ZT\x05", 300, 0, "M"},
        {{"motion off", "mute on"}, "T\x05", 300, 0, "S"},
        {{"mute off", "refuse on"}, "Z\x05", 300, 0, "S"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Bytes.toPercentEncoding().toStdString());
        for (const QByteArray& line : step.Lines)
            simulator.Type(line);
        Write(fd, step.Bytes);
        const TLeitura l = NextReading(fd, formato);
        EXPECT_EQ(l.Peso, step.Peso);
        EXPECT_EQ(l.Tara, step.Tara);
        EXPECT_EQ(Sinais(l), QString::fromLatin1(step.Flags));
    }
    // Nothing but the telegrams asked for.
    EXPECT_EQ(ReadFor(fd, 300), QByteArray());
    ::close(fd);
    EXPECT_EQ(simulator.Terminate(), 0);
}

}  // namespace
