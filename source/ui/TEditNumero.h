#pragma once

#include <QLineEdit>

// A whole-number edit, right-aligned, shown with no decimals and never empty: left empty (or
// below its minimum) it shows its minimum again. Only digits can be typed.
class TEditNumero : public QLineEdit {
    Q_OBJECT
public:
    explicit TEditNumero(int minimo, QWidget* parent = nullptr);

    int Minimo() const { return FMinimo; }
    // Shows a value as the edit does: rounded to a whole number, at least the minimum.
    void Mostra(double valor);
    // The value the user's text stands for.
    int Valor() const;

Q_SIGNALS:
    // The user changed the value (typing); never sent when Mostra shows a loaded value.
    void ValorEditado(int valor);

private:
    int FMinimo;
};
