#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

#include "platform/FechosPorLimite.h"

class QWebSocket;

// One subscriber of the stream once Qt has done its WebSocket handshake. From then on the
// frames both ways are ours, not Qt's: Qt answers every ping without bound for a peer that
// never reads, takes a pong nobody asked for as an answer, and accepts unmasked frames. Here
// every byte the subscriber owes (messages, pongs, the close) counts against kMaxDevido, only a
// pong that echoes our own ping's token answers it, and a peer that breaks the protocol or
// sends more control frames than a browser would is closed.
class TAssinanteWeb : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDevido = 1024 * 1024;  // bytes a subscriber may owe
    // Control frames a peer may send between two of our pings (a browser sends one pong).
    static constexpr int kMaxControle = 10;
    // A subscriber only listens: a message it sends is read and dropped, up to this size.
    static constexpr qint64 kMaxMensagem = 64 * 1024;

    // Takes the handshaken socket over from Qt's WebSocket object, which becomes an empty shell
    // owned by the socket.
    TAssinanteWeb(QTcpSocket* socket, std::unique_ptr<QWebSocket> casca);

    void Envia(const QByteArray& texto);
    // Every ping period: closes a peer that did not answer the last ping, then pings again.
    void Pinga();
    bool Aberto() const;

    // It asked for the live page's list of weighings too (/v1/stream?weighings=1).
    bool Pesagens = false;

Q_SIGNALS:
    // The connection is gone; the owner lets this object go.
    void Fim();

private:
    void Le();
    // One complete frame at the head of FEntrada: false when more bytes are needed or the
    // connection is closing.
    bool Quadro();
    void Controle(int opcode, const QByteArray& dados);
    void Escreve(int opcode, const QByteArray& dados);
    // A close frame with the code, then the connection ends.
    void Fecha(quint16 codigo);
    // Counts and names a close for going over a limit.
    void Limite(TMotivoFecho motivo, const QString& porque);
    qint64 Devido() const;

    QPointer<QTcpSocket> FSocket;
    QByteArray FEntrada;
    qint64 FDescartar = 0;  // payload bytes of a dropped message still to come
    int FControles = 0;
    QByteArray FToken;  // our last ping's payload; empty when answered
    bool FFechando = false;
};
