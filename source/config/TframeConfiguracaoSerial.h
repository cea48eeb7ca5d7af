#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <span>

#include "config/TCampoPainel.h"
#include "config/TValorChave.h"
#include "platform/PortasSeriais.h"
#include "scale/TConfiguracaoSerial.h"

// The serial settings panel of one scale: its eight fields, kept in the section named after
// the panel in ConfigSerial.ini of the working directory, and the serial object built from them.
class TframeConfiguracaoSerial : public QObject {
    Q_OBJECT
public:
    // name: the panel's component name, also its section; workingDirectory: where its file is.
    TframeConfiguracaoSerial(QString name, QString workingDirectory, QObject* parent = nullptr);

    const QString& Name() const { return FName; }
    QString CaminhoArquivo() const;

    // The port list: "COM1" to "COM17", then the serial ports present on this machine now.
    // cbPort reads it at each AtualizaItens (the window: as it builds the list and each time
    // the list opens), never before, so a run without the window enumerates no device.
    static QStringList PortasDisponiveis(const QString& byIdFolder = kSerialByIdFolder);

    TCampoPainel cbPort;
    TCampoPainel cbBaudRate;
    TCampoPainel cbDataBits;
    TCampoPainel cbStopBits;
    TCampoPainel cbParity;
    TCampoPainel cbFlowControl;
    TCampoPainel edtStartString;
    TCampoPainel edtStopString;

    void Gravar();
    void GravaConfiguracao(const QString& ABalanca);
    void CarregaConfiguracao(const QString& ABalanca);
    std::shared_ptr<TConfiguracaoSerial> Carregar(const QString& ABalanca);
    // A new object at every call; the port is not opened.
    std::shared_ptr<TConfiguracaoSerial> GetConfiguracaoPorta() const;
    std::shared_ptr<TConfiguracaoSerial> ConfiguracaoPorta() const { return GetConfiguracaoPorta(); }
    void RefreshComponents(bool AValor);

    // The keys of the section in the file's order, each with its field and, beside the
    // field's own rule (a fixed list takes only its choices), the rule of what the program
    // makes of the field's text (none: the text is used as written).
    struct TChave {
        const char* Key;
        TCampoPainel TframeConfiguracaoSerial::*Campo;
        TRegraChave Regra;
    };
    static std::span<const TChave> Chaves();
    // What the load uses for a list key whose text names none of its choices, as the parse
    // gives it for no choice: named as the list names it, flow control by its effect.
    static QString UsadoSemEscolha(const char* chave);

Q_SIGNALS:
    // The fields' texts or enabled state were changed by the panel itself.
    void Alterado();

private:
    QString FName;
    QString FWorkingDirectory;
};
