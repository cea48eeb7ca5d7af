#pragma once

#include <array>

// Why a registration was refused, in the order the checks run (Journal last: only the store
// gives it). Overload to Unit come from a scale read by a telegram format. The raw reply is
// "E" and the word; the web's error is the word in lower case.
enum class TRecusaRegistro {
    None,
    Down,
    Silent,
    Overload,
    Underload,
    Motion,
    Negative,
    Unit,
    Stale,
    Empty,
    Repeat,
    Journal
};
inline constexpr std::array<TRecusaRegistro, 12> kRecusasRegistro{
    TRecusaRegistro::None,     TRecusaRegistro::Down,      TRecusaRegistro::Silent, TRecusaRegistro::Overload,
    TRecusaRegistro::Underload, TRecusaRegistro::Motion,   TRecusaRegistro::Negative, TRecusaRegistro::Unit,
    TRecusaRegistro::Stale,    TRecusaRegistro::Empty,     TRecusaRegistro::Repeat, TRecusaRegistro::Journal};

constexpr const char* TextoRecusa(TRecusaRegistro recusa)
{
    switch (recusa) {
    case TRecusaRegistro::None: return "NONE";
    case TRecusaRegistro::Down: return "DOWN";
    case TRecusaRegistro::Silent: return "SILENT";
    case TRecusaRegistro::Overload: return "OVERLOAD";
    case TRecusaRegistro::Underload: return "UNDERLOAD";
    case TRecusaRegistro::Motion: return "MOTION";
    case TRecusaRegistro::Negative: return "NEGATIVE";
    case TRecusaRegistro::Unit: return "UNIT";
    case TRecusaRegistro::Stale: return "STALE";
    case TRecusaRegistro::Empty: return "EMPTY";
    case TRecusaRegistro::Repeat: return "REPEAT";
    case TRecusaRegistro::Journal: return "JOURNAL";
    }
    return "";
}
