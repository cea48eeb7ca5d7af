#pragma once

#include <QWidget>

class TframeConfiguracaoSocket;

// The Ethernet settings panel's widgets: the address edit, which admits only an IPv4 address,
// and the five-digit port edit, shown again whenever the model announces a change.
class TPainelSocket : public QWidget {
    Q_OBJECT
public:
    TPainelSocket(TframeConfiguracaoSocket& modelo, QWidget* parent = nullptr);

    void Mostra();

private:
    TframeConfiguracaoSocket& FModelo;
};
