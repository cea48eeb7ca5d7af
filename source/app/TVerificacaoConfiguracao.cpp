#include "app/TVerificacaoConfiguracao.h"

#include <QFileInfo>

#include "app/TFormServidor.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "web/TConfiguracaoWeb.h"

namespace {

const QString kGeral = QStringLiteral("GERAL");

// What a serial scale uses for a list value that names none of its choices.
QLatin1String UsadoSemEscolha(const char* chave)
{
    const QLatin1String nome(chave);
    if (nome == QLatin1String("BaudRate"))
        return QLatin1String("9600");
    if (nome == QLatin1String("DataBits"))
        return QLatin1String("8");
    if (nome == QLatin1String("StopBits"))
        return QLatin1String("1");
    if (nome == QLatin1String("Parity"))
        return QLatin1String("None");
    return QLatin1String("no handshake");
}

}  // namespace

TVerificacaoConfiguracao::TVerificacaoConfiguracao(QString programFolder, QString workingDirectory)
    : FPastaPrograma(std::move(programFolder)), FPastaTrabalho(std::move(workingDirectory))
{
}

void TVerificacaoConfiguracao::Problema(const QString& secao, const QString& chave, const QString& valor,
                                        const QString& porque, bool emUso)
{
    ++(emUso ? FProblemas : FNotas);
    FLinhas << QStringLiteral("[%1] %2=%3: %4").arg(secao, chave, valor, porque);
}

bool TVerificacaoConfiguracao::Executa()
{
    FLinhas.clear();
    FProblemas = FNotas = 0;
    if (!QFileInfo::exists(TFormServidor::CaminhoConfiguracao(FPastaPrograma))) {
        FLinhas << QStringLiteral("%1 does not exist: the first start writes it with the defaults")
                       .arg(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
        return true;
    }
    try {
        VerificaGeral();
        for (int i = 0; i < 2; ++i) {
            const QString n = QString::number(i + 1);
            // Scale 2 is read only with two scales in use.
            const bool emUso = i == 0 || FNBalanca == 2;
            const TOrigem origem = OrigemBalanca(FOrigem[i]);
            TframeConfiguracaoSerial serial(QStringLiteral("frameConfiguracaoSerialBL") + n, FPastaTrabalho);
            VerificaPainel(serial, emUso && origem == TOrigem::Serial,
                           [&] { serial.CarregaConfiguracao(serial.Name()); },
                           QStringLiteral("[%1] is missing: the defaults are used (port COM1)").arg(serial.Name()));
            TframeConfiguracaoSocket socket(QStringLiteral("frameConfiguracaoSocketBl") + n, FPastaTrabalho);
            VerificaPainel(socket, emUso && origem == TOrigem::Ethernet,
                           [&] { socket.CarregaOrigem(socket.Name()); },
                           QStringLiteral("[%1] is missing: this Ethernet scale has no address").arg(socket.Name()));
        }
    } catch (const EIniFileReadError& e) {
        FLinhas << e.Message();
        return false;
    }
    const int total = FProblemas + FNotas;
    if (total == 0)
        FLinhas << QStringLiteral("Every value is used as written.");
    else
        FLinhas << QStringLiteral("%1 value(s) will not be used as written.").arg(total);
    if (FNotas > 0)
        FLinhas << QStringLiteral("%1 of them no scale in use reads: notes only, which leave the status alone.")
                       .arg(FNotas);
    return FProblemas == 0;
}

void TVerificacaoConfiguracao::VerificaGeral()
{
    TIniFile ini(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
    // What the program will use, read as a load reads it.
    TConfiguracaoGeral geral;
    geral.Carregar(ini, kGeral, FOrigem[0], FOrigem[1]);
    FNBalanca = geral.NBalanca;
    bool avisadoBalanca2 = false;
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves()) {
        const QString nome = QLatin1String(chave.Chave);
        const bool emUso = !nome.endsWith(QLatin1String("_BL2")) || FNBalanca == 2;
        if (!ini.ValueExists(kGeral, nome)) {
            if (chave.Leitura == TChaveGeral::TLeitura::Origem && emUso)
                Problema(kGeral, nome, QString(), QStringLiteral("missing: this scale has no origin until it is set"), true);
            continue;
        }
        if (!chave.Regra)
            continue;  // checked with the feature's other keys, below
        const QString valor = ini.ReadString(kGeral, nome, QString());
        const QString porque = chave.Regra(valor).Problema;
        if (porque.isEmpty())
            continue;
        if (!emUso && !avisadoBalanca2) {
            avisadoBalanca2 = true;
            FLinhas << QStringLiteral("[GERAL] the keys of scale 2 are not used while NBalanca is not 2");
        }
        Problema(kGeral, nome, valor, porque, emUso);
    }
    // The web side's keys, by the rules its start follows.
    // A PortaHttp that is no port fails the start as well.
    int portaHttp = -1;
    TConfiguracaoWeb::RegraPorta(geral.PortaHttp, &portaHttp);
    const bool web = portaHttp != 0;
    for (const TConfiguracaoWeb::TProblema& p : TConfiguracaoWeb::Verifica(geral, FPastaPrograma))
        Problema(kGeral, p.Chave, p.Valor,
                 p.Porque + (!p.Impede ? QString()
                             : web     ? QStringLiteral(": the server does not start")
                                       : QStringLiteral(" (no web side while PortaHttp is 0)")),
                 true);
}

template <class TPainel>
void TVerificacaoConfiguracao::VerificaPainel(TPainel& painel, bool usada, const std::function<void()>& carrega,
                                              const QString& faltando)
{
    const QString secao = painel.Name();
    TIniFile ini(painel.CaminhoArquivo());
    ini.CheckReadable();
    bool existe = false;
    for (const auto& chave : TPainel::Chaves())
        existe = existe || ini.ValueExists(secao, QLatin1String(chave.Key));
    if (!existe && !usada)
        return;
    if (!existe)
        FLinhas << faltando;
    else if (!usada)
        FLinhas << QStringLiteral("[%1] is not used by the current origins").arg(secao);
    // The texts as the file holds them (a missing key: the field's own), then the fields as
    // the load leaves them, which is what the program uses.
    QStringList textos;
    for (const auto& chave : TPainel::Chaves())
        textos << ini.ReadString(secao, QLatin1String(chave.Key), (painel.*chave.Campo).Text());
    carrega();
    qsizetype i = 0;
    for (const auto& chave : TPainel::Chaves()) {
        const TCampoPainel& campo = painel.*chave.Campo;
        const QString& texto = textos[i++];
        if (campo.Tipo() == TCampoPainel::TTipo::ListaFixa && campo.ItemIndex() < 0)
            Problema(secao, QLatin1String(chave.Key), texto,
                     QStringLiteral("not one of %1; %2 is used")
                         .arg(campo.Items().join(QStringLiteral(", ")), UsadoSemEscolha(chave.Key)),
                     usada);
        if (!chave.Regra)
            continue;
        const QString porque = chave.Regra(campo.Text()).Problema;
        if (!porque.isEmpty())
            Problema(secao, QLatin1String(chave.Key), texto, porque, usada);
    }
}
