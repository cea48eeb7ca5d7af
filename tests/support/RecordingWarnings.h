#pragma once

#include <QStringList>

#include "platform/Warnings.h"

// Records the system's warnings as "source.method: text" while it lives.
class TRecordingWarnings {
public:
    TRecordingWarnings()
    {
        SetWarningSink([this](const QString& source, const QString& method, const QString& text) {
            Lines << source + QLatin1Char('.') + method + QStringLiteral(": ") + text;
        });
    }
    ~TRecordingWarnings() { SetWarningSink(nullptr); }
    TRecordingWarnings(const TRecordingWarnings&) = delete;
    TRecordingWarnings& operator=(const TRecordingWarnings&) = delete;

    QStringList Lines;
};
