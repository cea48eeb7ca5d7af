#include "app/TFormServidor.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "Log/TKrLogLevel.h"
#include "Log/TKrLogger.h"
#include "platform/AnsiText.h"
#include "platform/ApplicationErrors.h"
#include "platform/MonotonicClock.h"
#include "platform/RodaLaco.h"
#include "config/TConfiguracaoFormato.h"
#include "config/TIniFile.h"
#include "platform/UserInterface.h"
#include "platform/Warnings.h"
#include "scale/TContadoresLeitura.h"
#include "journal/TRegistrador.h"
#include "platform/TMainThreadExecutor.h"
#include "server/TComandosBalanca.h"
#include "server/TProtocoloCliente.h"
#include "web/TLadoWeb.h"

#include <QPointer>

namespace {

const QString kGeral = QStringLiteral("GERAL");
// The cause of the advice a watchdog restart leaves when the settings cannot be read.
const QString kCausaLeitura = QStringLiteral("reading the settings");

}  // namespace

TFormServidor::TFormServidor(QString programFolder, QString workingDirectory, QObject* parent)
    : QObject(parent),
      frameConfiguracaoSerialBL1(QStringLiteral("frameConfiguracaoSerialBL1"), workingDirectory),
      frameConfiguracaoSerialBL2(QStringLiteral("frameConfiguracaoSerialBL2"), workingDirectory),
      frameConfiguracaoSocketBl1(QStringLiteral("frameConfiguracaoSocketBl1"), workingDirectory),
      frameConfiguracaoSocketBl2(QStringLiteral("frameConfiguracaoSocketBl2"), workingDirectory),
      FProgramFolder(std::move(programFolder)),
      FWorkingDirectory(std::move(workingDirectory))
{
    TRegistrador::TFontes fontes;
    fontes.Leitor = [this](int balanca) { return balanca == 1 ? BalancaB1 : BalancaB2; };
    fontes.EmUso = [this](int balanca) { return ConfiguracaoGeral.EmUso(balanca); };
    fontes.Impressao = [this](int balanca) { return Impressao(balanca); };
    FRegistrador = std::make_unique<TRegistrador>(FProgramFolder, TMainThreadExecutor::Instance(), std::move(fontes),
                                                  SERVIDOR_VERSION);
    FRegistrador->SetOnRegistro([this](const TRegistroPesagem& registro) {
        FCausasDiario.clear();
        PublicaWeb();
        Q_EMIT RegistroGravado(registro.Numero);
    });
    TEstadoProtocolo protocolo{
        S_Server, Status, FPacote, BalancaB1, BalancaB2, ConfiguracaoGeral.NBalanca, VisualizarComandosCliente, {}, {}};
    protocolo.Registra = [this](int balanca, const QString& quem, std::function<void(const QString&)> fim) {
        RegistraPesagem(balanca, quem, {}, [fim = std::move(fim)](const TResultadoRegistro& r) { fim(r.RespostaBruta()); });
    };
    FComandos = std::make_unique<TComandosBalanca>(BalancaB1, BalancaB2, ConfiguracaoGeral.NBalanca);
    protocolo.Comanda = [this](int balanca, TComandoEscala comando, std::function<void(const QString&)> fim) {
        ComandaBalanca(balanca, comando, QStringLiteral("tcp ") + FPacote->FIP,
                       [fim = std::move(fim)](TRespostaComando r) { fim(RespostaBrutaComando(r)); });
    };
    FProtocolo = std::make_unique<TProtocoloCliente>(std::move(protocolo));
    tmrValidarThread.setInterval(1000);
    connect(&tmrValidarThread, &QTimer::timeout, this, [this] { Guarded([this] { tmrValidarThreadTimer(); }); });
    for (auto& contadores : FContadores)
        contadores = std::make_shared<TContadoresLeitura>();
    FWeb = std::make_unique<TLadoWeb>();
    // What PSL does, then the state with it, before the web request is answered.
    FWeb->SetOnLimpaPassouZero([this](int balanca) {
        const bool limpo = TProtocoloCliente::LimpaPassouZero(balanca == 1 ? BalancaB1 : BalancaB2);
        PublicaWeb();
        return limpo;
    });
    FWeb->SetOnRegistra([this](int balanca, const QString& quem, const QString& referencia, TRegistrador::TFim fim) {
        RegistraPesagem(balanca, quem, referencia, std::move(fim));
    });
    FWeb->SetOnComando([this](int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim) {
        ComandaBalanca(balanca, comando, QStringLiteral("http"), [this, fim = std::move(fim)](TRespostaComando r) {
            // The scale's new zero or tare shows on the web at once.
            PublicaWeb();
            fim(r);
        });
    });
    // So that whoever keeps the station sees why a page gets nothing.
    FWeb->SetOnOrigemRecusada([this](const QString& origem) {
        Status.Add(QStringLiteral("Servidor ::> HTTP rechazó la página ") + origem +
                   QStringLiteral(" (no está en OrigensHttp)"));
    });
    tmrWeb.setInterval(250);
    connect(&tmrWeb, &QTimer::timeout, this, [this] { Guarded([this] { PublicaWeb(); }); });
}

