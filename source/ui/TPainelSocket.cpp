/*
 * Builds the Ethernet settings panel with two editors made through TEditorCampo from the model's
 * address and port fields. The rows are labelled IP and with the model's own port label, and the
 * address edit is limited by the model's IP mask. On Alterado, Mostra finds each editor by name
 * and shows its field again.
 */
#include "ui/TPainelSocket.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "config/TframeConfiguracaoSocket.h"
#include "ui/TEditorCampo.h"

namespace {

struct TLinha {
    const char* Nome;
    TCampoPainel TframeConfiguracaoSocket::*Campo;
};

const TLinha kLinhas[] = {
    {"maskIP", &TframeConfiguracaoSocket::maskIP},
    {"maskPorta", &TframeConfiguracaoSocket::maskPorta},
};

}  // namespace

TPainelSocket::TPainelSocket(TframeConfiguracaoSocket& modelo, QWidget* parent)
    : QWidget(parent), FModelo(modelo)
{
    setObjectName(modelo.Name());
    auto* linhas = new QFormLayout(this);
    linhas->setContentsMargins(2, 2, 2, 2);
    linhas->setVerticalSpacing(2);
    const QString rotulos[] = {QStringLiteral("IP"), modelo.RotuloPorta()};
    // Two rows; kLinhas and rotulos are kept in the same order.
    for (int i = 0; i < 2; ++i) {
        QWidget* editor = TEditorCampo::Cria(modelo.*kLinhas[i].Campo, QLatin1String(kLinhas[i].Nome), this);
        linhas->addRow(rotulos[i], editor);
    }
    auto* ip = findChild<QLineEdit*>(QStringLiteral("maskIP"));
    // Anchoring with ^ and $ makes the validator accept only text the whole mask matches, not text
    // that merely contains a match.
    ip->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^") + TframeConfiguracaoSocket::kMascaraIP + QStringLiteral("$")), ip));
    connect(&modelo, &TframeConfiguracaoSocket::Alterado, this, &TPainelSocket::Mostra);
}

void TPainelSocket::Mostra()
{
    for (const TLinha& linha : kLinhas)
        if (auto* editor = findChild<QWidget*>(QLatin1String(linha.Nome), Qt::FindDirectChildrenOnly))
            TEditorCampo::Mostra(editor, FModelo.*linha.Campo);
}
