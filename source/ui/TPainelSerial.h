#pragma once

#include <QWidget>

class TframeConfiguracaoSerial;

// The serial settings panel's widgets: one row per field of the model, each named as the
// field, shown again whenever the model announces a change.
class TPainelSerial : public QWidget {
    Q_OBJECT
public:
    TPainelSerial(TframeConfiguracaoSerial& modelo, QWidget* parent = nullptr);

    void Mostra();

private:
    TframeConfiguracaoSerial& FModelo;
};
