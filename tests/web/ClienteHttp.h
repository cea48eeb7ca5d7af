#pragma once

#include <QByteArray>
#include <QMap>
#include <QList>
#include <optional>

#include "support/LoopbackClient.h"

struct TRespostaHttp {
    int Status = 0;
    QMap<QByteArray, QByteArray> Cabecalhos;  // names in lower case
    QByteArray Corpo;
    int Partes = 0;  // chunks of a chunked body, the last empty one included
    QByteArray Cabecalho(const char* nome) const { return Cabecalhos.value(nome); }
};

// A plain HTTP/1.1 client over one loopback connection, pumping the main loop while it waits
// (a clear runs there).
class TClienteHttp {
public:
    explicit TClienteHttp(int porta, const char* origem = nullptr) : FCliente(porta, 0, origem) {}

    void Envia(const QByteArray& bytes) { FCliente.Send(bytes); }

    // One request; `cabecalhos` are whole lines, each ending in CR LF.
    std::optional<TRespostaHttp> Pede(const QByteArray& metodo, const QByteArray& caminho,
                                      const QByteArray& cabecalhos = {}, const QByteArray& corpo = {})
    {
        QByteArray pedido = metodo + ' ' + caminho + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cabecalhos;
        if (!corpo.isEmpty())
            pedido += "Content-Length: " + QByteArray::number(corpo.size()) + "\r\n";
        Envia(pedido + "\r\n" + corpo);
        return Resposta(metodo == "HEAD");
    }

    // The next reply on the connection, or none within the deadline.
    std::optional<TRespostaHttp> Resposta(bool semCorpo = false, int prazoMs = 10000)
    {
        QDeadlineTimer prazo(prazoMs);
        qsizetype fim = -1;
        while ((fim = FBuffer.indexOf("\r\n\r\n")) < 0) {
            if (prazo.hasExpired() || !Mais(prazo))
                return std::nullopt;
        }
        TRespostaHttp r;
        const QList<QByteArray> linhas = FBuffer.left(fim).split('\n');
        r.Status = linhas.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < linhas.size(); ++i) {
            const qsizetype dois = linhas[i].indexOf(':');
            r.Cabecalhos.insert(linhas[i].left(dois).trimmed().toLower(), linhas[i].mid(dois + 1).trimmed());
        }
        FBuffer.remove(0, fim + 4);
        if (!semCorpo && r.Cabecalho("transfer-encoding") == "chunked") {
            // Each chunk's size in hex, its bytes, and a size of 0 at the end.
            for (;;) {
                qsizetype linha = -1;
                while ((linha = FBuffer.indexOf("\r\n")) < 0)
                    if (prazo.hasExpired() || !Mais(prazo))
                        return std::nullopt;
                bool ok = false;
                const qsizetype n = FBuffer.left(linha).toLongLong(&ok, 16);
                if (!ok)
                    return std::nullopt;
                while (FBuffer.size() < linha + 2 + n + 2)
                    if (prazo.hasExpired() || !Mais(prazo))
                        return std::nullopt;
                r.Corpo += FBuffer.mid(linha + 2, n);
                FBuffer.remove(0, linha + 2 + n + 2);
                ++r.Partes;
                if (n == 0)
                    return r;
            }
        }
        const qsizetype tamanho = semCorpo ? 0 : r.Cabecalho("content-length").toLongLong();
        while (FBuffer.size() < tamanho)
            if (prazo.hasExpired() || !Mais(prazo))
                return std::nullopt;
        r.Corpo = FBuffer.left(tamanho);
        FBuffer.remove(0, tamanho);
        return r;
    }

    bool FechadaPeloServidor(int prazoMs = 10000) { return FCliente.WaitClosedByPeer(prazoMs); }

private:
    bool Mais(const QDeadlineTimer& prazo)
    {
        const QByteArray chegou = FCliente.Read(1, int(std::max<qint64>(prazo.remainingTime(), 1)));
        FBuffer += chegou;
        return !chegou.isEmpty();
    }

    TLoopbackClient FCliente;
    QByteArray FBuffer;
};
