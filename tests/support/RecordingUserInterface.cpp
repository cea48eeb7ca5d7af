#include "support/RecordingUserInterface.h"

#include "platform/TStatusLog.h"

TRecordingUserInterface::TRecordingUserInterface() { SetUserInterface(this); }

TRecordingUserInterface::~TRecordingUserInterface() { SetUserInterface(nullptr); }

void TRecordingUserInterface::MessageBox(const QString& text, const QString& caption, TMsgIcon icon)
{
    Boxes.push_back({text, caption, icon});
    if (OnBox)
        OnBox(Boxes.back());
}

void TRecordingUserInterface::Watch(TStatusLog& log)
{
    QObject::connect(&log, &TStatusLog::EntradaAdicionada, &FContext,
                     [this](const QString& entry) { Entries.push_back(entry); });
    QObject::connect(&log, &TStatusLog::Limpo, &FContext, [this] { ++Clears; });
}