TFormServidor::~TFormServidor()
{
    // The readers refer to this object's fields: they are told to stop and, for a bounded
    // time, their last main-thread steps are run, so none is left pointing at freed fields.
    tmrValidarThread.stop();
    ParaWeb();
    const std::shared_ptr<TLeSerial> leitores[] = {BalancaB1, BalancaB2};
    for (const auto& leitor : leitores)
        if (leitor)
            leitor->Suspend();
    auto rodando = [&] {
        for (const auto& leitor : leitores)
            if (leitor && leitor->Iniciado() && !leitor->Finished())
                return true;
        return false;
    };
    RodaLaco(5000, [&] { return !rodando(); });
}

QString TFormServidor::CaminhoConfiguracao() const { return CaminhoConfiguracao(FProgramFolder); }

QString TFormServidor::CaminhoConfiguracao(const QString& programFolder)
{
    QString folder = programFolder;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QStringLiteral("ConfigSerial.ini");
}

void TFormServidor::CarregaConfiguracaoGeral()
{
    if (!QFileInfo::exists(CaminhoConfiguracao()))
        GravaConfiguracaoGeral();

    // Everything is read before anything changes: a file that cannot be read leaves the
    // settings and the origin objects in use as they were.
    TConfiguracaoGeral geral = ConfiguracaoGeral;
    QString tipoBL1 = FTipoLeituraBL1;
    QString tipoBL2 = FTipoLeituraBL2;
    {
        TIniFile ini(CaminhoConfiguracao());
        geral.Carregar(ini, kGeral, tipoBL1, tipoBL2);
    }
    const TOrigens origens = CarregaOrigens(tipoBL1, tipoBL2);
    ClearAdvice(kCausaLeitura);

    // Earlier objects stay with the readers that hold them.
    FTcom1 = origens.Tcom[0];
    FTcom2 = origens.Tcom[1];
    FTsok1 = origens.Tsok[0];
    FTsok2 = origens.Tsok[1];
    ConfiguracaoGeral = geral;
    FTipoLeituraBL1 = tipoBL1;
    FTipoLeituraBL2 = tipoBL2;
    Q_EMIT ConfiguracaoGeralCarregada();
}

TFormServidor::TOrigens TFormServidor::CarregaOrigens(const QString& tipoBL1, const QString& tipoBL2)
{
    TOrigens origens;
    TframeConfiguracaoSerial* seriais[] = {&frameConfiguracaoSerialBL1, &frameConfiguracaoSerialBL2};
    TframeConfiguracaoSocket* sockets[] = {&frameConfiguracaoSocketBl1, &frameConfiguracaoSocketBl2};
    const QString* tipos[] = {&tipoBL1, &tipoBL2};
    for (int i = 0; i < 2; ++i) {
        const TOrigem origem = OrigemBalanca(*tipos[i]);
        if (origem == TOrigem::Ethernet)
            origens.Tsok[i] = sockets[i]->Carregar(sockets[i]->Name());
        else if (origem == TOrigem::Serial)
            origens.Tcom[i] = seriais[i]->Carregar(seriais[i]->Name());
    }
    return origens;
}

void TFormServidor::GravaConfiguracaoGeral()
{
    TIniFile ini(CaminhoConfiguracao());
    ConfiguracaoGeral.Gravar(ini, kGeral);
}

namespace {

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The start's conversion error for a text its key's rule cannot use.
int Converte(const char* chave, const QString& text)
{
    const QVariant valor = TConfiguracaoGeral::Chave(chave).Regra(text).Valor;
    if (!valor.isValid())
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return valor.toInt();
}

}  // namespace

