/*
 * Drives the stream endpoint of the fixture's TRotasWeb with a hand-made WebSocket client over
 * loopback. Each case upgrades with Handshake, waits until the server counts one subscriber, sends
 * frames built by Quadro and reads the server's frames with Proximo. The tests check which close
 * code a broken frame earns and which close-reason counter moves, that only an exact echo of the
 * server's own ping keeps a subscriber after Pinga, and that a ping flood from a peer that barely
 * reads keeps resident memory bounded. Each case waits until the server holds no subscriber and no
 * connection, so the next case starts clean.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/Wait.h"
#include "web/RotasWebFixture.h"
#include "web/TAssinanteWeb.h"
#include "web/TEscutaWeb.h"

namespace {

// A stream subscriber that speaks the frames itself, so it can break the rules on purpose.
class TClienteWs {
public:
    // bufferRecepcao is passed on to the loopback client; the flood test gives it 4096 so the peer
    // takes in little of what the server sends.
    explicit TClienteWs(int porta, int bufferRecepcao = 0) : FCliente(porta, bufferRecepcao) {}

    bool Handshake()
    {
        // A fixed key is enough here: the reply is checked only for its 101 status, not for its
        // accept header.
        FCliente.Send("GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QDeadlineTimer prazo(10000);
        // Bytes are gathered until the blank line that ends the reply's headers, or for up to 10
        // seconds.
        while (!FBuffer.contains("\r\n\r\n") && !prazo.hasExpired())
            FBuffer += FCliente.Read(1, 100);
        const qsizetype fim = FBuffer.indexOf("\r\n\r\n");
        const bool ok = fim >= 0 && FBuffer.startsWith("HTTP/1.1 101");
        // Only the headers are dropped; any frame bytes that came in the same read stay in FBuffer
        // for Proximo.
        FBuffer.remove(0, fim + 4);
        return ok;
    }

    // A client frame; masked as the protocol wants unless told otherwise.
    static QByteArray Quadro(int primeiro, const QByteArray& dados, bool mascara = true, qint64 tamanho = -1)
    {
        // A tamanho of zero or more overrides the real payload size, so a header can claim
        // 10'000'000 bytes while sending none; the server must judge by the declared length alone.
        const quint64 n = tamanho < 0 ? quint64(dados.size()) : quint64(tamanho);
        QByteArray q(1, char(primeiro));
        const char bit = mascara ? char(0x80) : char(0);
        // Lengths under 126 fit the 7 bits beside the mask bit; up to 65535 the marker 126 is
        // followed by two big-endian bytes, e.g. 300 gives 126, 0x01, 0x2C; larger sizes use 127
        // and eight big-endian bytes.
        if (n < 126) {
            q += char(bit | char(n));
        } else if (n < 65536) {
            q += char(bit | 126);
            q += char(n >> 8);
            q += char(n & 0xff);
        } else {
            q += char(bit | 127);
            for (int i = 7; i >= 0; --i)
                q += char((n >> (8 * i)) & 0xff);
        }
        // An unmasked frame has no key, so the payload goes out as it is.
        if (!mascara)
            return q + dados;
        const char chave[4] = {0x12, 0x34, 0x56, 0x78};
        q += QByteArray(chave, 4);
        // Each payload byte is XORed with the key byte at its position modulo 4, so the fifth byte
        // reuses the first key byte.
        for (qsizetype i = 0; i < dados.size(); ++i)
            q += char(dados[i] ^ chave[i % 4]);
        return q;
    }

    void Envia(const QByteArray& bytes) { FCliente.Send(bytes); }

    // The next server frame (opcode, payload), or none within the deadline.
    std::optional<std::pair<int, QByteArray>> Proximo(int prazoMs = 5000)
    {
        QDeadlineTimer prazo(prazoMs);
        for (;;) {
            // Server frames carry no mask, so the header is 2, 4 or 10 bytes and the payload
            // follows it at once.
            if (FBuffer.size() >= 2) {
                const auto* b = reinterpret_cast<const unsigned char*>(FBuffer.constData());
                // The mask bit is cleared off to leave the 7-bit length or its 126/127 marker.
                qint64 n = b[1] & 0x7f;
                qsizetype cabecalho = 2;
                if (n == 126 && FBuffer.size() >= 4) {
                    n = (b[2] << 8) | b[3];
                    cabecalho = 4;
                } else if (n == 127 && FBuffer.size() >= 10) {
                    n = 0;
                    for (int i = 2; i < 10; ++i)
                        n = (n << 8) | b[i];
                    cabecalho = 10;
                }
                // A 126 or 127 marker whose extended length bytes have not all arrived leaves
                // cabecalho at 2, so the frame is not cut yet and more bytes are read.
                if (n < 126 || cabecalho > 2) {
                    if (FBuffer.size() >= cabecalho + n) {
                        // The low four bits of the first byte are the opcode, e.g. 0x9 for a ping
                        // and 0x8 for a close.
                        std::pair<int, QByteArray> q{b[0] & 0x0f, FBuffer.mid(cabecalho, n)};
                        FBuffer.remove(0, cabecalho + n);
                        return q;
                    }
                }
            }
            if (prazo.hasExpired())
                return std::nullopt;
            // Reads with a 50 ms wait, then the buffer is parsed again from its start.
            FBuffer += FCliente.Read(1, 50);
        }
    }

    // The close frame's code, skipping other frames; 0 when none came.
    int CodigoDeFecho(int prazoMs = 5000)
    {
        // Non-close frames, such as scale updates, are consumed and dropped; the loop ends when
        // Proximo times out.
        while (const auto q = Proximo(prazoMs))
            if (q->first == 0x8)
                return q->second.size() >= 2 ? (static_cast<unsigned char>(q->second[0]) << 8) |
                                                   static_cast<unsigned char>(q->second[1])
                                             : 1005;
        return 0;
    }

    bool Fechada(int prazoMs = 5000) { return FCliente.WaitClosedByPeer(prazoMs); }
    void Fecha() { FCliente.Close(); }

private:
    TLoopbackClient FCliente;
    QByteArray FBuffer;
};

qint64 Residente()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages, turned into bytes with the page
    // size; 0 when the file cannot be read.
    return status.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

using TAssinanteWebTest = TRotasWebTest;

TEST_F(TAssinanteWebTest, BrokenFramesAreClosedWithTheirCode)
{
    // 0x89 is a final ping frame carrying one byte, masked.
    const QByteArray ping = TClienteWs::Quadro(0x89, "p");
    const struct {
        const char* Nome;
        QByteArray Bytes;
        int Codigo;
    } casos[] = {
        {"unmasked text", TClienteWs::Quadro(0x81, "oi", false), 1002},
        {"unmasked ping", TClienteWs::Quadro(0x89, {}, false), 1002},
        {"a reserved bit", TClienteWs::Quadro(0xC1, "oi"), 1002},
        {"an unknown opcode", TClienteWs::Quadro(0x83, "oi"), 1002},
        {"a fragmented ping", TClienteWs::Quadro(0x09, "p"), 1002},
        {"a ping past 125 bytes", TClienteWs::Quadro(0x89, QByteArray(126, 'p')), 1002},
        {"a message past 64 KB", TClienteWs::Quadro(0x82, {}, true, 10'000'000), 1009},
        {"more control frames than a browser sends",
         QByteArray(ping).repeated(TAssinanteWeb::kMaxControle + 1), 1008},
        {"a close of its own", TClienteWs::Quadro(0x88, QByteArray("\x03\xe8", 2)), 1000},
    };
    // Counters are read before each case, since they keep counting across connections and cases.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        const quint64 enquadramento = FechosWeb(TMotivoFecho::BadFraming);
        const quint64 grandes = FechosWeb(TMotivoFecho::RequestTooLarge);
        TClienteWs ws(FPorta);
        ASSERT_TRUE(ws.Handshake());
        ASSERT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 1; }));
        ws.Envia(c.Bytes);
        EXPECT_EQ(ws.CodigoDeFecho(), c.Codigo);
        // Protocol errors (1002) and too many control frames (1008) both count as bad framing; the
        // oversize message (1009) counts only as too large, and a client's own close (1000) moves
        // neither.
        EXPECT_EQ(FechosWeb(TMotivoFecho::BadFraming), enquadramento + (c.Codigo == 1002 || c.Codigo == 1008 ? 1 : 0));
        EXPECT_EQ(FechosWeb(TMotivoFecho::RequestTooLarge), grandes + (c.Codigo == 1009 ? 1 : 0));
        EXPECT_TRUE(ws.Fechada());
        ws.Fecha();
        // Waiting for zero connections too keeps one case's socket from being counted in the next.
        EXPECT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 0 && FServidor->Conexoes() == 0; }));
    }
}

TEST_F(TAssinanteWebTest, OnlyTheEchoOfOurPingAnswersIt)
{
    const struct {
        const char* Nome;
        bool Eco;           // answers each ping with its payload
        QByteArray Avulso;  // a pong of its own before each ping, or none
        bool Fica;
    } casos[] = {
        {"echoes the ping", true, {}, true},
        {"sends pongs nobody asked for", false, "", false},
        {"answers with another payload", false, "12345678", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        const quint64 antes = FechosWeb(TMotivoFecho::Deadline);
        TClienteWs ws(FPorta);
        ASSERT_TRUE(ws.Handshake());
        ASSERT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 1; }));
        // After subscribing the server first sends one frame per scale; these are read off so the
        // next frame read is the ping.
        ASSERT_TRUE(ws.Proximo() && ws.Proximo()) << "the two scales first";
        for (int volta = 0; volta < 3; ++volta) {
            // A null Avulso sends nothing, while the empty but non-null "" sends a pong with no
            // payload, so the second case differs from the first.
            if (!c.Avulso.isNull())
                ws.Envia(TClienteWs::Quadro(0x8A, c.Avulso));
            // Lets the server take in the unasked pong before it pings.
            RunEventsFor(50);
            FServidor->Pinga();
            const auto ping = ws.Proximo(2000);
            // No ping within 2 seconds means the server has already closed this subscriber.
            if (!ping)
                break;
            EXPECT_EQ(ping->first, 0x9);
            if (c.Eco)
                ws.Envia(TClienteWs::Quadro(0x8A, ping->second));
            RunEventsFor(50);
        }
        if (c.Fica) {
            EXPECT_EQ(FServidor->Assinantes(), 1);
        } else {
            EXPECT_TRUE(ws.Fechada());
            ws.Fecha();
            EXPECT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 0; }));
        }
        // Only a dropped subscriber moves the deadline counter, by exactly one.
        EXPECT_EQ(FechosWeb(TMotivoFecho::Deadline), antes + (c.Fica ? 0 : 1));
    }
}

// A ping flood from a peer that never reads took the server to gigabytes in seconds: every
// pong it owes now counts, and a peer that sends more control frames than a browser is closed.
TEST_F(TAssinanteWebTest, PingFloodFromAPeerThatNeverReadsStaysBounded)
{
    // Resident memory before the flood, as the baseline for the growth check at the end.
    const qint64 antes = Residente();
    TClienteWs ws(FPorta, 4096);
    ASSERT_TRUE(ws.Handshake());
    ASSERT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 1; }));
    const QByteArray ping = TClienteWs::Quadro(0x89, QByteArray(125, 'p'));
    // 1000 pings of 125 bytes each per send, the largest payload a control frame may carry, so the
    // server owes a pong for each unless it closes first.
    const QByteArray rajada = ping.repeated(1000);
    QElapsedTimer relogio;
    relogio.start();
    try {
        // Sends for up to 3 seconds or until the server drops the subscriber, whichever comes
        // first.
        while (relogio.elapsed() < 3000 && FServidor->Assinantes() == 1)
            ws.Envia(rajada);
    } catch (const std::runtime_error&) {
        // The server ended the connection under the flood.
    }
    EXPECT_TRUE(WaitUntil([&] { return FServidor->Assinantes() == 0 && FServidor->Conexoes() == 0; }));
    // The process may grow by less than 64 MiB across the flood.
    EXPECT_LT(Residente() - antes, 64 * 1024 * 1024);
}

}  // namespace
