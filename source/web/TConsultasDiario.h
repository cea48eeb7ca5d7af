#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TLeitorDiario;

// The web side's reads of the journal, off the web thread's loop: one thread of their own with
// its own read-only connection, opened once the file exists and again when it is replaced. The
// web thread asks (Pede) and takes the answers (Recebe) when the descriptor becomes readable;
// both through a std::mutex, so the thread sanitizer sees every hand-off.
class TConsultasDiario {
public:
    // What a query hands back: a reply's status and body, or one part of a longer body.
    struct TSaida {
        int Status = 200;
        QByteArray Corpo;
        bool Mais = false;  // more parts follow when asked again
    };
    // Runs on the reading thread, with Leitor() and Chave() at hand. An EDiario it raises
    // becomes a 503 {"error": "journal"}.
    using TConsulta = std::function<TSaida(TConsultasDiario& c)>;

    // `pasta`: the program folder; empty: no journal at all.
    explicit TConsultasDiario(QString pasta);
    // Ends the thread once the query under way is done; what waits is dropped.
    ~TConsultasDiario();
    TConsultasDiario(const TConsultasDiario&) = delete;
    TConsultasDiario& operator=(const TConsultasDiario&) = delete;

    // Readable when answers wait.
    int Descritor() const { return FEventFd; }
    // Queued in order; its answer comes back under the same number.
    void Pede(quint64 pedido, TConsulta consulta);
    std::vector<std::pair<quint64, TSaida>> Recebe();

    // The reading thread only, inside a query. The reader of the file as it is now (opened
    // when it appeared, again when it was replaced), null while there is none; raises EDiario
    // when it cannot be read.
    TLeitorDiario* Leitor();
    // The journal's public key, once Leitor() has opened it.
    const std::string& Chave() const { return FChave; }

private:
    void Roda();
    TSaida Executa(const TConsulta& consulta);

    QString FPasta;
    int FEventFd = -1;
    std::mutex FLock;
    std::condition_variable FPedido;
    std::deque<std::pair<quint64, TConsulta>> FFila;
    std::vector<std::pair<quint64, TSaida>> FProntas;
    bool FFim = false;

    // The reading thread's own.
    std::unique_ptr<TLeitorDiario> FLeitor;
    std::string FChave;
    unsigned long long FDispositivo = 0;
    unsigned long long FInode = 0;

    std::thread FThread;  // last: starts once everything above is made
};
