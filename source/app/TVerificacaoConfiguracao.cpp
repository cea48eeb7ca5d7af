#include "app/TVerificacaoConfiguracao.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "app/TFormServidor.h"
#include "config/TConfiguracaoFormato.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "platform/DonoDaPorta.h"
#include "platform/Escuta.h"
#include "platform/Exception.h"
#include "platform/TInstanceLock.h"
#include "web/TConfiguracaoWeb.h"

namespace {

const QString kGeral = QStringLiteral("GERAL");

// Edits (insertions, deletions, substitutions and swaps of neighbours) from one name to the
// other, without regard to case.
int Distancia(const QString& a0, const QString& b0)
{
    const QString a = a0.toLower(), b = b0.toLower();
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const int troca = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + troca});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// The known key nearest to a name, or an empty text when none is near enough to be a typo of
// it (two edits, or a third of the key's length for a long one).
QString Proxima(const QString& nome, const QStringList& conhecidas)
{
    QString melhor;
    int menor = 0;
    for (const QString& chave : conhecidas) {
        const int d = Distancia(nome, chave);
        if (d <= std::max<qsizetype>(2, chave.size() / 3) && (melhor.isEmpty() || d < menor)) {
            melhor = chave;
            menor = d;
        }
    }
    return melhor;
}

// Listens on the port as the server would, and lets go at once. 0 when it could, else the error.
int TentaEscutar(const QHostAddress& endereco, int porta)
{
    const TEscuta e = AbreEscuta(endereco, porta, 1);
    if (e.Descritor >= 0)
        ::close(e.Descritor);
    return e.Erro;
}