void TFormServidor::FormCreate()
{
    SetIniciado(false);
    CarregaConfiguracaoGeral();
}

std::shared_ptr<TPesoEstavel> TFormServidor::NovoPeso(const TConfiguracaoGeral& c, const QString& nome,
                                                      double posicao, double tamanho)
{
    auto peso = std::make_shared<TPesoEstavel>(nome, c.PassaZero, c.ExpRegular);
    peso->SetTolerancia(c.UtilizaTolerancia);
    peso->SetPosicaoInicial(AsInteger(posicao));
    peso->SetTamanhoString(AsInteger(tamanho));
    return peso;
}

std::shared_ptr<TPesoEstavel> TFormServidor::NovoPesoBalanca(const TConfiguracaoGeral& c, int balanca,
                                                             double posicao, double tamanho,
                                                             std::optional<QString>& erroFormato)
{
    const TConfiguracaoFormato formato = TConfiguracaoFormato::De(c, balanca);
    // With a format the telegrams are framed by it; the field settings do not apply.
    const bool comFormato = !formato.Formato.trimmed().isEmpty();
    auto peso = NovoPeso(c, QStringLiteral("Bascula") + QString::number(balanca), comFormato ? 1 : posicao,
                         comFormato ? 0 : tamanho);
    erroFormato.reset();
    try {
        peso->DefineFormato(formato.Formato, formato.Expressao);
    } catch (const EFormatoTelegrama& e) {
        erroFormato = e.Message();
    }
    return peso;
}

int TFormServidor::PeriodoLeitura(const QString& tempoLeituraCom)
{
    return Converte("TempoLeituraCom", tempoLeituraCom);
}

int TFormServidor::PortaServidor(const QString& portaHost)
{
    try {
        const int porta = Converte("PortaHost", portaHost);
        ClearAdvice(QStringLiteral("PortaHost"));
        return porta;
    } catch (const EConvertError&) {
        Advise(QStringLiteral("TFormServidor"), QStringLiteral("IniciaServidor"),
               QStringLiteral("PortaHost \"%1\" in [GERAL] is not a port number from 1 to 65535").arg(portaHost),
               QStringLiteral("PortaHost"));
        throw;
    }
}

std::shared_ptr<TPesoEstavel> TFormServidor::CriaPeso(int balanca, double posicao, double tamanho,
                                                      const TPesoEstavel* anterior)
{
    std::optional<QString> erroFormato;
    auto peso = NovoPesoBalanca(ConfiguracaoGeral, balanca, posicao, tamanho, erroFormato);
    const QString chave = QStringLiteral("Formato_BL") + QString::number(balanca);
    if (!erroFormato) {
        ClearAdvice(chave);
    } else {
        // As with a weight expression that cannot be used: the scale is read, no weight is.
        Advise(QStringLiteral("TFormServidor"), QStringLiteral("IniciaServidor"),
               QStringLiteral("%1 in [GERAL] cannot be used: %2; scale %3 reads no weight")
                   .arg(chave, *erroFormato)
                   .arg(balanca),
               chave);
    }
    // A load that never left the scale while its cable was out is not offered as new.
    if (anterior && peso->UtilizaPassaZero())
        peso->SetPassouZero(anterior->PassouZero());
    if (anterior)
        peso->HerdaReferencia(*anterior);
    peso->SetOnNovoPeso([this](TPesoEstavel* sender) { AtualizaTelaOnAtualizaPeso(sender); });
    return peso;
}

std::shared_ptr<TLeSerial> TFormServidor::CriaLeitor(std::shared_ptr<TConfiguracaoSerial> porta,
                                                     std::shared_ptr<TConfiguracaoOrigemSocket> socket,
                                                     std::shared_ptr<TPesoEstavel>& peso, int tempo,
                                                     bool reinicio)
{
    auto leitor = TLeSerial::Create(std::move(porta), std::move(socket), peso, tempo, Status);
    leitor->SetReiniciado(reinicio);
    QPointer<TFormServidor> self(this);
    leitor->SetOnTerminate([self](TLeSerial& fim) {
        if (self && fim.FErroConexao)
            Q_EMIT self->LeituraFalhou(fim.MotivoErro());
    });
    return leitor;
}

