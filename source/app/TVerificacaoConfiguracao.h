#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// `--check`: reads the settings as the program would and lists every value that the program
// will not use as written, each with its section and key, by the same rules the load and the
// start apply (the key tables'). A key that none of the tables knows, in GERAL or a panel
// section, is named with the nearest known key. Values that no scale in use reads (the panel
// sections of origins not in use, scale 2's keys while NBalanca is not 2) are listed as notes,
// which leave the status alone. The server's port and the web side's are listened on for an
// instant, as the start would, and each that cannot be had is named; not while a server runs
// (its single-instance lock is held), whose own ports they are. A settings file that exists
// but cannot be read is named with the reason. Writes no settings: a missing file is
// reported, never created, no box is shown, and it runs beside a running server.
class TIniFile;

class TVerificacaoConfiguracao {
public:
    TVerificacaoConfiguracao(QString programFolder, QString workingDirectory);

    // The report's lines; true when every value in use is used as written (or the file is
    // missing) and the ports can be had, false also when a settings file cannot be read.
    bool Executa();
    const QStringList& Linhas() const { return FLinhas; }

private:
    void VerificaGeral();
    // A panel's section: `carrega` loads it as the program does; `faltando` is the line for a
    // missing section that a scale uses.
    template <class TPainel>
    void VerificaPainel(TPainel& painel, bool usada, const std::function<void()>& carrega, const QString& faltando);
    // A value the program will not use as written; a note where no scale in use reads it.
    void Problema(const QString& secao, const QString& chave, const QString& valor, const QString& porque,
                  bool emUso);
    // Each key of a section that is none of the known ones, with the nearest known key.
    void VerificaChaves(TIniFile& ini, const QString& secao, const QStringList& conhecidas, bool emUso);
    // Tries FPortas unless a server runs; names each that cannot be had.
    void TentaPortas();

    // A port the start listens on, as its key gives it.
    struct TPorta {
        QString Chave;
        QString Valor;
        QHostAddress Endereco;
        int Numero;
        bool Web = false;
    };
    QList<TPorta> FPortas;
    int FPortasRecusadas = 0;

    QString FPastaPrograma;
    QString FPastaTrabalho;
    QStringList FLinhas;
    int FProblemas = 0;
    int FNotas = 0;
    QString FOrigem[2];
    int FNBalanca = 1;
};
