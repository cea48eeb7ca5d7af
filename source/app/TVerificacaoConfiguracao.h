#pragma once

#include <QString>
#include <QStringList>

// `--check`: reads the settings as the program would and lists every value that the program
// will not use as written, each with its section and key, and the panel sections the current
// origins leave unused. Only reads: a missing file is reported, never created, no box is shown,
// and it runs beside a running server.
class TVerificacaoConfiguracao {
public:
    TVerificacaoConfiguracao(QString programFolder, QString workingDirectory);

    // The report's lines; true when everything is used as written (or the file is missing).
    bool Executa();
    const QStringList& Linhas() const { return FLinhas; }

private:
    void VerificaGeral();
    void VerificaSerial(const QString& secao, bool usada);
    void VerificaSocket(const QString& secao, bool usada);
    // A value the program will not use as written.
    void Problema(const QString& secao, const QString& chave, const QString& valor, const QString& porque);

    QString FPastaPrograma;
    QString FPastaTrabalho;
    QStringList FLinhas;
    int FProblemas = 0;
    QString FOrigem[2];
    int FNBalanca = 1;
};
