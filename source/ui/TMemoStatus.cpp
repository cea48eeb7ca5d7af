#include "ui/TMemoStatus.h"

#include <QFont>
#include <QPalette>
#include <QScrollBar>
#include <QTimer>

#include "platform/TStatusLog.h"

TMemoStatus::TMemoStatus(TStatusLog& log, QWidget* parent) : QPlainTextEdit(parent), FLog(log)
{
    setObjectName(QStringLiteral("Status"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMaximumBlockCount(int(log.MaxLines()));

    // The background is the scheme's window-text colour, black in the standard one.
    QPalette cores = palette();
    cores.setColor(QPalette::Base, cores.color(QPalette::WindowText));
    cores.setColor(QPalette::Text, QColor(0, 244, 0));
    setPalette(cores);
    QFont fonte = font();
    fonte.setBold(true);
    fonte.setItalic(true);
    setFont(fonte);

    for (std::size_t i = 0; i < log.Count(); ++i)
        FPendentes << Linhas(log.Line(i));
    Descarrega();
    connect(&log, &TStatusLog::EntradaAdicionada, this, &TMemoStatus::Adiciona);
    connect(&log, &TStatusLog::Limpo, this, &TMemoStatus::Limpa);
}

QStringList TMemoStatus::Linhas(const QString& entry)
{
    QStringList linhas = entry.split(QStringLiteral("\r\n"));
    for (QString& linha : linhas) {
        for (QChar& c : linha) {
            const char16_t u = c.unicode();
            if (u < 0x20)
                c = QChar(char16_t(0x2400 + u));  // the control pictures block
            else if (u == 0x7F)
                c = QChar(char16_t(0x2421));
            else if (u == 0x2028 || u == 0x2029 || u == 0x85)
                c = QChar(char16_t(0x2424));  // breaks for the text view; shown as a newline picture
        }
    }
    return linhas;
}

void TMemoStatus::Adiciona(const QString& entry)
{
    FPendentes << Linhas(entry);
    // A burst longer than the view keeps only its last lines.
    const qsizetype limite = qsizetype(FLog.MaxLines());
    if (FPendentes.size() > 2 * limite)
        FPendentes.remove(0, FPendentes.size() - limite);
    if (!FAgendado) {
        FAgendado = true;
        QTimer::singleShot(0, this, &TMemoStatus::Descarrega);
    }
}

void TMemoStatus::Descarrega()
{
    FAgendado = false;
    if (FPendentes.isEmpty())
        return;
    const qsizetype limite = qsizetype(FLog.MaxLines());
    if (FPendentes.size() > limite)
        FPendentes.remove(0, FPendentes.size() - limite);
    const bool noFim = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    appendPlainText(FPendentes.join(QLatin1Char('\n')));
    FPendentes.clear();
    if (noFim)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemoStatus::Limpa()
{
    FPendentes.clear();
    clear();
}
