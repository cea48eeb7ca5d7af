/*
 * Ties one scale's serial settings to eight panel fields and moves them between those fields, a
 * section of an INI file and a new TConfiguracaoSerial. The table kChaves pairs each INI key with
 * a field pointer and an optional text rule, and saving, loading and enabling all walk it in its
 * order. Loading takes each key with the field's current text as fallback and then signals
 * Alterado. GetConfiguracaoPorta turns list positions, not texts, into settings through
 * TConfiguracaoSerial's parse functions, so each list here must keep the order those functions
 * expect.
 */
#include "config/TframeConfiguracaoSerial.h"

#include <QDir>

#include "config/TIniFile.h"
#include "platform/TComPort.h"
#include "scale/TConfiguracaoSerial.h"

namespace {

QStringList ComPorts()
{
    QStringList ports;
    for (int i = 1; i <= 17; ++i)
        ports << QStringLiteral("COM%1").arg(i);
    return ports;
}

// The device the serial layer would open, looked at without opening it.
TValorChave RegraPorta(const QString& texto)
{
    // The key's value is the text unchanged; the note is the Text of CheckDevice's report on that
    // device.
    return {texto, TComPort::CheckDevice(texto).Text};
}

TValorChave RegraStopBits(const QString& texto)
{
    // Only the exact text "1.5" gets a note; "1" and "2" pass with none.
    if (texto == QLatin1String("1.5"))
        return {texto, QStringLiteral("Linux serial drivers have no 1.5 stop bits: the port does not open")};
    return {texto, {}};
}

using F = TframeConfiguracaoSerial;
// A field added here is saved, loaded and enabled with the others, since all three loop over this
// table.
const F::TChave kChaves[] = {
    {"Port", &F::cbPort, RegraPorta},
    {"BaudRate", &F::cbBaudRate, nullptr},
    {"DataBits", &F::cbDataBits, nullptr},
    {"StopBits", &F::cbStopBits, RegraStopBits},
    {"Parity", &F::cbParity, nullptr},
    {"FlowControl", &F::cbFlowControl, nullptr},
    {"StartString", &F::edtStartString, nullptr},
    {"StopString", &F::edtStopString, nullptr},
};

// The panel's list of rates, from the one list the reader maps its positions to.
QStringList TextosTaxas()
{
    QStringList textos;
    for (const int taxa : kTaxasBaud)
        textos << QString::number(taxa);
    return textos;
}

// The fixed lists' choices, in the order whose positions the load parses.
const QStringList kBitsDados = {"5", "6", "7", "8"};
const QStringList kBitsParada = {"1", "1.5", "2"};
const QStringList kParidades = {"None", "Odd", "Even", "Mark", "Space"};
const QStringList kFluxos = {"Hardware", "Software", "None", "Custom"};

// The first of the list's choices that parses to the setting no choice (-1) parses to.
template <class T>
QString EscolhaComoNenhuma(T (*parse)(int), const QStringList& itens)
{
    // This is the setting that a text matching no choice yields. Example: if parse(2) were the
    // first to equal parse(-1), the third choice's text would be returned; with no equal choice,
    // the result is an empty string.
    const T nenhuma = parse(-1);
    for (int i = 0; i < int(itens.size()); ++i)
        if (parse(i) == nenhuma)
            return itens[i];
    return {};
}

}  // namespace

std::span<const TframeConfiguracaoSerial::TChave> TframeConfiguracaoSerial::Chaves() { return kChaves; }

TframeConfiguracaoSerial::TframeConfiguracaoSerial(QString name, QString workingDirectory,
                                                   QObject* parent)
    : QObject(parent),
      cbPort(TCampoPainel::TTipo::Lista, ComPorts(), QStringLiteral("COM1")),
      cbBaudRate(TCampoPainel::TTipo::ListaFixa, TextosTaxas(), QStringLiteral("9600")),
      cbDataBits(TCampoPainel::TTipo::ListaFixa, kBitsDados, QStringLiteral("8")),
      cbStopBits(TCampoPainel::TTipo::ListaFixa, kBitsParada, QStringLiteral("1")),
      cbParity(TCampoPainel::TTipo::ListaFixa, kParidades, QStringLiteral("None")),
      cbFlowControl(TCampoPainel::TTipo::ListaFixa, kFluxos, QStringLiteral("None")),
      edtStartString(TCampoPainel::TTipo::Texto, {}, QString()),
      edtStopString(TCampoPainel::TTipo::Texto, {}, QString()),
      FName(std::move(name)),
      FWorkingDirectory(std::move(workingDirectory))
{
    setObjectName(FName);
    // The lambda passes no folder, so the default kSerialByIdFolder is searched.
    cbPort.SetFonteItens([] { return PortasDisponiveis(); });
}

