#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>

#include "scale/TPesoEstavel.h"

class TComPort;
class TLeSerial;

// `--probe 1|2`: opens a scale's saved origin as the server's reader would, with the server's
// own reader and extractor, and tells as it goes what comes in, which digit runs the weight
// expression takes, what the position and length cut out (or, for a scale with a telegram
// format, each telegram and what it reads), and at the end the weight the server would store
// or why none. Only reads the settings, shows no box, and refuses while the server
// runs, since a second opener could take the scale (or a one-client converter) from it.
class TSonda {
public:
    using TSaida = std::function<void(const QString& linha)>;

    static constexpr int kSegundosPadrao = 5;
    static constexpr int kSegundosMaximo = 3600;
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
    struct TAjustes;
    struct TSessao;
    struct TVeredicto {
        int Status;
        QString Linha;
    };

    // The phases of Executa, in their order.
    // Reads the settings as a start does, writing nothing and telling nothing unless they
    // cannot be probed: then one line, and false.
    bool LeAjustes(int balanca, TAjustes& a);
    void DescreveAjustes(const TAjustes& a, int segundos, bool varredura);
    // Each common line setting for a second on the saved device, the request (if any) sent at
    // its interval, ranked by the share of printable text.
    void Varre(const TComPort& salva, const QByteArray& comando, int intervalo);
    // The server's own reader and extractor on the scale for `segundos`, then stopped as the
    // server stops it.
    std::shared_ptr<TLeSerial> Escuta(const TAjustes& a, TSessao& s, int segundos);
    // A piece from the scale as it came; it also goes to each telegram format.
    void Recebido(TSessao& s, const QString& pedaco);
    // How many of the telegrams each format frames it reads, and what the last one says.
    void MostraFormatos(const TAjustes& a, const TSessao& s);
    // One poll as the extractor saw it: the text, each digit run and what became of it.
    void MostraPoll(const TAjustes& a, TSessao& s, const TPesoEstavel::TAnalise& analise);
    // The same for a scale with a telegram format: the bytes, each telegram and what it reads.
    void MostraTelegramas(const TAjustes& a, TSessao& s, const TPesoEstavel::TAnalise& analise, bool primeiro);
    TVeredicto Veredicto(const TAjustes& a, const TSessao& s, const TLeSerial& leitor, int segundos) const;
    TVeredicto VeredictoFormato(const TAjustes& a, const TSessao& s, int segundos) const;

    void Linha(const QString& linha) { FSaida(linha); }

    QString FPastaPrograma;
    QString FPastaTrabalho;
    TSaida FSaida;
};
