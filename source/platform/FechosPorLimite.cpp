/*
 * Keeps one relaxed atomic counter and one once-flag for each side and reason, indexed by the
 * enums' values. Closes from any thread are therefore counted without a lock.
 */
#include "platform/FechosPorLimite.h"

#include <atomic>

#include "platform/Warnings.h"

namespace {

std::atomic<quint64> gFechos[kLadosConexao][kMotivosFecho];
std::atomic<bool> gNomeado[kLadosConexao][kMotivosFecho];

}  // namespace

void FechaPorLimite(TLadoConexao lado, TMotivoFecho motivo, const QString& source, const QString& method,
                    const QString& text) noexcept
{
    const int l = int(lado), m = int(motivo);
    gFechos[l][m].fetch_add(1, std::memory_order_relaxed);
    // exchange returns the old flag, so only the first close of each side and reason, across all
    // threads, writes the warning.
    if (!gNomeado[l][m].exchange(true))
        Warn(source, method, text);
}

quint64 FechosPorLimite(TLadoConexao lado, TMotivoFecho motivo)
{
    return gFechos[int(lado)][int(motivo)].load(std::memory_order_relaxed);
}

const char* NomeLado(TLadoConexao lado) { return lado == TLadoConexao::Raw ? "raw" : "web"; }

const char* NomeMotivo(TMotivoFecho motivo)
{
    switch (motivo) {
    case TMotivoFecho::Deadline: return "deadline";
    case TMotivoFecho::RequestTooLarge: return "request_too_large";
    case TMotivoFecho::PerPeerCap: return "per_peer_cap";
    case TMotivoFecho::TotalCap: return "total_cap";
    case TMotivoFecho::SlowReader: return "slow_reader";
    case TMotivoFecho::BadFraming: return "bad_framing";
    }
    // A value outside the enum gives an empty name.
    return "";
}
