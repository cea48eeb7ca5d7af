#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>

// The console's status log (`Status`): append-only lines, added on the main thread only.
// An entry that holds CR LF is two lines. Only the most recent lines are kept, so a server
// that runs for months never grows without bound. Views (the window, headless output) follow
// it through its signals.
class TStatusLog : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxLines = 100000;

    explicit TStatusLog(std::size_t maxLines = kMaxLines, QObject* parent = nullptr)
        : QObject(parent), FMaxLines(maxLines) {}

    void Add(const QString& entry);
    void Clear();

    std::size_t MaxLines() const { return FMaxLines; }
    std::size_t Count() const { return FLines.size(); }
    const QString& Line(std::size_t index) const { return FLines.at(index); }
    QStringList Lines() const;
    // The whole log as the memo shows it: lines joined by CR LF.
    QString Text() const;

Q_SIGNALS:
    // The entry as it was added; it may hold CR LF, which views show as a line break.
    void EntradaAdicionada(const QString& entry);
    // The log was emptied.
    void Limpo();

private:
    std::size_t FMaxLines;
    std::deque<QString> FLines;
};
