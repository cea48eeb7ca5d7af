#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/TBoundedLines.h"

// The console's status log (`Status`): append-only lines, added on the main thread only.
// An entry that holds CR LF is two lines. Only the most recent lines are kept, bounded in
// number and in characters, so a server that runs for months never grows without bound, also
// when its lines are long. Views (the window, headless output) follow it through its signals.
class TStatusLog : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxLines = 100000;
    static constexpr qsizetype kMaxChars = 16 * 1024 * 1024;

    explicit TStatusLog(std::size_t maxLines = kMaxLines, qsizetype maxChars = kMaxChars,
                        QObject* parent = nullptr)
        : QObject(parent), FLines(maxLines, maxChars) {}

    void Add(const QString& entry);
    void Clear();

    std::size_t MaxLines() const { return FLines.MaxLines(); }
    qsizetype MaxChars() const { return FLines.MaxChars(); }
    std::size_t Count() const { return FLines.Count(); }
    const QString& Line(std::size_t index) const { return FLines.Line(index); }
    QStringList Lines() const;
    // The whole log as the memo shows it: lines joined by CR LF.
    QString Text() const;

Q_SIGNALS:
    // The entry as it was added; it may hold CR LF, which views show as a line break.
    void EntradaAdicionada(const QString& entry);
    // The log was emptied.
    void Limpo();

private:
    TBoundedLines FLines;
};
