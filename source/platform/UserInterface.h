#pragma once

#include <QString>

enum class TMsgIcon { None, Information, Warning, Error };

// The modal message box the core needs. The window shows real boxes, headless mode writes
// standard error, tests record them. State changes do not come through here: the objects
// that own the state announce them with signals. Called on the main thread only.
class TUserInterface {
public:
    virtual ~TUserInterface() = default;
    // A modal box with a single OK button; returns when the user has closed it.
    // An empty caption means the box has none of its own.
    virtual void MessageBox(const QString& text, const QString& caption, TMsgIcon icon) = 0;
};

// The process's interface; a silent one until the program entry or a test sets its own.
TUserInterface& UserInterface();
// Not owned; nullptr restores the silent one.
void SetUserInterface(TUserInterface* ui);
