/*
 * Serves one WebSocket subscriber by reading raw frames off the TCP socket after the handshake. Le
 * gathers the bytes and Quadro takes one frame at a time: data payloads are skipped unread, and
 * control frames go to Controle. Envia and Pinga write through Escreve, which frames the bytes and
 * aborts a peer that owes too much. Fecha sends one close frame, reports why, and hands the socket
 * to the listener to end.
 */
#include "web/TAssinanteWeb.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QWebSocket>

#include "platform/ApplicationErrors.h"
#include "platform/FechosPorLimite.h"
#include "web/TEscutaWeb.h"

namespace {

// Opcodes; a continuation frame (0) is a data frame like the text and binary ones.
enum : int { kTexto = 0x1, kBinario = 0x2, kFecho = 0x8, kPing = 0x9, kPong = 0xA };

// Close codes of the protocol.
constexpr quint16 kNormal = 1000;
constexpr quint16 kErroProtocolo = 1002;
constexpr quint16 kPolitica = 1008;
constexpr quint16 kGrandeDemais = 1009;

}  // namespace

TAssinanteWeb::TAssinanteWeb(QTcpSocket* socket, std::unique_ptr<QWebSocket> casca) : FSocket(socket)
{
    // Qt's object no longer reads the socket; it only learns that the socket went (so its own
    // end writes nothing), and it goes with it.
    QObject::disconnect(socket, &QIODevice::readyRead, casca.get(), nullptr);
    // Parented to the socket, the Qt object is freed when the socket is destroyed; release passes
    // ownership from the unique_ptr to that parent.
    casca.release()->setParent(socket);
    connect(socket, &QIODevice::readyRead, this, [this] { Guarded([this] { Le(); }); });
    connect(socket, &QAbstractSocket::disconnected, this, &TAssinanteWeb::Fim);
    connect(socket, &QObject::destroyed, this, &TAssinanteWeb::Fim);
    TEscutaWeb::RetiraPrazo(socket);
    // Bytes that came with the handshake raise no new readyRead, so they are read now.
    if (socket->bytesAvailable() > 0)
        Le();
}

bool TAssinanteWeb::Aberto() const
{
    return FSocket && !FFechando && FSocket->state() == QAbstractSocket::ConnectedState;
}

void TAssinanteWeb::Envia(const QByteArray& texto)
{
    if (Aberto())
        Escreve(kTexto, texto);
}

void TAssinanteWeb::Pinga()
{
    if (!Aberto())
        return;
    // No answer to the last ping: the peer is gone without a word.
    if (!FToken.isEmpty()) {
        Limite(TMotivoFecho::Deadline, QStringLiteral("it did not answer the last ping"));
        FSocket->abort();
        return;
    }
    // The control count restarts each ping period, so kMaxControle bounds control frames per
    // period, not per connection.
    FControles = 0;
    const quint64 token = QRandomGenerator::global()->generate64();
    // The token's 8 bytes are the ping's payload; only a pong echoing them clears FToken.
    FToken = QByteArray(reinterpret_cast<const char*>(&token), sizeof token);
    Escreve(kPing, FToken);
}

qint64 TAssinanteWeb::Devido() const
{
    qint64 devido = FSocket->bytesToWrite();
    if (const auto* ssl = qobject_cast<const QSslSocket*>(FSocket.data()))
        devido += ssl->encryptedBytesToWrite();
    return devido;
}

void TAssinanteWeb::Escreve(int opcode, const QByteArray& dados)
{
    // FIN is set, so each message is one frame, and no mask bit is written in the length byte.
    QByteArray quadro(1, char(0x80 | opcode));
    const qint64 n = dados.size();
    // Example: 100 bytes take one length byte; 300 take 126 then 0x01 0x2C; 70000 take 127 then
    // eight big-endian bytes.
    if (n < 126) {
        quadro += char(n);
    } else if (n < 65536) {
        quadro += char(126);
        quadro += char(n >> 8);
        quadro += char(n & 0xff);
    } else {
        quadro += char(127);
        for (int i = 7; i >= 0; --i)
            quadro += char((quint64(n) >> (8 * i)) & 0xff);
    }
    // A peer that does not read would make us hold every frame for it.
    if (Devido() + quadro.size() + n > kMaxDevido) {
        Limite(TMotivoFecho::SlowReader, QStringLiteral("it owed more than %1 bytes").arg(kMaxDevido));
        FSocket->abort();
        return;
    }
    FSocket->write(quadro + dados);
}

void TAssinanteWeb::Limite(TMotivoFecho motivo, const QString& porque)
{
    FechaPorLimite(TLadoConexao::Web, motivo, QStringLiteral("TAssinanteWeb"), QStringLiteral("Limite"),
                   QStringLiteral("Closed a stream subscriber of %1: %2").arg(FSocket->peerAddress().toString(), porque));
}

