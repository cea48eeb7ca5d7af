/*
 * Keeps a read-only text view in step with the status log. Entries pass through a bounded buffer,
 * and Adiciona schedules one zero-delay Descarrega per burst, which appends the whole burst in a
 * single call. Descarrega clears the view when the buffer dropped lines, trims the oldest lines to
 * the log's character bound, and keeps the view at the bottom only if it already was. Limpa
 * empties both the buffer and the view.
 */
#include "ui/TMemoStatus.h"

#include <QFont>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "platform/TStatusLog.h"

TMemoStatus::TMemoStatus(TStatusLog& log, QWidget* parent)
    : QPlainTextEdit(parent), FLog(log), FPendentes(log.MaxLines(), log.MaxChars())
{
    setObjectName(QStringLiteral("Status"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Qt drops the oldest blocks past this count, which keeps the line bound without further code.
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

    // Entries already in the log go through the same buffer and flush as live ones, so a log past
    // its bounds shows the same tail.
    for (std::size_t i = 0; i < log.Count(); ++i)
        for (QString& linha : Linhas(log.Line(i)))
            FPendentes.Add(std::move(linha));
    Descarrega();
    connect(&log, &TStatusLog::EntradaAdicionada, this, &TMemoStatus::Adiciona);
    connect(&log, &TStatusLog::Limpo, this, &TMemoStatus::Limpa);
}

QStringList TMemoStatus::Linhas(const QString& entry)
{
    // An empty entry still yields one empty line, because split keeps empty parts.
    QStringList linhas = entry.split(QStringLiteral("\r\n"));
    for (QString& linha : linhas) {
        for (QChar& c : linha) {
            const char16_t u = c.unicode();
            // A tab (0x09) becomes U+2409 and a lone LF (0x0A) becomes U+240A, so neither breaks
            // nor shifts a line.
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
    for (QString& linha : Linhas(entry))
        FPendentes.Add(std::move(linha));
    if (!FAgendado) {
        FAgendado = true;
        QTimer::singleShot(0, this, &TMemoStatus::Descarrega);
    }
}

void TMemoStatus::Descarrega()
{
    FAgendado = false;
    if (FPendentes.Count() == 0)
        return;
    // When the buffer reports dropped lines, what the view shows is older than the gap, so it is
    // cleared rather than kept beside the new lines.
    const bool substitui = FPendentes.Dropped();
    const std::deque<QString> linhas = FPendentes.TakeAll();
    // Read before appending, since appending moves the maximum; a reader scrolled up stays where
    // they are.
    const bool noFim = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    if (substitui)
        clear();
    appendPlainText(QStringList(linhas.begin(), linhas.end()).join(QLatin1Char('\n')));
    CortaCaracteres();
    if (noFim)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemoStatus::CortaCaracteres()
{
    // The document counts one separator per block besides the lines' characters.
    QTextDocument* doc = document();
    // Example: blocks "ab" and "cde" give a characterCount of 7 and a blockCount of 2, so 5
    // characters of text.
    qsizetype excesso = qsizetype(doc->characterCount()) - doc->blockCount() - FLog.MaxChars();
    if (excesso <= 0)
        return;
    QTextBlock primeiro = doc->begin();
    while (primeiro.isValid() && excesso > 0) {
        // length() counts the block's separator, so one is taken off to match the text-only count
        // above.
        excesso -= primeiro.length() - 1;
        primeiro = primeiro.next();
    }
    // The lines appended fit on their own, so the cut ends at or before the first of them.
    QTextCursor cursor(doc);
    // A fresh cursor sits at position 0, so this selects every block before primeiro.
    cursor.setPosition(primeiro.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TMemoStatus::Limpa()
{
    FPendentes.Clear();
    clear();
}
