#pragma once

#include <QString>
#include <QVariant>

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