void TFormServidor::ParaLeitor(const std::shared_ptr<TLeSerial>& leitor)
{
    // The stop closes a serial port at once, so a new reader or test can open it.
    if (leitor && !leitor->Finished())
        leitor->DoTerminate();
}

void TFormServidor::inicializaBasculas(bool balanca1, bool balanca2, bool reinicio)
{
    CarregaConfiguracaoGeral();
    // No replaced reader runs on unseen, holding its port and feeding the new extractor.
    if (balanca1)
        ParaLeitor(BalancaB1);
    if (balanca2)
        ParaLeitor(BalancaB2);

    const TConfiguracaoGeral& c = ConfiguracaoGeral;
    if (balanca2)
        FPesoB2 = CriaPeso(2, c.PosicaoInicial_BL2, c.TamanhoString_BL2, reinicio ? FPesoB2.get() : nullptr);
    if (balanca1)
        FPesoB1 = CriaPeso(1, c.PosicaoInicial_BL1, c.TamanhoString_BL1, reinicio ? FPesoB1.get() : nullptr);

    const int tempo = PeriodoLeitura(c.TempoLeituraCom);
    // A scale read by a format tells an unchanged weight once a period, as the digit runs do.
    if (balanca1)
        FPesoB1->SetAvisoMinimoMs(tempo);
    if (balanca2)
        FPesoB2->SetAvisoMinimoMs(tempo);
    if (balanca1) {
        BalancaB1 = CriaLeitor(FTcom1, FTsok1, FPesoB1, tempo, reinicio);
        BalancaB1->SetComando(ComandoBalanca(c.ComandoLeitura_BL1), c.IntervaloComando_BL1);
        BalancaB1->SetOrdemChegada(FPesoB1->TemFormato());
        BalancaB1->SetComandosEscala(TConfiguracaoFormato::De(c, 1).BytesComandos());
        BalancaB1->SetContadores(FContadores[0]);
    }
    if (balanca2) {
        BalancaB2 = CriaLeitor(FTcom2, FTsok2, FPesoB2, tempo, reinicio);
        BalancaB2->SetComando(ComandoBalanca(c.ComandoLeitura_BL2), c.IntervaloComando_BL2);
        BalancaB2->SetOrdemChegada(FPesoB2->TemFormato());
        BalancaB2->SetComandosEscala(TConfiguracaoFormato::De(c, 2).BytesComandos());
        BalancaB2->SetContadores(FContadores[1]);
    }
}

void TFormServidor::IniciaServidor() { Inicia(false, true, true); }

void TFormServidor::Inicia(bool peloWatchdog, bool balanca1, bool balanca2)
{
    // A box of a start runs a nested loop, where a watchdog tick could start again.
    if (FIniciando)
        return;
    FIniciando = true;
    struct TFim {
        bool& flag;
        ~TFim() { flag = false; }
    } fim{FIniciando};

    // Only a restart by the watchdog keeps the healthy scale as it is: resetting it every
    // second while the other scale is away would answer 0 for it and defeat PSL1/PSL2.
    const bool reinicio = peloWatchdog && S_Server.Active();
    if (!reinicio)
        balanca1 = balanca2 = true;
    try {
        TKrLogger::getLogger(QStringLiteral("STARTUP"))
            ->log(TKrLogLevel::INFO, QStringLiteral("TFormServidor"), QStringLiteral("IniciaServidor"),
                  QStringLiteral("Iniciando Servidor..."), QVariantList());
        inicializaBasculas(balanca1, balanca2, reinicio);

        if (balanca1 && BalancaB1 && BalancaB1->TemOrigem() && BalancaB1->Suspended()) {
            BalancaB1->Resume();
            Status.Add(QStringLiteral("Lease puerta ") + BalancaB1->DescricaoPorta());
        }

        if (balanca2 && ConfiguracaoGeral.EmUso(2) && BalancaB2 && BalancaB2->TemOrigem() && BalancaB2->Suspended()) {
            // The silent port test is for a serial scale 2 at a start; a watchdog restart
            // leaves the report of a port still away to the reader, without a box each second.
            if (reinicio || BalancaB2->FSocket || TestaSerial(1, true)) {
                BalancaB2->Resume();
                Status.Add(QStringLiteral("Lease puerta ") + BalancaB2->DescricaoPorta());
            }
        }

        // The journal hears of the settings this start runs with (the watchdog's too).
        FRegistrador->Inicia(ConfiguracaoGeral.RetencaoPesagens, [this](const QString& causa) { AvisaDiario(causa); });
        if (!S_Server.Active()) {
            S_Server.SetPort(PortaServidor(ConfiguracaoGeral.PortaHost));
            // The web side's port is bound first, so a port it cannot have fails this start
            // before clients are let in.
            const TConfiguracaoWeb web = TConfiguracaoWeb::De(ConfiguracaoGeral, FProgramFolder);
            if (web.Ativa())
                FWeb->Inicia(web, RetratoWeb());
            S_Server.SetActive(true);
            Status.Add(QStringLiteral("Servidor ::> Servidor Activado!"));
            if (FWeb->Ativo()) {
                Status.Add(QStringLiteral("Servidor ::> HTTP en ") + FWeb->Url());
                tmrWeb.start();
            }
            SetCaptionServidor(QStringLiteral("Parar Servidor"));
            SetIniciado(true);
            SetTrayPicture(0);
            tmrValidarThread.start();
        }
    } catch (const EIniFileReadError& e) {
        if (!reinicio) {
            FalhaInicio(std::current_exception());
        } else {
            // The scales keep the settings in use, the healthy one keeps running, and the next
            // tick tries again; advised once per cause, since that is every second.
            Advise(QStringLiteral("TFormServidor"), QStringLiteral("tmrValidarThreadTimer"),
                   e.Message() + QStringLiteral(": the scales keep the settings in use and the restart is tried again"),
                   kCausaLeitura);
        }
    } catch (...) {
        FalhaInicio(std::current_exception());
    }
}

