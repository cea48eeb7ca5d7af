/*
 * Holds one scale's Ethernet address and port in two panel fields, stores them in that scale's
 * section of the shared INI file and builds a blocking socket configuration from them. Saving and
 * loading both walk kChaves. The same port rule judges the panel's text and the value handed to
 * TConfiguracaoOrigemSocket.
 */
#include "config/TframeConfiguracaoSocket.h"

#include <QDir>
#include <QRegularExpression>

#include "config/TIniFile.h"
#include "platform/UserInterface.h"

const QString TframeConfiguracaoSocket::kMascaraIP = QStringLiteral(
    "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
    "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");

namespace {

class EPortaInvalida : public Exception {
public:
    using Exception::Exception;
};

// The reader connects to an IPv4 address in dotted decimal only.
TValorChave RegraIp(const QString& texto)
{
    if (QRegularExpression(QStringLiteral("^%1$").arg(TframeConfiguracaoSocket::kMascaraIP)).match(texto).hasMatch())
        return {texto, {}};
    return {texto, QStringLiteral("not an IPv4 address in dotted decimal")};
}

// Digits only and a real TCP port: never wrapped into another port.
TValorChave RegraPortaOrigem(const QString& texto)
{
    // Example: "502" gives 502, while "0" and any text PortaEstrita rejects give an empty value
    // with the note.
    const std::optional<int> porta = PortaEstrita(texto);
    if (!porta || *porta < 1)
        return {{}, QStringLiteral("not a port number from 1 to 65535: the scale cannot be reached")};
    return {*porta, {}};
}

using F = TframeConfiguracaoSocket;
const F::TChave kChaves[] = {
    {"IpOrigem", &F::maskIP, RegraIp},
    {"PortaOrigem", &F::maskPorta, RegraPortaOrigem},
};

}  // namespace

std::span<const TframeConfiguracaoSocket::TChave> TframeConfiguracaoSocket::Chaves() { return kChaves; }

TframeConfiguracaoSocket::TframeConfiguracaoSocket(QString name, QString workingDirectory,
                                                   QObject* parent)
    : QObject(parent),
      maskIP(TCampoPainel::TTipo::Texto, {}, QString()),
      maskPorta(TCampoPainel::TTipo::Digitos, {}, QString(), 5),
      FName(std::move(name)),
      FWorkingDirectory(std::move(workingDirectory))
{
    setObjectName(FName);
}

QString TframeConfiguracaoSocket::CaminhoArquivo() const
{
    return FWorkingDirectory + QDir::separator() + QStringLiteral("ConfigSerial.ini");
}

QString TframeConfiguracaoSocket::RotuloPorta() const
{
    // Only the last character is checked, so any name not ending in '1' gets "Puerta".
    return FName.endsWith(QLatin1Char('1')) ? QStringLiteral("Puerto") : QStringLiteral("Puerta");
}

void TframeConfiguracaoSocket::Gravar()
{
    GravaOrigem(FName);
}

void TframeConfiguracaoSocket::GravaOrigem(const QString& ABalanca)
{
    TIniFile ini(CaminhoArquivo());
    // The keys go into the section named by ABalanca, beside the serial panels' sections in the
    // same file.
    for (const TChave& chave : kChaves)
        ini.WriteString(ABalanca, QLatin1String(chave.Key), (this->*chave.Campo).Text());
}

void TframeConfiguracaoSocket::CarregaOrigem(const QString& ABalanca)
{
    TIniFile ini(CaminhoArquivo());
    ini.CheckReadable();
    for (const TChave& chave : kChaves) {
        TCampoPainel& campo = this->*chave.Campo;
        // The field's current text is the fallback for a missing key.
        campo.SetText(ini.ReadString(ABalanca, QLatin1String(chave.Key), campo.Text()));
    }
    Q_EMIT Alterado();
}

std::shared_ptr<TConfiguracaoOrigemSocket> TframeConfiguracaoSocket::Carregar(
    const QString& ABalanca)
{
    CarregaOrigem(ABalanca);
    return GetConfiguracaoOrigem();
}

std::shared_ptr<TConfiguracaoOrigemSocket> TframeConfiguracaoSocket::GetConfiguracaoOrigem() const
{
    auto origem = std::make_shared<TConfiguracaoOrigemSocket>();
    try {
        origem->SetClientType(TClientType::ctBlocking);
        origem->SetHost(maskIP.Text());
        origem->SetAddress(maskIP.Text());
        // The port goes through the same rule as the panel, and an empty Valor is the only sign of
        // failure used here.
        const QVariant porta = RegraPortaOrigem(maskPorta.Text()).Valor;
        if (!porta.isValid())
            throw EPortaInvalida(QStringLiteral("'%1' is not a valid port").arg(maskPorta.Text()));
        // This line is reached only with a port from 1 to 65535.
        origem->SetPort(porta.toInt());
    } catch (const std::exception&) {
        // The object goes to the caller as far as it was set up.
        UserInterface().MessageBox(
            QString::fromUtf8("Asegúrese de que el IP del bascula está configurado"),
            QString::fromUtf8("Error de configuración"), TMsgIcon::Error);
    }
    return origem;
}

void TframeConfiguracaoSocket::RefreshComponents(bool AValor)
{
    maskIP.SetEnabled(AValor);
    maskPorta.SetEnabled(AValor);
    Q_EMIT Alterado();
}
