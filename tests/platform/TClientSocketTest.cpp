/*
 * Exercises the blocking client socket against loopback peers. Each test configures a client with
 * Configure and opens it, then drives the peer side with raw send, close and SO_LINGER calls. It
 * then checks what ReceiveBuf, Active and the raised ESocketError report. Short sleeps let sent
 * bytes arrive before a receive, and async tasks either send later or block in the socket while
 * the test thread calls Close. The last two tests check that a Close from another thread, or one
 * that comes before Open starts, ends a pending connect or receive promptly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

#include "platform/TClientSocket.h"
#include "support/LoopbackListener.h"

namespace {

using namespace std::chrono_literals;

// Sets blocking mode and points host, address and port at the loopback peer; tests call it before
// Open, because the setters throw while the socket is active.
void Configure(TClientSocket& client, int port)
{
    client.SetClientType(TClientType::ctBlocking);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetAddress(QStringLiteral("127.0.0.1"));
    client.SetPort(port);
}

TEST(TClientSocketTest, ConnectsReceivesAtMostWhatIsAskedAndWaitsForData)
{
    TListener listener;
    TClientSocket client;
    Configure(client, listener.Port());
    EXPECT_FALSE(client.Active());
    client.Open();
    EXPECT_TRUE(client.Active());
    EXPECT_TRUE(client.Connected());
    const int peer = listener.Accept();

    const std::string big(1000, 'x');
    ASSERT_EQ(::send(peer, big.data(), big.size(), 0), 1000);
    // The pause lets all 1000 bytes reach the client, so each ReceiveBuf(500) below is capped by
    // its argument rather than by what has arrived: 1000 waiting gives 500, then 500.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.ReceiveBuf(500).size(), 500);
    EXPECT_EQ(client.ReceiveBuf(500).size(), 500);

    ASSERT_EQ(::send(peer, "12", 2, 0), 2);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.ReceiveBuf(500), QByteArray("12"));  // no more than is waiting

    // Nothing waiting: the receive waits for the bytes.
    auto sender = std::async(std::launch::async, [peer] {
        std::this_thread::sleep_for(200ms);
        return ::send(peer, "\x01\xff", 2, 0);
    });
    // Timed from before the call: the sender sleeps 200 ms first, so a receive that returned
    // without waiting would finish under the 150 ms floor checked below.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReceiveBuf(500), QByteArray("\x01\xff"));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);
    EXPECT_EQ(sender.get(), 2);

    client.Close();
    EXPECT_FALSE(client.Active());
    // A second Close on an already closed socket must not throw.
    client.Close();
}

TEST(TClientSocketTest, SettingsCannotChangeWhileActive)
{
    TListener listener;
    TClientSocket client;
    Configure(client, listener.Port());
    client.Open();
    const QString expected = QStringLiteral("Can't change value while socket is active");
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { client.SetHost("10.0.0.1"); }, [&] { client.SetAddress("10.0.0.1"); },
             [&] { client.SetPort(1); }}) {
        try {
            change();
            // Reaching here means the setter accepted a change while the socket was active.
            ADD_FAILURE() << "changed";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Message(), expected);
        }
    }
    // The rejected SetPort(1) left the configured port in place.
    EXPECT_EQ(client.Port(), listener.Port());
    client.Close();
    EXPECT_NO_THROW(client.SetPort(2));
}

TEST(TClientSocketTest, RefusedConnectionRaisesWithTheSystemError)
{
    TClientSocket client;
    Configure(client, FreeLoopbackPort());
    try {
        client.Open();
        FAIL() << "connected";
    } catch (const ESocketError& e) {
        // The message carries the strerror text and the number of ECONNREFUSED, plus the name of
        // the call that failed.
        EXPECT_EQ(e.Message(), QStringLiteral("Windows socket error: %1 (%2), on API 'connect'")
                                   .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)))
                                   .arg(ECONNREFUSED));
    }
    EXPECT_FALSE(client.Active());
}

TEST(TClientSocketTest, PeerCloseGivesAnEmptyReceiveAndResetRaisesAndCloses)
{
    TListener listener;
    TClientSocket client;
    Configure(client, listener.Port());
    client.Open();
    ::close(listener.Accept());
    // An orderly close by the peer reads as an empty array, not as an error.
    EXPECT_EQ(client.ReceiveBuf(500), QByteArray());

    TClientSocket second;
    Configure(second, listener.Port());
    second.Open();
    const int peer = listener.Accept();
    // Linger on with a zero timeout makes the peer's close send a reset instead of an orderly
    // shutdown.
    const linger abort{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer);  // sends a reset
    std::this_thread::sleep_for(50ms);
    try {
        second.ReceiveBuf(500);
        ADD_FAILURE() << "received";
    } catch (const ESocketError& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("(%1), on API 'recv'").arg(ECONNRESET)))
            << e.Message().toStdString();
    }
    // After the reset error the socket is no longer active, and any further receive raises.
    EXPECT_FALSE(second.Active());
    EXPECT_THROW(second.ReceiveBuf(500), ESocketError);
}

// Close from another thread wakes a waiting receive or a connect in progress promptly.
TEST(TClientSocketTest, CloseFromAnotherThreadWakesTheWait)
{
    TListener listener;
    TSilentPeer silent;
    struct Case {
        const char* Name;
        int Port;
        bool Connect;
    };
    // One case blocks in a receive on an open connection; the other blocks in Open against a peer
    // the test relies on not completing the connect.
    for (const Case& c : {Case{"receive", listener.Port(), false}, Case{"connect", silent.Port(), true}}) {
        SCOPED_TRACE(c.Name);
        TClientSocket client;
        Configure(client, c.Port);
        if (!c.Connect)
            client.Open();
        std::atomic<bool> started{false};
        auto waiting = std::async(std::launch::async, [&] {
            started = true;
            try {
                if (c.Connect)
                    client.Open();
                // Far longer than the test waits before the close, so a slow machine still
                // closes inside it, and a close that does not wake it shows.
                return client.ReceiveBuf(20000).isEmpty() ? 0 : 1;
            } catch (const ESocketError&) {
                return 2;
            }
        });
        while (!started)
            std::this_thread::yield();
        // If the task had already finished, the Close below would prove nothing, so the next line
        // checks that it is still waiting.
        std::this_thread::sleep_for(300ms);  // well inside the wait
        ASSERT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "did not wait";
        const auto begin = std::chrono::steady_clock::now();
        client.Close();
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        // A receive ended by Close returns empty (0), while a connect ended by Close raises (2).
        EXPECT_EQ(waiting.get(), c.Connect ? 2 : 0);
        EXPECT_FALSE(client.Active());
    }
}

TEST(TClientSocketTest, ACloseJustBeforeTheOpenIsNotLost)
{
    TSilentPeer silent;
    TClientSocket client;
    Configure(client, silent.Port());
    const auto begin = std::chrono::steady_clock::now();
    // The callable passed to Open returns false at once, and the test expects Open to raise within
    // a second instead of waiting on the silent peer.
    EXPECT_THROW(client.Open([] { return false; }), ESocketError);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_FALSE(client.Active());
}

}  // namespace
