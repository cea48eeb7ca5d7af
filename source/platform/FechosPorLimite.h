#pragma once

#include <QString>
#include <QtGlobal>

// Connections closed because they went over a limit: the one path every server takes for it.
// Each close is counted by side and reason (the metrics show the counts), and each side and
// reason is named once in a WARNING record, by the first close it causes; a flood of them
// would otherwise bury the log. Any thread.
enum class TLadoConexao { Raw, Web };
enum class TMotivoFecho { Deadline, RequestTooLarge, PerPeerCap, TotalCap, SlowReader, BadFraming };
inline constexpr int kLadosConexao = 2;
inline constexpr int kMotivosFecho = 6;

void FechaPorLimite(TLadoConexao lado, TMotivoFecho motivo, const QString& source, const QString& method,
                    const QString& text) noexcept;
quint64 FechosPorLimite(TLadoConexao lado, TMotivoFecho motivo);

// As the metrics label them: "raw", "web"; "deadline", "request_too_large", ...
const char* NomeLado(TLadoConexao lado);
const char* NomeMotivo(TMotivoFecho motivo);
