#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class TStatusLog;

// The status log's view: read-only, selectable, black with bright green text. It follows the
// core's log through its signals and appends what arrived in one burst at once, at most once
// per pass of the event loop, so a flood of lines cannot freeze the window.
class TMemoStatus : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemoStatus(TStatusLog& log, QWidget* parent = nullptr);

    // One entry as lines of the view: only CR LF breaks it; any other control character is
    // shown as its visible picture, so the view's lines and the log's stay the same.
    static QStringList Linhas(const QString& entry);
    // Appends what is waiting now (the event loop does it on its next pass).
    void Descarrega();
    // Lines waiting for the next pass.
    qsizetype Pendentes() const { return FPendentes.size(); }

private:
    void Adiciona(const QString& entry);
    void Limpa();

    TStatusLog& FLog;
    QStringList FPendentes;
    bool FAgendado = false;
};
