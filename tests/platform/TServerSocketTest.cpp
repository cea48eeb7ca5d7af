/*
 * Tests the event-driven server socket on loopback. The fixture records each server event as a
 * line in Events, keeps weak pointers to each connection object and can answer reads through
 * Reply, while Start activates the server on a port the system chooses. The tests follow one
 * connection from connect to disconnect, then cover deactivation, half-closed and reset peers, the
 * error handler clearing or keeping the code, the bound on unsent replies, a flood of input, and
 * the pause of the listener when descriptors run out. Events are delivered while WaitUntil or
 * RunEventsFor runs.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <fcntl.h>
#include <sys/resource.h>

#include "platform/TClientSocket.h"
#include "platform/FechosPorLimite.h"
#include "platform/TServerSocket.h"
#include "support/LoopbackClient.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"
#include "support/Wait.h"

namespace {

// Records every event as a line; reads are answered by `Reply` when set.
class ServerSocketTest : public ::testing::Test {
protected:
    // Handlers are installed before Start, so the listen event raised by activation is already
    // recorded.
    void SetUp() override
    {
        Server.OnListen = [this](TServerSocket&, TServerSocketConnection* s) {
            Events << QStringLiteral("listen %1").arg(s ? "conn" : "none");
        };
        Server.OnClientConnect = [this](TServerSocket&, TServerSocketConnection* s) {
            Events << "connect " + s->RemoteAddress();
            // A weak pointer lets tests see when the server releases the connection object without
            // keeping it alive.
            Seen.push_back(s->weak_from_this());
        };
        Server.OnClientDisconnect = [this](TServerSocket&, TServerSocketConnection* s) {
            Events << "disconnect " + s->RemoteAddress();
            // SameObject stays true only if each disconnect reports the same object as the latest
            // connect.
            SameObject = SameObject && !Seen.empty() && Seen.back().lock().get() == s;
        };
        Server.OnClientRead = [this](TServerSocket&, TServerSocketConnection* s) {
            const QString text = s->ReceiveText();
            Received += text;
            ++Reads;
            if (Reply)
                Reply(*s, text);
        };
        Server.OnClientError = [this](TServerSocket&, TServerSocketConnection*, TSocketErrorKind kind, int& code) {
            Events << QStringLiteral("error %1").arg(int(kind));
            ++Errors;
            // Leaving the code nonzero makes the server show an "Asynchronous socket error" box,
            // as the reset test checks.
            if (ClearErrorCode)
                code = 0;
        };
    }

    int Start()
    {
        // Port 0 lets the system choose a free port; LocalPort reads back the one actually bound.
        Server.SetPort(0);
        Server.SetActive(true);
        return Server.LocalPort();
    }
    // The prefix is used as a regular expression anchored at the start, so counting "connect" does
    // not include "disconnect" lines.
    int Count(const QString& prefix) const { return int(Events.filter(QRegularExpression("^" + prefix)).size()); }

    TRecordingUserInterface Ui;
    TServerSocket Server;
    QStringList Events;
    QString Received;
    int Reads = 0;
    int Errors = 0;
    bool ClearErrorCode = true;
    bool SameObject = true;
    std::vector<std::weak_ptr<TServerSocketConnection>> Seen;
    std::function<void(TServerSocketConnection&, const QString&)> Reply;
};

}  // namespace

TEST_F(ServerSocketTest, PortIsFixedWhileActiveAndActivationListens)
{
    const int port = Start();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(Server.Active());
    // Activation raises OnListen with no connection, recorded as "listen none".
    EXPECT_EQ(Events, QStringList{"listen none"});
    try {
        Server.SetPort(9191);
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message(), "Can't change value while socket is active");
    }
    Server.SetActive(false);
    EXPECT_FALSE(Server.Active());
    Server.SetPort(9191);
    EXPECT_EQ(Server.Port(), 9191);
    // Connecting fails now because deactivation closed the listener.
    EXPECT_THROW(TLoopbackClient{port}, std::runtime_error);  // nobody listens any more
}

TEST_F(ServerSocketTest, PortInUseFailsTheActivation)
{
    const int port = Start();
    TServerSocket other;
    other.SetPort(port);
    try {
        other.SetActive(true);
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        // The second server fails to bind the port the first one holds and stays inactive.
        EXPECT_TRUE(e.Message().contains("on API 'bind'")) << e.Message().toStdString();
    }
    EXPECT_FALSE(other.Active());
}

TEST_F(ServerSocketTest, OneConnectionIsOneObjectFromConnectToDisconnect)
{
    // Echoes each read inside angle brackets; SendText returns the number of bytes sent, two more
    // than the text.
    Reply = [](TServerSocketConnection& s, const QString& text) { EXPECT_EQ(s.SendText("<" + text + ">"), int(text.size()) + 2); };
    const int port = Start();
    {
        TLoopbackClient client(port);
        ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 1; }));
        EXPECT_EQ(Events.last(), "connect 127.0.0.1");
        // Bytes are Windows-1252 both ways.
        client.Send("Atenci\xF3n");
        // "Atenci\xF3n" is 8 bytes, so the echoed reply is 10, with 0xF3 sent back as the same
        // single byte.
        EXPECT_EQ(client.Read(10), QByteArray("<Atenci\xF3n>"));
        EXPECT_EQ(Received, QString::fromUtf8("Atención"));
        client.Send("PSB1");
        EXPECT_EQ(client.Read(6), QByteArray("<PSB1>"));
    }
    ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }));
    EXPECT_EQ(Events.last(), "disconnect 127.0.0.1");  // the address is still readable while closing
    EXPECT_TRUE(SameObject);
    // With the server's reference dropped and none held by the test, the weak pointer expires.
    EXPECT_TRUE(Seen.at(0).expired());  // released once gone
    EXPECT_EQ(Server.ActiveConnections(), 0u);
    // Running the loop a while longer shows that no second disconnect arrives late.
    RunEventsFor(100);
    EXPECT_EQ(Count("disconnect"), 1);
    EXPECT_EQ(Errors, 0);
}

TEST_F(ServerSocketTest, DeactivationClosesEveryConnectionInOrder)
{
    std::vector<int> closed;
    Server.OnClientDisconnect = [&](TServerSocket&, TServerSocketConnection* s) { closed.push_back(s->RemotePort()); };
    const int port = Start();
    TLoopbackClient a(port);
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 1; }));
    TLoopbackClient b(port);
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 2; }));
    TLoopbackClient c(port);
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 3; }));
    // Locking the weak pointers keeps the connection objects alive past deactivation for the
    // checks below.
    std::vector<std::shared_ptr<TServerSocketConnection>> kept;
    for (auto& w : Seen)
        kept.push_back(w.lock());
    Server.SetActive(false);
    // Disconnects follow the order of connection, matched by each client's local port, which the
    // server sees as its remote port.
    EXPECT_EQ(closed, (std::vector<int>{a.LocalPort(), b.LocalPort(), c.LocalPort()}));
    EXPECT_EQ(Server.ActiveConnections(), 0u);
    for (auto* client : {&a, &b, &c})
        EXPECT_TRUE(client->WaitClosedByPeer());
    // An object someone still holds answers as a gone connection.
    for (auto& conn : kept) {
        EXPECT_FALSE(conn->Connected());
        EXPECT_EQ(conn->RemoteAddress(), QString());
        EXPECT_EQ(conn->SendText("x"), 0);
    }
}

TEST_F(ServerSocketTest, HalfClosedPeerStillGetsTheReplyToItsLastRequest)
{
    Reply = [](TServerSocketConnection& s, const QString&) { s.SendText("S1520"); };
    const int port = Start();
    TLoopbackClient client(port);
    client.Send("PSB1");
    // The client stops sending after its request; the server still replies and then closes its
    // side.
    client.ShutdownWrite();
    EXPECT_EQ(client.Read(5), QByteArray("S1520"));
    EXPECT_TRUE(client.WaitClosedByPeer());
    ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }));
    RunEventsFor(100);
    EXPECT_EQ(Count("disconnect"), 1);
}

// A reset at any moment ends the connection with exactly one disconnect; the error handler
// decides whether the component raises "Asynchronous socket error %d".
TEST_F(ServerSocketTest, ResetPeerDisconnectsOnceAndRaisesOnlyWhenTheCodeIsLeft)
{
    struct Case {
        bool requestFirst;
        bool clearCode;
    };
    // Covers each combination of resetting before or after a request with the handler clearing or
    // keeping the error code.
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "request first " << c.requestFirst << ", clear " << c.clearCode);
        Events.clear();
        Errors = 0;
        Ui.Boxes.clear();
        ClearErrorCode = c.clearCode;
        Reply = [](TServerSocketConnection& s, const QString&) { s.SendText("S1520"); };
        const int port = Start();
        {
            TLoopbackClient client(port);
            ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 1; }));
            if (c.requestFirst)
                client.Send("PSB1");
            client.Reset();
        }
        ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }));
        RunEventsFor(100);
        EXPECT_EQ(Count("disconnect"), 1);
        // A reset may be reported as one error or only as a close, depending on when it is seen,
        // so at most one error event is expected.
        EXPECT_LE(Errors, 1);
        // A box appears only when an error was reported and the handler left its code.
        if (Errors == 1 && !c.clearCode) {
            ASSERT_EQ(Ui.Boxes.size(), 1u);
            EXPECT_TRUE(Ui.Boxes[0].Text.startsWith("Asynchronous socket error ")) << Ui.Boxes[0].Text.toStdString();
        } else {
            EXPECT_TRUE(Ui.Boxes.empty());
        }
        // Deactivates so that the next case starts again from Start.
        Server.SetActive(false);
    }
}

TEST_F(ServerSocketTest, ResetPeerIsReportedAsAnErrorWithItsCode)
{
    int code = -1;
    Server.OnClientError = [&](TServerSocket&, TServerSocketConnection* s, TSocketErrorKind, int& errorCode) {
        code = errorCode;
        EXPECT_EQ(s->RemoteAddress(), "127.0.0.1");
        errorCode = 0;
    };
    const int port = Start();
    TLoopbackClient client(port);
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 1; }));
    client.Reset();
    ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }));
    EXPECT_EQ(code, ECONNRESET);
}

// Dropping one reply would pair every later reply with the wrong request: a client whose
// unsent replies would pass the bound is disconnected instead, without an error event.
TEST_F(ServerSocketTest, AClientThatNeverReadsIsDisconnectedAtTheBound)
{
    TRecordingWarnings warnings;
    // The count of raw connections closed for slow reading is read first, so the test can check it
    // grows by exactly one.
    const quint64 antes = FechosPorLimite(TLadoConexao::Raw, TMotivoFecho::SlowReader);
    const QByteArray chunk(1000, 'x');
    int taken = 0, refused = 0;
    // Each read offers 4000 chunks of 1000 bytes; a full-size return counts as taken, any other as
    // refused, and pending output must never exceed kMaxPendingOutput.
    Reply = [&](TServerSocketConnection& s, const QString&) {
        for (int i = 0; i < 4000; ++i) {
            (s.SendBuf(chunk) == chunk.size() ? taken : refused)++;
            EXPECT_LE(s.PendingOutput(), TServerSocketConnection::kMaxPendingOutput);
        }
    };
    const int port = Start();
    TLoopbackClient client(port, 4096);
    client.Send("go");
    ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }));
    // With 4,000,000 bytes offered against the 65536-byte bound named in the warning, some sends
    // are refused and the connection closes before all of them are taken.
    EXPECT_GT(refused, 0);
    EXPECT_LT(taken, 4000);
    EXPECT_EQ(Errors, 0);
    EXPECT_EQ(Server.ActiveConnections(), 0u);
    // What arrives before the end is the whole replies taken, or a part of them; then the end.
    ASSERT_TRUE(client.WaitClosedByPeer());
    ASSERT_EQ(warnings.Lines.size(), 1);
    EXPECT_TRUE(warnings.Lines[0].startsWith("TServerSocketConnection.SendBuf: Closed the connection of 127.0.0.1:"))
        << warnings.Lines[0].toStdString();
    EXPECT_TRUE(warnings.Lines[0].endsWith("its unsent replies would pass 65536 bytes"));
    EXPECT_EQ(FechosPorLimite(TLadoConexao::Raw, TMotivoFecho::SlowReader), antes + 1);
}

TEST_F(ServerSocketTest, AFloodIsReadAsItComesAndTheServerStaysUsable)
{
    qsizetype total = 0;
    Reply = [&](TServerSocketConnection& s, const QString& text) {
        // The text is single-byte, so total counts characters equal to the bytes sent.
        total += text.size();
        if (text == "PSB1")
            s.SendText("S0");
    };
    const int port = Start();
    TLoopbackClient flood(port), other(port);
    flood.Send(QByteArray(4 * 1024 * 1024, 'P'));
    ASSERT_TRUE(WaitUntil([&] { return total == 4 * 1024 * 1024; }));
    // A second client is still served after the flood has been read.
    other.Send("PSB1");
    EXPECT_EQ(other.Read(2), QByteArray("S0"));
}

TEST_F(ServerSocketTest, RunningOutOfDescriptorsPausesTheListenerUntilOneIsFree)
{
    TRecordingWarnings warnings;
    Reply = [](TServerSocketConnection& s, const QString&) { s.SendText("S0"); };
    const int port = Start();
    std::vector<std::unique_ptr<TLoopbackClient>> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(std::make_unique<TLoopbackClient>(port));
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 12; }));

    // Leave room for only a few more descriptors, then let more clients wait in the backlog.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<std::unique_ptr<TLoopbackClient>> waiting;
    // These clients connect before the limit is lowered, so the server may accept some of them
    // before it runs short of descriptors.
    for (int i = 0; i < 6; ++i)
        waiting.push_back(std::make_unique<TLoopbackClient>(port));
    // New descriptors take the lowest free number: allow the server two more at most.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    // New descriptors take the lowest free number, so a soft limit of lowestFree + 2 allows two
    // more: for example, 40 free gives a limit of 42, which permits 40 and 41.
    tight.rlim_cur = rlim_t(lowestFree + 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Restore puts the saved limit back on every exit, including an early return from a failed
    // ASSERT.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    ASSERT_TRUE(WaitUntil([&] { return Server.AcceptPaused(); }));
    EXPECT_GE(Server.ActiveConnections(), 12u);
    // At most two more can be accepted, so fewer than all 18 clients are connected.
    EXPECT_LT(Server.ActiveConnections(), 18u);  // some wait
    RunEventsFor(300);  // the listener keeps resting (retrying now and then), never spinning
    EXPECT_TRUE(Server.Active());
    // Existing connections are still served while accepting is paused.
    clients[0]->Send("PSB1");
    EXPECT_EQ(clients[0]->Read(2), QByteArray("S0"));

    // Free descriptors: the waiting clients are taken in and served.
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int i = 1; i < 6; ++i)
        clients[i].reset();
    // Closing five of the first twelve frees descriptors: 12 - 5 + 6 = 13 once all six waiting
    // clients are accepted.
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == 12 - 5 + 6; }));
    EXPECT_FALSE(Server.AcceptPaused());
    waiting.back()->Send("PSB1");
    EXPECT_EQ(waiting.back()->Read(2), QByteArray("S0"));

    // One record when the rest began and one with the count of retries when it ended, however
    // often the listener retried in between.
    ASSERT_EQ(warnings.Lines.size(), 2) << warnings.Lines.join('\n').toStdString();
    EXPECT_TRUE(warnings.Lines[0].contains("no descriptor for a new connection")) << warnings.Lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression("the listener accepts again after [0-9]+ retries$").match(warnings.Lines[1]).hasMatch())
        << warnings.Lines[1].toStdString();
}
