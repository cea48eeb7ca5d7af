#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <string>
#include <utility>
#include <vector>

// The weight-relevant settings of one scale, as plain values, so that a record can say which
// settings produced its weight and a start can tell when they changed.
struct TImpressaoConfiguracao {
    QString Expressao;
    int Posicao = 0;
    int Tamanho = 0;
    double Tolerancia = 0;
    bool RegraZero = false;
    QString Origem;  // the scale's origin as text: port and its settings, or address and port
    QByteArray Pedido;  // the request the scale is polled with, as sent
    // A telegram format, when the scale is read by one: its name and expression as the
    // extractor holds them, and the bytes its zero, tare and clear-tare commands write.
    QString Formato;
    QString ExpressaoFormato;
    std::array<QByteArray, 3> Comandos;

    // Whether any of the format's values is set.
    bool TemFormato() const;
    // SHA-256 over the values in a fixed order, each length-prefixed: 32 bytes.
    std::string Hash() const;
    // The same values as texts, named by their settings ("ExpRegular", "PosicaoInicial", ...),
    // in that order: what a settings event compares and records. The format's five values
    // ("Formato", "ExpFormato", "ComandoZero", "ComandoTara", "ComandoLimpaTara", the commands
    // escaped as the readings are) follow only when one of them is set: a scale without a
    // format keeps the fingerprint it had before formats existed.
    std::vector<std::pair<std::string, std::string>> Valores() const;
    // SHA-256 over named values in their order, each value length-prefixed.
    static std::string Hash(const std::vector<std::pair<std::string, std::string>>& valores);
};
