#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// `--check`: reads the settings as the program would and lists every value that the program
// will not use as written, each with its section and key, by the same rules the load and the
// start apply (the key tables'). Values that no scale in use reads (the panel sections of
// origins not in use, scale 2's keys while NBalanca is not 2) are listed as notes, which leave
// the status alone. A settings file that exists but cannot be read is named with the reason.
// Only reads: a missing file is reported, never created, no box is shown, and it runs beside a
// running server.
class TVerificacaoConfiguracao {
public:
    TVerificacaoConfiguracao(QString programFolder, QString workingDirectory);

    // The report's lines; true when every value in use is used as written (or the file is
    // missing), false also when a settings file cannot be read.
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

    QString FPastaPrograma;
    QString FPastaTrabalho;
    QStringList FLinhas;
    int FProblemas = 0;
    int FNotas = 0;
    QString FOrigem[2];
    int FNBalanca = 1;
};
