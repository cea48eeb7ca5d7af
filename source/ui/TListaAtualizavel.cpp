#include "ui/TListaAtualizavel.h"

#include "platform/ApplicationErrors.h"

void TListaAtualizavel::showPopup()
{
    if (AoAbrir)
        Guarded([this] { AoAbrir(); });
    QComboBox::showPopup();
}
