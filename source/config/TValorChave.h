#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// What the program makes of one settings text, as the key's rule states it. The load, the
// start and --check all ask the rule, so what --check reports is what the program does.
struct TValorChave {
    // What the program takes from the text: the value the load keeps, or for a key kept as text
    // what its user (the start, the reader) makes of it. Invalid when the text cannot be used
    // at all: the setting keeps its value, or the start fails.
    QVariant Valor;
    // Empty when the text is used as written; otherwise what the user is told about it.
    QString Problema;
};

// A key's rule, given on the key tables.
using TRegraChave = TValorChave (*)(const QString& texto);

// A port number as the newer keys take it: decimal digits only (blanks around them aside), from
// 0 to 65535; none otherwise. PortaHost keeps the lenient integer rule its files may rely on.
inline std::optional<int> PortaEstrita(const QString& texto)
{
    const QString digitos = texto.trimmed();
    if (digitos.isEmpty() || digitos.size() > 5)
        return std::nullopt;
    for (const QChar c : digitos)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int porta = digitos.toInt();
    return porta <= 65535 ? std::optional<int>(porta) : std::nullopt;
}
