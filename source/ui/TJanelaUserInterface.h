#pragma once

#include "platform/UserInterface.h"

class QWidget;

// The window's message boxes: real modal boxes with a single OK button. A box raised while the
// window is not shown (before it first appears, or while it sits in the tray) has no parent,
// so it still shows.
class TJanelaUserInterface : public TUserInterface {
public:
    void SetJanela(QWidget* janela) { FJanela = janela; }
    void MessageBox(const QString& text, const QString& caption, TMsgIcon icon) override;

private:
    QWidget* FJanela = nullptr;
};
