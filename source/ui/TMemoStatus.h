#pragma once

#include <QPlainTextEdit>
#include <QStringList>

#include "platform/TBoundedLines.h"

class TStatusLog;

// The status log's view: read-only, selectable, black with bright green text. It follows the
// core's log through its signals and appends what arrived in one burst at once, at most once
// per pass of the event loop, so a flood of lines cannot freeze the window. It holds the same
// most recent lines as the log, within the log's bounds of lines and characters.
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
    qsizetype Pendentes() const { return qsizetype(FPendentes.Count()); }

private:
    void Adiciona(const QString& entry);
    void Limpa();
    // Drops the oldest lines shown until the characters fit the log's bound.
    void CortaCaracteres();

    TStatusLog& FLog;
    // A burst longer than the log keeps only what the log keeps.
    TBoundedLines FPendentes;
    bool FAgendado = false;
};
