/*
 * Keeps recent lines under a line limit and a character limit, dropping the oldest and remembering
 * that it did.
 */
#include "platform/TBoundedLines.h"

#include <utility>

void TBoundedLines::Add(QString line)
{
    FChars += line.size();
    FLines.push_back(std::move(line));
    // A single line longer than the character limit is dropped too, which leaves the deque empty.
    while (!FLines.empty() && (FLines.size() > FMaxLines || FChars > FMaxChars)) {
        FChars -= FLines.front().size();
        FLines.pop_front();
        FDropped = true;
    }
}

void TBoundedLines::Clear()
{
    FLines.clear();
    FChars = 0;
    FDropped = false;
}

std::deque<QString> TBoundedLines::TakeAll()
{
    FChars = 0;
    FDropped = false;
    return std::exchange(FLines, {});
}
