#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <deque>
#include <map>
#include <utility>
#include <vector>

// The Idempotency-Key of registrations and of commands to a scale, on the web thread: a key's
// first request registers (or commands), a retry gets that request's record (or its done), a
// retry while it is under way waits for it. Only successes are remembered (a refusal is not: a
// retry tries afresh), for kValidadeMs and
// at most kMaximo keys, the oldest going first, so a station that runs for months keeps a
// bounded set.
class TChavesIdempotencia {
public:
    static constexpr qint64 kValidadeMs = 24LL * 60 * 60 * 1000;
    static constexpr std::size_t kMaximo = 10000;
    static constexpr int kMaxTamanho = 100;

    struct TEntrada {
        int Balanca = 0;
        int Comando = -1;  // a TComandoEscala; -1: a registration
        QString Referencia;
        qint64 Criada = 0;  // monotonic ms
        bool Pronta = false;  // the record is in, below
        qint64 Numero = 0;
        QByteArray Json;
        std::vector<quint64> Esperando;  // requests that wait for the first one's outcome
    };

    // A key as a header may carry it: 1 to kMaxTamanho visible ASCII characters.
    static bool Valida(const QByteArray& chave);

    // The key's entry, or null when it is unknown or expired.
    TEntrada* Busca(const QByteArray& chave, qint64 agora);
    // A new entry, waiting for its first request's outcome. Old and surplus entries go first.
    TEntrada& Cria(const QByteArray& chave, int balanca, const QString& referencia, qint64 agora, int comando = -1);
    // The first request's record came; returns the entry (null when the key is gone).
    TEntrada* Conclui(const QByteArray& chave, qint64 numero, const QByteArray& json);
    // The first request was refused: the key is forgotten; returns who waited for it.
    std::vector<quint64> Esquece(const QByteArray& chave);

    std::size_t Tamanho() const { return FEntradas.size(); }

private:
    void Poda(qint64 agora);

    std::map<QByteArray, TEntrada> FEntradas;
    // Keys in the order they came, with when: the oldest are the first to go.
    std::deque<std::pair<qint64, QByteArray>> FOrdem;
};