void TFormServidor::FalhaInicio(std::exception_ptr erro)
{
    Status.Add(QStringLiteral("Error de inicialización del Servidor "));
    SetTrayPicture(1);
    tmrValidarThread.stop();
    // The web side listens only with the server socket.
    if (!S_Server.Active())
        ParaWeb();
    // Halted in order: they release their ports and never read again.
    for (const std::shared_ptr<TLeSerial>& leitor : {BalancaB1, BalancaB2}) {
        if (leitor) {
            leitor->Suspend();
            leitor->Terminate();
        }
    }
    UserInterface().MessageBox(QStringLiteral("Error de inicialización del Servidor ") + ExceptionMessage(erro),
                               QString(), TMsgIcon::None);
}

void TFormServidor::ParaServidor()
{
    for (const std::shared_ptr<TLeSerial>& leitor : {BalancaB1, BalancaB2}) {
        // Only readers still running get their line.
        if (leitor && leitor->TemOrigem() && !leitor->Suspended() && !leitor->Finished()) {
            leitor->DoTerminate();
            Status.Add(QStringLiteral("Suspendiendo puerta ") + leitor->DescricaoPorta());
        }
    }
    if (S_Server.Active()) {
        S_Server.SetActive(false);
        ParaWeb();
        Status.Add(QStringLiteral("Servidor ::> Servidor Desactivado!"));
        SetCaptionServidor(QStringLiteral("Iniciar Servidor"));
    }
    tmrValidarThread.stop();
    SetIniciado(false);
    SetTrayPicture(1);
}

void TFormServidor::tmrValidarThreadTimer()
{
    if (!FIniciado)
        return;
    const bool falhou1 = BalancaB1 && BalancaB1->FErroConexao;
    // A scale 2 that went away would otherwise answer its last weight for ever.
    const bool falhou2 = ConfiguracaoGeral.EmUso(2) && BalancaB2 && BalancaB2->FErroConexao;
    FReinicios[0] += falhou1;
    FReinicios[1] += falhou2;
    if (falhou1 || falhou2)
        Inicia(true, falhou1, falhou2);
}

bool TFormServidor::TestaSerial(int balanca, bool silencioso)
{
    TframeConfiguracaoSerial& painel =
        balanca == 0 ? frameConfiguracaoSerialBL1 : frameConfiguracaoSerialBL2;
    const std::shared_ptr<TConfiguracaoSerial> porta = painel.Carregar(painel.Name());
    FSilencioso = silencioso;
    return TestaPorta(*porta);
}