void TAssinanteWeb::Fecha(quint16 codigo)
{
    if (FFechando || !FSocket)
        return;
    if (codigo == kGrandeDemais)
        Limite(TMotivoFecho::RequestTooLarge, QStringLiteral("a message past %1 bytes").arg(kMaxMensagem));
    else if (codigo != kNormal)
        Limite(TMotivoFecho::BadFraming, codigo == kPolitica ? QStringLiteral("more control frames than a browser sends")
                                                             : QStringLiteral("a frame the protocol does not allow"));
    // The close payload is the code in two big-endian bytes, e.g. 1009 as 0x03 0xF1.
    QByteArray dados(2, '\0');
    dados[0] = char(codigo >> 8);
    dados[1] = char(codigo & 0xff);
    Escreve(kFecho, dados);
    FFechando = true;
    if (FSocket)
        TEscutaWeb::Encerra(FSocket);
}

void TAssinanteWeb::Le()
{
    // Once closing, the listener's guard drops what still comes.
    if (!FSocket || FFechando)
        return;
    // At most the socket's read buffer at a time.
    FEntrada += FSocket->readAll();
    // Quadro returns true while it makes progress, so the loop drains every complete frame and
    // stops at a partial one or once closing.
    while (!FFechando && Quadro()) {
    }
    // Pongs written while reading count toward what the peer owes, so a peer that pings without
    // reading is cut off here.
    if (FSocket && FSocket->state() == QAbstractSocket::ConnectedState && Devido() > kMaxDevido) {
        Limite(TMotivoFecho::SlowReader, QStringLiteral("it owed more than %1 bytes").arg(kMaxDevido));
        FSocket->abort();
    }
}

bool TAssinanteWeb::Quadro()
{
    // The rest of a data payload is dropped as it arrives; this returns true only once all of it
    // is gone, so Le waits when the buffer runs out first.
    if (FDescartar > 0) {
        const qint64 n = std::min<qint64>(FDescartar, FEntrada.size());
        FEntrada.remove(0, n);
        FDescartar -= n;
        return FDescartar == 0;
    }
    if (FEntrada.size() < 2)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(FEntrada.constData());
    const bool fim = b[0] & 0x80;
    const int opcode = b[0] & 0x0f;
    // No extension was agreed, and every frame from a client is masked.
    if ((b[0] & 0x70) || !(b[1] & 0x80)) {
        Fecha(kErroProtocolo);
        return false;
    }
    quint64 tamanho = b[1] & 0x7f;
    qsizetype cabecalho = 2;
    if (tamanho == 126) {
        if (FEntrada.size() < 4)
            return false;
        tamanho = (quint64(b[2]) << 8) | b[3];
        cabecalho = 4;
    } else if (tamanho == 127) {
        if (FEntrada.size() < 10)
            return false;
        tamanho = 0;
        for (int i = 2; i < 10; ++i)
            tamanho = (tamanho << 8) | b[i];
        cabecalho = 10;
    }
    cabecalho += 4;  // the mask
    const bool controle = opcode & 0x8;
    // Data opcodes run from 0 to 2 and control opcodes from 8 to 10; a control frame must be final
    // and hold at most 125 bytes.
    const bool conhecido = controle ? opcode <= kPong : opcode <= kBinario;
    if (!conhecido || (controle && (!fim || tamanho > 125))) {
        Fecha(kErroProtocolo);
        return false;
    }
    if (!controle) {
        // The announced size is checked before the mask bytes arrive, so an oversized frame closes
        // at once.
        if (tamanho > quint64(kMaxMensagem)) {
            Fecha(kGrandeDemais);
            return false;
        }
        if (FEntrada.size() < cabecalho)
            return false;
        // Data frames are not delivered: the header goes, and FDescartar makes the next calls drop
        // the payload.
        FEntrada.remove(0, cabecalho);
        FDescartar = qint64(tamanho);
        return true;
    }
    if (FEntrada.size() < cabecalho + qsizetype(tamanho))
        return false;
    QByteArray dados = FEntrada.mid(cabecalho, qsizetype(tamanho));
    // Byte i is XORed with mask byte i mod 4, the mask being the four bytes before the payload; b
    // still points into FEntrada, so this runs before the remove.
    for (qsizetype i = 0; i < dados.size(); ++i)
        dados[i] = char(dados[i] ^ b[cabecalho - 4 + i % 4]);
    FEntrada.remove(0, cabecalho + qsizetype(tamanho));
    Controle(opcode, dados);
    return !FFechando;
}

void TAssinanteWeb::Controle(int opcode, const QByteArray& dados)
{
    // With kMaxControle at N, control frame N+1 since the last ping closes the connection with the
    // policy code.
    if (++FControles > kMaxControle) {
        Fecha(kPolitica);
        return;
    }
    switch (opcode) {
    case kPing:
        Escreve(kPong, dados);
        break;
    case kPong:
        // Only the echo of our own ping answers it.
        if (!FToken.isEmpty() && dados == FToken)
            FToken.clear();
        break;
    default:
        // Quadro passes only opcodes 8, 9 and 10 here, so this is the peer's close, answered with
        // a normal close.
        Fecha(kNormal);
        break;
    }
}
