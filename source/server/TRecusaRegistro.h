#pragma once

#include <array>

// Why a registration was refused, in the order the checks run (Journal last: only the store
// gives it). The raw reply is "E" and the word; the web's error is the word in lower case.
enum class TRecusaRegistro { None, Down, Silent, Motion, Stale, Empty, Repeat, Journal };
inline constexpr std::array<TRecusaRegistro, 8> kRecusasRegistro{
    TRecusaRegistro::None,  TRecusaRegistro::Down,  TRecusaRegistro::Silent, TRecusaRegistro::Motion,
    TRecusaRegistro::Stale, TRecusaRegistro::Empty, TRecusaRegistro::Repeat, TRecusaRegistro::Journal};

// "NONE", "DOWN", "SILENT", "MOTION", "STALE", "EMPTY", "REPEAT" or "JOURNAL".
constexpr const char* TextoRecusa(TRecusaRegistro recusa)
{
    switch (recusa) {
    case TRecusaRegistro::None: return "NONE";
    case TRecusaRegistro::Down: return "DOWN";
    case TRecusaRegistro::Silent: return "SILENT";
    case TRecusaRegistro::Motion: return "MOTION";
    case TRecusaRegistro::Stale: return "STALE";
    case TRecusaRegistro::Empty: return "EMPTY";
    case TRecusaRegistro::Repeat: return "REPEAT";
    case TRecusaRegistro::Journal: return "JOURNAL";
    }
    return "";
}
