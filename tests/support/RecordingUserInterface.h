#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/UserInterface.h"

#include "platform/TStatusLog.h"

struct RecordedBox {
    QString Text;
    QString Caption;
    TMsgIcon Icon;
};

// Records the boxes the core shows (installed as the process's interface while it lives) and,
// for the objects it is told to watch, the state changes they announce.
class TRecordingUserInterface : public TUserInterface {
public:
    TRecordingUserInterface();
    ~TRecordingUserInterface() override;

    void MessageBox(const QString& text, const QString& caption, TMsgIcon icon) override;
    // Records the log's entries and clears.
    void Watch(TStatusLog& log);
    // Records the core's status entries, button captions and tray pictures.
    template <class TForm>
    void Watch(TForm& form)
    {
        Watch(form.Status);
        QObject::connect(&form, &TForm::CaptionServidorAlterado, &FContext,
                         [this](const QString& caption) { ButtonCaptions.push_back(caption); });
        QObject::connect(&form, &TForm::TrayPictureAlterado, &FContext,
                         [this](int index) { TrayPictures.push_back(index); });
    }

    std::vector<RecordedBox> Boxes;
    QStringList Entries;
    QStringList ButtonCaptions;
    std::vector<int> TrayPictures;
    int Clears = 0;
    // Run while a box is "open", as a modal box runs a nested loop.
    std::function<void(const RecordedBox&)> OnBox;

private:
    QObject FContext;  // ends the connections with the recorder
};
