/*
 * Shows a message as an application-modal Qt box with a single OK button. The program's icon kinds
 * map onto Qt's icons, and an empty caption falls back to the application title.
 */
#include "ui/TJanelaUserInterface.h"

#include <QMessageBox>

#include "platform/ApplicationErrors.h"

void TJanelaUserInterface::MessageBox(const QString& text, const QString& caption, TMsgIcon icon)
{
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    switch (icon) {
    case TMsgIcon::None: icone = QMessageBox::NoIcon; break;
    case TMsgIcon::Information: icone = QMessageBox::Information; break;
    case TMsgIcon::Warning: icone = QMessageBox::Warning; break;
    case TMsgIcon::Error: icone = QMessageBox::Critical; break;
    }
    QWidget* pai = FJanela && FJanela->isVisible() && !FJanela->isMinimized() ? FJanela : nullptr;
    QMessageBox box(icone, caption.isEmpty() ? kApplicationTitle : caption, text, QMessageBox::Ok, pai);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
