#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

struct TConfiguracaoGeral;

// One scale's telegram format keys, checked together: the format, its expression and the
// commands written to the scale.
struct TConfiguracaoFormato {
    int Balanca = 1;
    QString Formato;
    QString Expressao;
    // Zero, tare and clearing the tare, as the keys write them.
    std::array<QString, 3> Comandos;

    static TConfiguracaoFormato De(const TConfiguracaoGeral& c, int balanca);
    // The keys' names for this scale, in the order of Comandos.
    std::array<QString, 3> ChavesComandos() const;

    // The bytes each command writes: the format's own, else the key's (escapes decoded);
    // empty where the scale has none. An unusable format has none.
    std::array<QByteArray, 3> BytesComandos() const;

    struct TProblema {
        QString Chave;
        QString Valor;
        QString Porque;
    };
    // What the start will not use as written: an unknown format, an expression that does not
    // compile or lacks its weight group, a command key the scale does not use.
    QList<TProblema> Verifica() const;
};
