#pragma once

#include <QString>
#include <deque>

// Text lines held within a number of lines and a number of characters, the oldest dropped
// first. The status log and its view both keep their lines by this one rule, so they always
// hold the same most recent lines.
class TBoundedLines {
public:
    TBoundedLines(std::size_t maxLines, qsizetype maxChars) : FMaxLines(maxLines), FMaxChars(maxChars) {}

    // A line longer than the bound on its own cannot be held: it leaves nothing behind.
    void Add(QString line);
    void Clear();
    // Empties the lines, handing them over.
    std::deque<QString> TakeAll();
    // Whether a line was dropped since the last Clear or TakeAll: then every line held before
    // these is older than a dropped one, and goes too.
    bool Dropped() const { return FDropped; }

    std::size_t MaxLines() const { return FMaxLines; }
    qsizetype MaxChars() const { return FMaxChars; }
    std::size_t Count() const { return FLines.size(); }
    const QString& Line(std::size_t index) const { return FLines.at(index); }
    std::deque<QString>::const_iterator begin() const { return FLines.begin(); }
    std::deque<QString>::const_iterator end() const { return FLines.end(); }

private:
    std::size_t FMaxLines;
    qsizetype FMaxChars;
    std::deque<QString> FLines;
    qsizetype FChars = 0;
    bool FDropped = false;
};