bool TFormServidor::TestaPorta(TConfiguracaoSerial& porta)
{
    bool resultado = false;
    porta.Close();
    try {
        porta.Open();
        resultado = porta.Connected();
        if (!FSilencioso)
            UserInterface().MessageBox(QStringLiteral("Test ejecutado satisfactoriamente."), QString(),
                                       TMsgIcon::None);
    } catch (...) {
        UserInterface().MessageBox(QStringLiteral("Error al conectar al puerto: ") + porta.Port(),
                                   QString(), TMsgIcon::None);
        Status.Add(TLeSerial::TextoErroPorta(porta.Port()));
    }
    porta.Close();
    return resultado;
}

void TFormServidor::AtualizaTelaOnAtualizaPeso(TPesoEstavel* Sender)
{
    for (int i = 0; i < 2; ++i)
        FPesosGravados[i] += Sender && Sender == (i == 0 ? FPesoB1 : FPesoB2).get();
    // Subscribers of the web stream hear of it at once, not at the next tick.
    PublicaWeb();
    if (ConfiguracaoGeral.VisualizarLeituras && Sender)
        Status.Add(Sender->Nome() + QLatin1Char(' ') + Sender->PesoEstavel());
}

QString TFormServidor::ResumoEstado() const
{
    const QString servidor = S_Server.Active() ? QStringLiteral("Puerta %1").arg(S_Server.LocalPort())
                                               : QStringLiteral("Servidor parado");
    return servidor + QStringLiteral("; Bascula1 ") + QLatin1String(TextoEstado(TProtocoloCliente::Estado(BalancaB1))) +
           QStringLiteral("; Bascula2 ") + QLatin1String(TextoEstado(TProtocoloCliente::Estado(BalancaB2)));
}

