#include "app/TVerificacaoConfiguracao.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <unistd.h>

#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "platform/TExpressaoRegular.h"
#include "app/TFormServidor.h"
#include "scale/TLeSerial.h"
#include "web/TConfiguracaoWeb.h"

namespace {

// Told apart from any text a file can hold.
const QString kAusente = QStringLiteral("\x01");

}  // namespace

TVerificacaoConfiguracao::TVerificacaoConfiguracao(QString programFolder, QString workingDirectory)
    : FPastaPrograma(std::move(programFolder)), FPastaTrabalho(std::move(workingDirectory))
{
}

void TVerificacaoConfiguracao::Problema(const QString& secao, const QString& chave, const QString& valor,
                                        const QString& porque)
{
    ++FProblemas;
    FLinhas << QStringLiteral("[%1] %2=%3: %4").arg(secao, chave, valor, porque);
}

bool TVerificacaoConfiguracao::Executa()
{
    FLinhas.clear();
    FProblemas = 0;
    if (!QFileInfo::exists(TFormServidor::CaminhoConfiguracao(FPastaPrograma))) {
        FLinhas << QStringLiteral("%1 does not exist: the first start writes it with the defaults")
                       .arg(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
        return true;
    }
    VerificaGeral();
    for (int i = 0; i < 2; ++i) {
        const QString n = QString::number(i + 1);
        // Scale 2 is read only with two scales in use.
        const bool emUso = i == 0 || FNBalanca == 2;
        const TOrigem origem = OrigemBalanca(FOrigem[i]);
        VerificaSerial(QStringLiteral("frameConfiguracaoSerialBL") + n, emUso && origem == TOrigem::Serial);
        VerificaSocket(QStringLiteral("frameConfiguracaoSocketBl") + n, emUso && origem == TOrigem::Ethernet);
    }
    FLinhas << (FProblemas == 0 ? QStringLiteral("Every value is used as written.")
                                : QStringLiteral("%1 value(s) will not be used as written.").arg(FProblemas));
    return FProblemas == 0;
}

void TVerificacaoConfiguracao::VerificaGeral()
{
    const QString secao = QStringLiteral("GERAL");
    TIniFile ini(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
    using L = TChaveGeral::TLeitura;
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves()) {
        const QString nome = QLatin1String(chave.Chave);
        const QString valor = ini.ReadString(secao, nome, kAusente);
        if (valor == kAusente) {
            const bool emUso = !nome.endsWith(QLatin1String("2")) || FNBalanca == 2;
            if (chave.Leitura == L::Origem && emUso)
                Problema(secao, nome, QString(), QStringLiteral("missing: this scale has no origin until it is set"));
            continue;
        }
        const std::optional<int> inteiro = TIniFile::ParseInteger(valor);
        switch (chave.Leitura) {
        case L::Bool:
        case L::Inteiro:
        case L::NumeroInteiro:
            if (!inteiro)
                Problema(secao, nome, valor, QStringLiteral("not a whole number; the default is used"));
            break;
        case L::Numero: {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            if (std::isnan(ini.ReadFloat(secao, nome, nan)))
                Problema(secao, nome, valor,
                         QStringLiteral("not a number in the regional form; the default is used"));
            break;
        }
        case L::Texto:
        case L::Origem:
            break;
        }
        if (nome == QLatin1String("PortaHost") && !(inteiro && *inteiro >= 1 && *inteiro <= 65535))
            Problema(secao, nome, valor, QStringLiteral("not a port number from 1 to 65535: the server does not start"));
        if (nome == QLatin1String("TempoLeituraCom") && !(inteiro && *inteiro >= 0))
            Problema(secao, nome, valor, QStringLiteral("not a whole number of milliseconds: the server does not start"));
        else if (nome == QLatin1String("TempoLeituraCom") && *inteiro < 10)
            Problema(secao, nome, valor, QStringLiteral("below 10 ms; 10 ms is used"));
        if (nome.startsWith(QLatin1String("IntervaloComando")) && inteiro && *inteiro < TLeSerial::kIntervaloMinimo)
            Problema(secao, nome, valor, QStringLiteral("below %1 ms; %1 ms is used").arg(TLeSerial::kIntervaloMinimo));
        if (nome.startsWith(QLatin1String("ComandoLeitura"))) {
            QString erro;
            ComandoBalanca(valor, &erro);
            if (!erro.isEmpty())
                Problema(secao, nome, valor, erro + QStringLiteral(": sent as written"));
        }
        if (nome == QLatin1String("NBalanca") && inteiro)
            FNBalanca = *inteiro;
        if (nome == QLatin1String("NBalanca") && inteiro && *inteiro != 1 && *inteiro != 2)
            Problema(secao, nome, valor, QStringLiteral("neither 1 nor 2: scale 2 is started only with 2"));
        if (nome == QLatin1String("ExpRegular")) {
            try {
                TExpressaoRegular expressao;
                expressao.SetExpression(valor);
                expressao.Exec(QString());
            } catch (const EExpressaoRegular& e) {
                Problema(secao, nome, valor, e.Message() + QStringLiteral(": no weight is ever read"));
            }
        }
        if (chave.Leitura == L::Origem) {
            FOrigem[nome.endsWith(QLatin1String("2")) ? 1 : 0] = valor;
            if (OrigemBalanca(valor) == TOrigem::Nenhuma)
                Problema(secao, nome, valor,
                         QStringLiteral("begins with neither \"S\" (serial) nor \"E\" (Ethernet), with case: "
                                        "this scale has no origin"));
        }
    }
    // The web side's keys, by the rules its start follows.
    TConfiguracaoGeral geral;
    QString origem1, origem2;
    geral.Carregar(ini, secao, origem1, origem2);
    // A PortaHttp that is no port fails the start as well.
    int portaHttp = -1;
    TConfiguracaoWeb::RegraPorta(geral.PortaHttp, &portaHttp);
    const bool web = portaHttp != 0;
    for (const TConfiguracaoWeb::TProblema& p : TConfiguracaoWeb::Verifica(geral, FPastaPrograma))
        Problema(secao, p.Chave, p.Valor,
                 p.Porque + (!p.Impede ? QString()
                             : web     ? QStringLiteral(": the server does not start")
                                       : QStringLiteral(" (no web side while PortaHttp is 0)")));
}

void TVerificacaoConfiguracao::VerificaSerial(const QString& secao, bool usada)
{
    TframeConfiguracaoSerial painel(secao, FPastaTrabalho);
    TIniFile ini(painel.CaminhoArquivo());
    if (ini.ReadString(secao, QStringLiteral("Port"), kAusente) == kAusente &&
        ini.ReadString(secao, QStringLiteral("BaudRate"), kAusente) == kAusente) {
        if (usada)
            FLinhas << QStringLiteral("[%1] is missing: the defaults are used (port COM1)").arg(secao);
        return;
    }
    if (!usada)
        FLinhas << QStringLiteral("[%1] is not used by the current origins").arg(secao);
    painel.CarregaConfiguracao(secao);
    const struct {
        const char* Chave;
        const TCampoPainel& Campo;
        const char* EmUso;
    } listas[] = {
        {"BaudRate", painel.cbBaudRate, "9600"},
        {"DataBits", painel.cbDataBits, "8"},
        {"StopBits", painel.cbStopBits, "1"},
        {"Parity", painel.cbParity, "None"},
        {"FlowControl", painel.cbFlowControl, "no handshake"},
    };
    for (const auto& l : listas) {
        if (l.Campo.ItemIndex() < 0)
            Problema(secao, QLatin1String(l.Chave), l.Campo.Text(),
                     QStringLiteral("not one of %1; %2 is used").arg(l.Campo.Items().join(QStringLiteral(", ")),
                                                                   QLatin1String(l.EmUso)));
    }
    if (painel.cbStopBits.Text() == QLatin1String("1.5"))
        Problema(secao, QStringLiteral("StopBits"), QStringLiteral("1.5"),
                 QStringLiteral("Linux serial drivers have no 1.5 stop bits: the port does not open"));
    const QString porta = painel.cbPort.Text();
    const QByteArray caminho = QFile::encodeName(porta);
    if (QRegularExpression(QStringLiteral("^COM[0-9]+$")).match(porta).hasMatch() && ::access(caminho.constData(), F_OK) != 0)
        Problema(secao, QStringLiteral("Port"), porta,
                 QStringLiteral("a Windows port name: on Linux give the device, such as /dev/ttyS0, /dev/ttyUSB0, "
                                "/dev/ttyACM0 or a stable /dev/serial/by-id/... name"));
    else if (::access(caminho.constData(), F_OK) != 0)
        Problema(secao, QStringLiteral("Port"), porta, QStringLiteral("no such device"));
    else if (::access(caminho.constData(), R_OK | W_OK) != 0)
        Problema(secao, QStringLiteral("Port"), porta,
                 QStringLiteral("may not be opened by this user: serial devices belong to the group dialout "
                                "(sudo usermod -a -G dialout $USER, then log in again)"));
}

void TVerificacaoConfiguracao::VerificaSocket(const QString& secao, bool usada)
{
    TframeConfiguracaoSocket painel(secao, FPastaTrabalho);
    TIniFile ini(painel.CaminhoArquivo());
    const QString ip = ini.ReadString(secao, QStringLiteral("IpOrigem"), kAusente);
    const QString porta = ini.ReadString(secao, QStringLiteral("PortaOrigem"), kAusente);
    if (ip == kAusente && porta == kAusente) {
        if (usada)
            FLinhas << QStringLiteral("[%1] is missing: this Ethernet scale has no address").arg(secao);
        return;
    }
    if (!usada)
        FLinhas << QStringLiteral("[%1] is not used by the current origins").arg(secao);
    const QRegularExpression ipv4(QStringLiteral("^%1$").arg(TframeConfiguracaoSocket::kMascaraIP));
    if (!ipv4.match(ip == kAusente ? QString() : ip).hasMatch())
        Problema(secao, QStringLiteral("IpOrigem"), ip == kAusente ? QString() : ip,
                 QStringLiteral("not an IPv4 address in dotted decimal"));
    const std::optional<int> numero = TIniFile::ParseInteger(porta == kAusente ? QString() : porta.trimmed());
    if (!numero || *numero < 1 || *numero > 65535)
        Problema(secao, QStringLiteral("PortaOrigem"), porta == kAusente ? QString() : porta,
                 QStringLiteral("not a port number from 1 to 65535: the scale cannot be reached"));
}