QStringList TframeConfiguracaoSerial::PortasDisponiveis(const QString& byIdFolder)
{
    return ComPorts() + PortasSeriais(byIdFolder);
}

QString TframeConfiguracaoSerial::CaminhoArquivo() const
{
    return FWorkingDirectory + QDir::separator() + QStringLiteral("ConfigSerial.ini");
}

void TframeConfiguracaoSerial::Gravar()
{
    // The panel's own name is the section, so Gravar and a load given FName meet the same keys.
    GravaConfiguracao(FName);
}

void TframeConfiguracaoSerial::GravaConfiguracao(const QString& ABalanca)
{
    TIniFile ini(CaminhoArquivo());
    for (const TChave& chave : kChaves)
        ini.WriteString(ABalanca, QLatin1String(chave.Key), (this->*chave.Campo).Text());
}

void TframeConfiguracaoSerial::CarregaConfiguracao(const QString& ABalanca)
{
    TIniFile ini(CaminhoArquivo());
    // The file is checked before any field is changed.
    ini.CheckReadable();
    for (const TChave& chave : kChaves) {
        TCampoPainel& campo = this->*chave.Campo;
        // The current text is the fallback, so a key absent from the section leaves its field as
        // it was.
        campo.SetText(ini.ReadString(ABalanca, QLatin1String(chave.Key), campo.Text()));
    }
    Q_EMIT Alterado();
}

std::shared_ptr<TConfiguracaoSerial> TframeConfiguracaoSerial::Carregar(const QString& ABalanca)
{
    CarregaConfiguracao(ABalanca);
    return GetConfiguracaoPorta();
}

std::shared_ptr<TConfiguracaoSerial> TframeConfiguracaoSerial::GetConfiguracaoPorta() const
{
    auto porta = std::make_shared<TConfiguracaoSerial>();
    porta->SetPort(cbPort.Text());
    // ItemIndex, not the text, decides the setting: a text naming none of the choices reaches
    // parse as the no-choice index, and UsadoSemEscolha tells what that gives.
    porta->SetBaudRate(TConfiguracaoSerial::parseBaudRate(cbBaudRate.ItemIndex()));
    porta->SetDataBits(TConfiguracaoSerial::parseDataBits(cbDataBits.ItemIndex()));
    porta->SetStopBits(TConfiguracaoSerial::parseStopBits(cbStopBits.ItemIndex()));
    porta->SetParity(TConfiguracaoSerial::parseParity(cbParity.ItemIndex()));
    porta->SetFlowControl(TConfiguracaoSerial::parseFlowControl(cbFlowControl.ItemIndex()));
    porta->setStartString(edtStartString.Text());
    porta->setStopString(edtStopString.Text());
    return porta;
}

QString TframeConfiguracaoSerial::UsadoSemEscolha(const char* chave)
{
    using C = TConfiguracaoSerial;
    const QLatin1String nome(chave);
    if (nome == QLatin1String("BaudRate"))
        return EscolhaComoNenhuma(&C::parseBaudRate, TextosTaxas());
    if (nome == QLatin1String("DataBits"))
        return EscolhaComoNenhuma(&C::parseDataBits, kBitsDados);
    if (nome == QLatin1String("StopBits"))
        return EscolhaComoNenhuma(&C::parseStopBits, kBitsParada);
    if (nome == QLatin1String("Parity"))
        return EscolhaComoNenhuma(&C::parseParity, kParidades);
    // Flow control is named by TextoFluxo rather than by one of the list's choices.
    if (nome == QLatin1String("FlowControl"))
        return C::TextoFluxo(C::parseFlowControl(-1));
    return {};
}

void TframeConfiguracaoSerial::RefreshComponents(bool AValor)
{
    for (const TChave& chave : kChaves)
        (this->*chave.Campo).SetEnabled(AValor);
    Q_EMIT Alterado();
}