namespace {

// The number a stable weight text holds, as JSON writes it (no leading zeros); empty when
// the text is not one.
QByteArray DigitosPeso(const QString& texto)
{
    QByteArray digitos = texto.toLatin1();
    // A scale read by a format may stand below zero.
    const bool negativo = digitos.startsWith('-');
    if (negativo)
        digitos.remove(0, 1);
    if (digitos.isEmpty() || !std::all_of(digitos.begin(), digitos.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    while (digitos.size() > 1 && digitos.startsWith('0'))
        digitos.remove(0, 1);
    return negativo && digitos != "0" ? '-' + digitos : digitos;
}

}  // namespace

TImpressaoConfiguracao TFormServidor::Impressao(int balanca) const
{
    TImpressaoConfiguracao i;
    const std::shared_ptr<TLeSerial>& leitor = balanca == 1 ? BalancaB1 : BalancaB2;
    if (!leitor)
        return i;
    if (const TPesoEstavel* peso = leitor->FPesoEstavel.get()) {
        i.Expressao = peso->ExpRegPeso();
        i.Posicao = peso->PosicaoInicial();
        i.Tamanho = peso->TamanhoString();
        i.Tolerancia = peso->Tolerancia();
        i.RegraZero = peso->UtilizaPassaZero();
        // As the extractor was given them, also a format it could not use.
        if (peso->TemFormato()) {
            i.Formato = peso->NomeFormato();
            i.ExpressaoFormato = peso->ExpressaoFormato();
        }
    }
    // Where the telegrams come from and how they are framed.
    if (leitor->FComPort)
        i.Origem = QStringLiteral("serial %1 start \"%2\" stop \"%3\"")
                       .arg(leitor->FComPort->Port(), leitor->FComPort->startString(), leitor->FComPort->stopString());
    else if (leitor->FSocket)
        i.Origem = QStringLiteral("tcp ") + leitor->DescricaoPorta();
    i.Pedido = leitor->Comando();
    for (const TComandoEscala comando : {TComandoEscala::Zero, TComandoEscala::Tara, TComandoEscala::LimpaTara})
        i.Comandos[std::size_t(comando)] = leitor->ComandoEscala(comando);
    return i;
}

void TFormServidor::RegistraPesagem(int balanca, const QString& quem, const QString& referencia,
                                    std::function<void(const TResultadoRegistro&)> fim)
{
    FRegistrador->Registra(balanca, quem, referencia, [this, fim = std::move(fim)](const TResultadoRegistro& r) {
        if (r.Recusa == TRecusaRegistro::Journal)
            AvisaDiario(r.Erro);
        fim(r);
    });
}

void TFormServidor::ComandaBalanca(int balanca, TComandoEscala comando, const QString& quem,
                                   std::function<void(TRespostaComando)> fim)
{
    FComandos->Pede(balanca, comando, [this, balanca, comando, quem, fim = std::move(fim)](TRespostaComando r) {
        static constexpr const char* kNomes[] = {"cero", "tara", "borrar tara"};
        Status.Add(QStringLiteral("Servidor ::> Bascula%1 %2 (%3): %4")
                       .arg(balanca)
                       .arg(QLatin1String(kNomes[std::size_t(comando)]), quem,
                            QLatin1String(TextoRespostaComando(r))));
        fim(r);
    });
}

void TFormServidor::AvisaDiario(const QString& causa)
{
    // Once per cause until the journal takes a record again: a client retrying every second
    // must not flood the log.
    if (FCausasDiario.contains(causa))
        return;
    FCausasDiario.append(causa);
    Status.Add(QStringLiteral("Servidor ::> Pesajes no registrados: ") + causa);
    std::fprintf(stderr, "servidor-serial: weighings cannot be registered: %s\n", causa.toLocal8Bit().constData());
    std::fflush(stderr);
}

TRetratoWeb TFormServidor::RetratoWeb() const
{
    TRetratoWeb r;
    const qint64 agora = MonotonicMs();
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<TLeSerial>& leitor = i == 0 ? BalancaB1 : BalancaB2;
        TRetratoWeb::TBalanca& b = r.Balancas[std::size_t(i)];
        b.EmUso = ConfiguracaoGeral.EmUso(i + 1);
        b.Configurada = leitor && leitor->TemOrigem();
        b.Resposta = StringToAnsi(TProtocoloCliente::RespostaPeso(leitor));
        b.Estado = TProtocoloCliente::Estado(leitor);
        if (const TPesoEstavel* peso = leitor ? leitor->FPesoEstavel.get() : nullptr) {
            b.RegraZero = peso->UtilizaPassaZero();
            if (b.Configurada) {
                b.Peso = DigitosPeso(peso->PesoEstavel());
                b.PassouZero = peso->PassouZero();
                b.DefineFormato(*peso);
            }
        }
        b.Comandos = FComandos->Respostas()[std::size_t(i)];
        const qint64 idade = leitor ? leitor->IdadeUltimaRecepcao() : -1;
        b.UltimaRecepcao = idade < 0 ? -1 : agora - idade;
        b.Bytes = FContadores[i]->Bytes;
        b.Telegramas = FContadores[i]->Telegramas;
        b.PesosGravados = FPesosGravados[i];
        b.Reinicios = FReinicios[i];
    }
    r.Diario.Gravavel = FRegistrador->Gravavel();
    r.Diario.UltimoNumero = FRegistrador->UltimoNumero();
    r.Diario.Pesagens = {FRegistrador->Pesagens(1), FRegistrador->Pesagens(2)};
    r.Diario.EventosConfiguracao = FRegistrador->EventosConfiguracao();
    r.Diario.Ultimos.assign(FRegistrador->Ultimos().begin(), FRegistrador->Ultimos().end());
    r.ClientesTcp = S_Server.ActiveConnections();
    for (std::size_t i = 0; i < TProtocoloCliente::kComandos.size(); ++i)
        r.Pedidos.emplace_back(TProtocoloCliente::kComandos[i], FProtocolo->Pedidos()[i]);
    return r;
}

void TFormServidor::PublicaWeb()
{
    if (FWeb->Ativo())
        FWeb->Publica(RetratoWeb());
}

void TFormServidor::ParaWeb()
{
    tmrWeb.stop();
    FWeb->Para();
}

void TFormServidor::pcGeralChange()
{
    frameConfiguracaoSerialBL1.Gravar();
    frameConfiguracaoSerialBL2.Gravar();
    frameConfiguracaoSocketBl1.Gravar();
    frameConfiguracaoSocketBl2.Gravar();
    GravaConfiguracaoGeral();
}

void TFormServidor::SetCaptionServidor(const QString& caption)
{
    FCaptionServidor = caption;
    Q_EMIT CaptionServidorAlterado(caption);
}

void TFormServidor::SetTrayPicture(int index)
{
    FTrayPicture = index;
    Q_EMIT TrayPictureAlterado(index);
}

void TFormServidor::SetIniciado(bool iniciado)
{
    if (FIniciado == iniciado)
        return;
    FIniciado = iniciado;
    Q_EMIT IniciadoAlterado(iniciado);
}
