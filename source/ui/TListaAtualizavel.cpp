#include "ui/TListaAtualizavel.h"

#include <QAbstractItemView>
#include <QScrollBar>

#include "platform/ApplicationErrors.h"

void TListaAtualizavel::showPopup()
{
    if (AoAbrir)
        Guarded([this] { AoAbrir(); });
    // The longest choice shows whole: device names under /dev/serial/by-id differ at their end.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + view()->verticalScrollBar()->sizeHint().width());
    QComboBox::showPopup();
}