// Whether a server runs: its single-instance lock is held. Tried without waiting and let go
// at once, so a server starting meanwhile is not turned away for more than that instant.
bool ServidorEmCurso()
{
    TInstanceLock instancia(QStringLiteral("InstanciaIniciada"));
    return instancia.Result() == TInstanceLock::TResult::HeldByAnother;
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
    FProblemas = FNotas = FPortasRecusadas = 0;
    FPortas.clear();
    if (!QFileInfo::exists(TFormServidor::CaminhoConfiguracao(FPastaPrograma))) {
        FLinhas << QStringLiteral("%1 does not exist: the first start writes it with the defaults")
                       .arg(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
        const TConfiguracaoGeral padrao;
        FPortas.append({QStringLiteral("PortaHost"), padrao.PortaHost, QHostAddress(QHostAddress::AnyIPv4),
                        TConfiguracaoGeral::Chave("PortaHost").Regra(padrao.PortaHost).Valor.toInt()});
        TentaPortas();
        return FPortasRecusadas == 0;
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
    TentaPortas();
    const int total = FProblemas + FNotas;
    if (total == 0)
        FLinhas << QStringLiteral("Every value is used as written.");
    else
        FLinhas << QStringLiteral("%1 value(s) will not be used as written.").arg(total);
    if (FNotas > 0)
        FLinhas << QStringLiteral("%1 of them no scale in use reads: notes only, which leave the status alone.")
                       .arg(FNotas);
    if (FPortasRecusadas > 0)
        FLinhas << QStringLiteral("%1 port(s) cannot be listened on: the server does not start.").arg(FPortasRecusadas);
    return FProblemas == 0 && FPortasRecusadas == 0;
}

void TVerificacaoConfiguracao::VerificaChaves(TIniFile& ini, const QString& secao, const QStringList& conhecidas,
                                              bool emUso)
{
    for (const QString& nome : ini.KeyNames(secao)) {
        if (conhecidas.contains(nome, Qt::CaseInsensitive))
            continue;
        // Its value is read by nothing, which is what a typo leaves behind without a word.
        ++(emUso ? FProblemas : FNotas);
        const QString proxima = Proxima(nome, conhecidas);
        FLinhas << (proxima.isEmpty() ? QStringLiteral("[%1] %2 is not a key").arg(secao, nome)
                                      : QStringLiteral("[%1] %2 is not a key; did you mean %3?").arg(secao, nome, proxima));
    }
}

void TVerificacaoConfiguracao::TentaPortas()
{
    if (FPortas.isEmpty())
        return;
    auto nota = [&] {
        QStringList quais;
        for (const TPorta& p : FPortas)
            quais << QStringLiteral("%1 %2").arg(p.Chave).arg(p.Numero);
        FLinhas << QStringLiteral("The ports (%1) are not tried: the server is running (its single-instance lock "
                                  "is held), and they are its own.")
                       .arg(quais.join(QStringLiteral(", ")));
    };
    if (ServidorEmCurso()) {
        nota();
        return;
    }
    QStringList recusadas;
    for (const TPorta& p : FPortas) {
        const int erro = TentaEscutar(p.Endereco, p.Numero);
        if (erro == 0)
            continue;
        // A server of this very program file holds it: the service, whose lock lives in its own
        // runtime folder, which this run may not see.
        const long dono = erro == EADDRINUSE ? ProcessoQueEscuta(p.Numero) : -1;
        if (dono > 0 && MesmoPrograma(dono)) {
            FLinhas << QStringLiteral("[GERAL] %1=%2: port %3 is held by this program's running server (pid %4), "
                                      "whose own port it is")
                           .arg(p.Chave, p.Valor)
                           .arg(p.Numero)
                           .arg(dono);
            continue;
        }
        // The raw server listens on every address; the web side on the one it is given.
        const QString onde = p.Web ? QStringLiteral("port %1 on %2").arg(p.Numero).arg(p.Endereco.toString())
                                   : QStringLiteral("port %1").arg(p.Numero);
        const QString porque =
            erro == EADDRINUSE ? QStringLiteral("%1 is held by another program").arg(onde)
            : QStringLiteral("%1 cannot be listened on: %2%3").arg(onde, ErrnoText(erro), DicaEscuta(erro));
        recusadas << QStringLiteral("[GERAL] %1=%2: %3: the server does not start").arg(p.Chave, p.Valor, porque);
    }
    // A server that started while they were tried holds them as its own.
    if (!recusadas.isEmpty() && ServidorEmCurso()) {
        nota();
        return;
    }
    FLinhas << recusadas;
    FPortasRecusadas = int(recusadas.size());
}

void TVerificacaoConfiguracao::VerificaGeral()
{
    TIniFile ini(TFormServidor::CaminhoConfiguracao(FPastaPrograma));
    // What the program will use, read as a load reads it.
    TConfiguracaoGeral geral;
    geral.Carregar(ini, kGeral, FOrigem[0], FOrigem[1]);
    FNBalanca = geral.NBalanca;
    QStringList conhecidas;
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves())
        conhecidas << QLatin1String(chave.Chave);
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
    // Each scale's format keys, together, as its start reads them.
    for (int balanca : {1, 2})
        for (const TConfiguracaoFormato::TProblema& p : TConfiguracaoFormato::De(geral, balanca).Verifica())
            Problema(kGeral, p.Chave, p.Valor, p.Porque, geral.EmUso(balanca));
    VerificaChaves(ini, kGeral, conhecidas, true);

    // The ports the start will listen on, where their values let it.
    const QVariant portaHost = TConfiguracaoGeral::Chave("PortaHost").Regra(geral.PortaHost).Valor;
    if (portaHost.isValid())
        FPortas.append({QStringLiteral("PortaHost"), geral.PortaHost, QHostAddress(QHostAddress::AnyIPv4),
                        portaHost.toInt()});
    QHostAddress endereco;
    if (portaHttp > 0 && portaHttp != portaHost.toInt() &&
        TConfiguracaoWeb::RegraEndereco(geral.EnderecoHttp, &endereco).isEmpty())
        FPortas.append({QStringLiteral("PortaHttp"), geral.PortaHttp, endereco, portaHttp, true});
}

template <class TPainel>
void TVerificacaoConfiguracao::VerificaPainel(TPainel& painel, bool usada, const std::function<void()>& carrega,
                                              const QString& faltando)
{
    const QString secao = painel.Name();
    TIniFile ini(painel.CaminhoArquivo());
    ini.CheckReadable();
    bool existe = false;
    QStringList conhecidas;
    for (const auto& chave : TPainel::Chaves()) {
        existe = existe || ini.ValueExists(secao, QLatin1String(chave.Key));
        conhecidas << QLatin1String(chave.Key);
    }
    // Without a known key, any key the section holds is one it does not know.
    const bool algumaChave = !ini.KeyNames(secao).isEmpty();
    if (!existe && !usada && !algumaChave)
        return;
    if (!existe && usada)
        FLinhas << faltando;
    else if (!usada)
        FLinhas << QStringLiteral("[%1] is not used by the current origins").arg(secao);
    VerificaChaves(ini, secao, conhecidas, usada);
    if (!existe && !usada)
        return;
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
                         .arg(campo.Items().join(QStringLiteral(", ")), TframeConfiguracaoSerial::UsadoSemEscolha(chave.Key)),
                     usada);
        if (!chave.Regra)
            continue;
        const QString porque = chave.Regra(campo.Text()).Problema;
        if (!porque.isEmpty())
            Problema(secao, QLatin1String(chave.Key), texto, porque, usada);
    }
}
