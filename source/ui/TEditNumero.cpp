/*
 * Keeps the edit's text a whole number no lower than the minimum: the validator admits at most
 * nine digits, each user edit signals the parsed value, and leaving the field rewrites the text as
 * that value.
 */
#include "ui/TEditNumero.h"

#include <QRegularExpressionValidator>
#include <cmath>
#include <limits>

TEditNumero::TEditNumero(int minimo, QWidget* parent) : QLineEdit(parent), FMinimo(minimo)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Nine digits reach at most 999999999, below the int maximum, so toInt in Valor cannot fail on
    // typed text by overflow.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this));
    setText(QString::number(minimo));
    connect(this, &QLineEdit::textEdited, this, [this] { Q_EMIT ValorEditado(Valor()); });
    connect(this, &QLineEdit::editingFinished, this, [this] {
        const QString mostrado = QString::number(Valor());
        if (text() != mostrado)
            setText(mostrado);
    });
}

void TEditNumero::Mostra(double valor)
{
    double arredondado = std::round(valor);
    if (!(arredondado >= FMinimo))  // NaN too
        arredondado = FMinimo;
    if (arredondado > std::numeric_limits<int>::max())
        arredondado = std::numeric_limits<int>::max();
    setText(QString::number(qint64(arredondado)));
}

int TEditNumero::Valor() const
{
    bool ok = false;
    const int valor = text().toInt(&ok);
    // Empty text fails toInt, so an emptied field reads as the minimum; e.g. minimum 1 and text
    // "0" also give 1.
    return ok && valor >= FMinimo ? valor : FMinimo;
}
