#pragma once

#include <array>

// A scale's state, as STB's first word, the JSON, the metrics and the live page all name it.
enum class TEstadoBalanca { Ok, Silent, Down };
inline constexpr std::array<TEstadoBalanca, 3> kEstadosBalanca{TEstadoBalanca::Ok, TEstadoBalanca::Silent,
                                                               TEstadoBalanca::Down};

// "OK", "SILENT" or "DOWN".
constexpr const char* TextoEstado(TEstadoBalanca estado)
{
    switch (estado) {
    case TEstadoBalanca::Ok: return "OK";
    case TEstadoBalanca::Silent: return "SILENT";
    case TEstadoBalanca::Down: return "DOWN";
    }
    return "";
}
