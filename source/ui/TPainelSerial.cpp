/*
 * Builds the serial settings panel from one table that pairs each widget name and row label with a
 * pointer to the model's field. The constructor makes one editor per entry through TEditorCampo.
 * On the model's Alterado signal, Mostra finds each editor again by that name and shows the
 * field's current value.
 */
#include "ui/TPainelSerial.h"

#include <QFormLayout>
#include <QLabel>

#include "config/TframeConfiguracaoSerial.h"
#include "ui/TEditorCampo.h"

namespace {

struct TLinha {
    const char* Nome;
    const char* Rotulo;
    // A pointer to member, so one table serves both building the rows and refreshing them from the
    // model the panel holds.
    TCampoPainel TframeConfiguracaoSerial::*Campo;
};

using P = TframeConfiguracaoSerial;
const TLinha kLinhas[] = {
    {"cbPort", "Port", &P::cbPort},
    {"cbBaudRate", "Baud Rate", &P::cbBaudRate},
    {"cbDataBits", "Data Bits", &P::cbDataBits},
    {"cbStopBits", "Stop Bits", &P::cbStopBits},
    {"cbParity", "Parity", &P::cbParity},
    {"cbFlowControl", "Flow Control", &P::cbFlowControl},
    {"edtStartString", "Start String", &P::edtStartString},
    {"edtStopString", "Stop String", &P::edtStopString},
};

}  // namespace

TPainelSerial::TPainelSerial(TframeConfiguracaoSerial& modelo, QWidget* parent)
    : QWidget(parent), FModelo(modelo)
{
    setObjectName(modelo.Name());
    auto* linhas = new QFormLayout(this);
    linhas->setContentsMargins(2, 2, 2, 2);
    linhas->setVerticalSpacing(2);
    for (const TLinha& linha : kLinhas) {
        QWidget* editor = TEditorCampo::Cria(modelo.*linha.Campo, QLatin1String(linha.Nome), this);
        linhas->addRow(QLatin1String(linha.Rotulo), editor);
    }
    connect(&modelo, &TframeConfiguracaoSerial::Alterado, this, &TPainelSerial::Mostra);
}

void TPainelSerial::Mostra()
{
    for (const TLinha& linha : kLinhas)
        if (auto* editor = findChild<QWidget*>(QLatin1String(linha.Nome), Qt::FindDirectChildrenOnly))
            TEditorCampo::Mostra(editor, FModelo.*linha.Campo);
}
