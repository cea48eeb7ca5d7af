#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

class TComPort;

// `--probe 1|2`: opens a scale's saved origin as the server's reader would, with the server's
// own reader and extractor, and tells as it goes what comes in, which digit runs the weight
// expression takes, what the position and length cut out, and at the end the weight the server
// would store or why none. Only reads the settings, shows no box, and refuses while the server
// runs, since a second opener could take the scale (or a one-client converter) from it.
class TSonda {
public:
    using TSaida = std::function<void(const QString& linha)>;

    static constexpr int kSegundosPadrao = 5;
    // Exit statuses.
    static constexpr int kPesoArmazenado = 0;
    static constexpr int kSemPeso = 1;

    // Each line goes to `saida` as soon as it is known.
    TSonda(QString programFolder, QString workingDirectory, TSaida saida);

    // Probes scale 1 or 2 for `segundos` seconds, after trying the common line settings when
    // `varredura` is set (serial scales). Runs the main loop; returns the exit status.
    int Executa(int balanca, int segundos, bool varredura);

    // Bytes as one line: printable ASCII as it is, backslash doubled, CR, LF and TAB as \r, \n
    // and \t, every other byte as \xHH.
    static QString Escapa(QByteArrayView bytes);

private:
    void Linha(const QString& linha) { FSaida(linha); }
    // Each common line setting for a second on the saved device, the request (if any) sent at
    // its interval, ranked by the share of printable text.
    void Varre(const TComPort& salva, const QByteArray& comando, int intervalo);

    QString FPastaPrograma;
    QString FPastaTrabalho;
    TSaida FSaida;
};
