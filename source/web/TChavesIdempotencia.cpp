#include "web/TChavesIdempotencia.h"

#include <algorithm>

bool TChavesIdempotencia::Valida(const QByteArray& chave)
{
    return !chave.isEmpty() && chave.size() <= kMaxTamanho &&
           std::all_of(chave.begin(), chave.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

TChavesIdempotencia::TEntrada* TChavesIdempotencia::Busca(const QByteArray& chave, qint64 agora)
{
    const auto it = FEntradas.find(chave);
    if (it == FEntradas.end() || (it->second.Pronta && agora - it->second.Criada >= kValidadeMs))
        return nullptr;
    return &it->second;
}

TChavesIdempotencia::TEntrada& TChavesIdempotencia::Cria(const QByteArray& chave, int balanca,
                                                         const QString& referencia, qint64 agora, int comando)
{
    Poda(agora);
    FEntradas.erase(chave);  // an expired one
    TEntrada& e = FEntradas[chave];
    e.Balanca = balanca;
    e.Comando = comando;
    e.Referencia = referencia;
    e.Criada = agora;
    FOrdem.emplace_back(agora, chave);
    return e;
}

TChavesIdempotencia::TEntrada* TChavesIdempotencia::Conclui(const QByteArray& chave, qint64 numero,
                                                            const QByteArray& json)
{
    const auto it = FEntradas.find(chave);
    if (it == FEntradas.end())
        return nullptr;
    it->second.Pronta = true;
    it->second.Numero = numero;
    it->second.Json = json;
    return &it->second;
}

std::vector<quint64> TChavesIdempotencia::Esquece(const QByteArray& chave)
{
    const auto it = FEntradas.find(chave);
    if (it == FEntradas.end())
        return {};
    std::vector<quint64> esperando = std::move(it->second.Esperando);
    FEntradas.erase(it);
    return esperando;
}

void TChavesIdempotencia::Poda(qint64 agora)
{
    // Entries still waiting for their outcome stay whatever their age: few (one per request
    // under way) and their waiters need them.
    std::deque<std::pair<qint64, QByteArray>> pendentes;
    while (!FOrdem.empty() && (agora - FOrdem.front().first >= kValidadeMs || FEntradas.size() >= kMaximo)) {
        auto [criada, chave] = std::move(FOrdem.front());
        FOrdem.pop_front();
        const auto it = FEntradas.find(chave);
        // A key refused and made again has a newer place in the order.
        if (it == FEntradas.end() || it->second.Criada != criada)
            continue;
        if (!it->second.Pronta) {
            pendentes.emplace_back(criada, std::move(chave));
            continue;
        }
        FEntradas.erase(it);
    }
    for (auto it = pendentes.rbegin(); it != pendentes.rend(); ++it)
        FOrdem.push_front(std::move(*it));
    // Keys refused and forgotten leave stale places behind; they go when they reach the front,
    // but never pile up past twice the cap.
    if (FOrdem.size() > 2 * kMaximo) {
        std::erase_if(FOrdem, [this](const auto& o) {
            const auto it = FEntradas.find(o.second);
            return it == FEntradas.end() || it->second.Criada != o.first;
        });
    }
}
