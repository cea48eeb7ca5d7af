#pragma once

#include <QObject>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "config/TConfiguracaoGeral.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "platform/TServerSocket.h"
#include "platform/TStatusLog.h"
#include "scale/TConfiguracaoOrigemSocket.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"

class TComandosBalanca;
enum class TRespostaComando;
class TProtocoloCliente;
class TLadoWeb;
class TRegistrador;
struct TImpressaoConfiguracao;
struct TResultadoRegistro;
struct TContadoresLeitura;
struct TRetratoWeb;

// The server console's state and operations, without any widget: the window shows this
// object and forwards its events to it; headless mode and tests drive it directly.
class TFormServidor : public QObject {
    Q_OBJECT
public:
    // programFolder: the executable's folder, where GERAL lives; workingDirectory: where the
    // panels keep their sections.
    TFormServidor(QString programFolder, QString workingDirectory, QObject* parent = nullptr);
    ~TFormServidor() override;

    const QString& ProgramFolder() const { return FProgramFolder; }
    const QString& WorkingDirectory() const { return FWorkingDirectory; }

    // The general section's file: the program folder's ConfigSerial.ini.
    QString CaminhoConfiguracao() const;
    // The same for any program folder (the read-only options read it without a form).
    static QString CaminhoConfiguracao(const QString& programFolder);
    // Loads GERAL into the record (creating the file when missing) and builds the scales'
    // origin objects from the panels of their origins. Raises "Unable to write to ..."
    // when the missing file cannot be created, and EIniFileReadError when either settings file
    // exists but cannot be read; the settings and origin objects in use then stay as they were.
    void CarregaConfiguracaoGeral();
    // Writes the GERAL keys from the record (the request keys only once they are needed).
    void GravaConfiguracaoGeral();

    // The window's creation event: the settings load. Raises what the load raises.
    void FormCreate();
    // Builds the extractors and readers of both scales, or of the failed one only (a watchdog
    // restart, which keeps the other scale running). Replaced readers are asked to stop first.
    // reinicio: a watchdog restart, whose new extractors keep the passed-through-zero flag.
    void inicializaBasculas(bool balanca1 = true, bool balanca2 = true, bool reinicio = false);
    // The server start; handles its own errors. A start asked for while another start is
    // still inside a message box is not run.
    void IniciaServidor();
    void ParaServidor();
    // The watchdog's tick: restarts a scale whose reader has ended with a connection error.
    void tmrValidarThreadTimer();
    // The serial port test of scale 0 or 1 with the panel's saved settings.
    bool TestaSerial(int balanca, bool silencioso);
    bool TestaPorta(TConfiguracaoSerial& porta);
    // A new weight of either extractor: its line when "Muestra Lecturas ?" is on.
    void AtualizaTelaOnAtualizaPeso(TPesoEstavel* Sender);

    // A scale's extractor as a server start builds it from the general settings, without its
    // new-weight handler; the probe builds its own the same way.
    static std::shared_ptr<TPesoEstavel> NovoPeso(const TConfiguracaoGeral& c, const QString& nome,
                                                  double posicao, double tamanho);
    // Scale 1 or 2's extractor as a start builds it: NovoPeso with the telegram format its keys
    // name, whose telegrams need no position or length. An unusable format leaves an extractor
    // that reads no weight, and its reason in `erroFormato`.
    static std::shared_ptr<TPesoEstavel> NovoPesoBalanca(const TConfiguracaoGeral& c, int balanca, double posicao,
                                                         double tamanho, std::optional<QString>& erroFormato);
    // The readers' period from TempoLeituraCom as a start takes it; raises what the start raises.
    static int PeriodoLeitura(const QString& tempoLeituraCom);
    // The server's port from PortaHost as a start takes it; raises what the start raises.
    static int PortaServidor(const QString& portaHost);

    // One line for the service manager: the server's port and each scale's state.
    QString ResumoEstado() const;
    // What the web side is told: the state PSB and STB read, and the counters.
    TRetratoWeb RetratoWeb() const;
    // The web side; listens while S_Server does, when PortaHttp is set.
    const TLadoWeb& Web() const { return *FWeb; }
    // The weighing journal's registrations (PSR, the web's POST).
    TRegistrador& Registrador() { return *FRegistrador; }
    // The weight-relevant settings scale 1 or 2 runs with, as its reader and extractor hold them.
    TImpressaoConfiguracao Impressao(int balanca) const;

    // The tab change of the window: each panel writes its section, then the general settings.
    void pcGeralChange();

    bool Iniciado() const { return FIniciado; }
    const QString& CaptionServidor() const { return FCaptionServidor; }
    int TrayPicture() const { return FTrayPicture; }
    const QString& TipoLeituraBL1() const { return FTipoLeituraBL1; }
    const QString& TipoLeituraBL2() const { return FTipoLeituraBL2; }
    const std::shared_ptr<TConfiguracaoSerial>& Tcom1() const { return FTcom1; }
    const std::shared_ptr<TConfiguracaoSerial>& Tcom2() const { return FTcom2; }
    const std::shared_ptr<TConfiguracaoOrigemSocket>& Tsok1() const { return FTsok1; }
    const std::shared_ptr<TConfiguracaoOrigemSocket>& Tsok2() const { return FTsok2; }
    const std::shared_ptr<TLeSerial>& LeitorB1() const { return BalancaB1; }
    const std::shared_ptr<TLeSerial>& LeitorB2() const { return BalancaB2; }
    const std::shared_ptr<TPesoEstavel>& PesoB1() const { return FPesoB1; }
    const std::shared_ptr<TPesoEstavel>& PesoB2() const { return FPesoB2; }
    const TPacote* Pacote() const { return FPacote.get(); }

    TConfiguracaoGeral ConfiguracaoGeral;
    TframeConfiguracaoSerial frameConfiguracaoSerialBL1;
    TframeConfiguracaoSerial frameConfiguracaoSerialBL2;
    TframeConfiguracaoSocket frameConfiguracaoSocketBl1;
    TframeConfiguracaoSocket frameConfiguracaoSocketBl2;
    TStatusLog Status;
    // "Muestra Comandos ?": echo every client request to the status log; never saved.
    bool VisualizarComandosCliente = false;
    // The weight server; listens between a server start and the next stop.
    TServerSocket S_Server{9191};
    // The watchdog: every 1000 ms while the server is started.
    QTimer tmrValidarThread;
    // Hands the web side a fresh snapshot while it runs, so ages and states stay current.
    QTimer tmrWeb;

Q_SIGNALS:
    // The record was filled from the file; the window shows it again.
    void ConfiguracaoGeralCarregada();
    // A reader's run ended through a failure; the message is the error's own.
    void LeituraFalhou(const QString& mensagem);
    // FIniciado changed: a start activated the server socket, or a stop followed.
    void IniciadoAlterado(bool iniciado);
    // The server button's caption.
    void CaptionServidorAlterado(const QString& caption);
    // The tray icon's picture: 0 started, 1 stopped.
    void TrayPictureAlterado(int index);
    // The weighing journal committed record `numero` (a weighing, settings event or purge).
    void RegistroGravado(qint64 numero);

private:
    // The origin objects of the scales' current origins, loaded by their panels.
    struct TOrigens {
        std::shared_ptr<TConfiguracaoSerial> Tcom[2];
        std::shared_ptr<TConfiguracaoOrigemSocket> Tsok[2];
    };
    TOrigens CarregaOrigens(const QString& tipoBL1, const QString& tipoBL2);
    // The start's failure path: its status line, the stopped watchdog, the halted readers, the box.
    void FalhaInicio(std::exception_ptr erro);
    // A start; a restart by the watchdog rebuilds only the scales it names.
    void Inicia(bool peloWatchdog, bool balanca1, bool balanca2);
    // anterior: the extractor a watchdog restart replaces, whose flag the new one keeps.
    std::shared_ptr<TPesoEstavel> CriaPeso(int balanca, double posicao, double tamanho,
                                           const TPesoEstavel* anterior);
    std::shared_ptr<TLeSerial> CriaLeitor(std::shared_ptr<TConfiguracaoSerial> porta,
                                          std::shared_ptr<TConfiguracaoOrigemSocket> socket,
                                          std::shared_ptr<TPesoEstavel>& peso, int tempo, bool reinicio);
    void ParaLeitor(const std::shared_ptr<TLeSerial>& leitor);
    void SetCaptionServidor(const QString& caption);
    void SetTrayPicture(int index);
    void SetIniciado(bool iniciado);
    void PublicaWeb();
    void ParaWeb();
    // A journal fault: one status line and one stderr line per cause.
    void AvisaDiario(const QString& causa);
    // A registration for the raw port or the web side; a journal fault is told on the way.
    void RegistraPesagem(int balanca, const QString& quem, const QString& referencia,
                         std::function<void(const TResultadoRegistro&)> fim);
    // A zero, tare or clear-tare for the raw port or the web side; its outcome goes to the
    // status log, so the operator beside the scale sees who moved its zero.
    void ComandaBalanca(int balanca, TComandoEscala comando, const QString& quem,
                        std::function<void(TRespostaComando)> fim);

    // Test code may play the watchdog's part on the state.
    friend struct TFormServidorTeste;

    // The request of the latest client read event.
    std::unique_ptr<TPacote> FPacote;
    // The scales' readers; shared with their running threads.
    std::shared_ptr<TLeSerial> BalancaB1;
    std::shared_ptr<TLeSerial> BalancaB2;
    // Origin objects of the last load; shared with the readers built from them.
    std::shared_ptr<TConfiguracaoSerial> FTcom1;
    std::shared_ptr<TConfiguracaoSerial> FTcom2;
    std::shared_ptr<TConfiguracaoOrigemSocket> FTsok1;
    std::shared_ptr<TConfiguracaoOrigemSocket> FTsok2;
    // The scales' weight extractors; the readers use what these fields hold.
    std::shared_ptr<TPesoEstavel> FPesoB1;
    std::shared_ptr<TPesoEstavel> FPesoB2;
    bool FIniciado = false;
    QString FTipoLeituraBL1;
    QString FTipoLeituraBL2;

    QString FCaptionServidor = QStringLiteral("Iniciar el Servidor");
    int FTrayPicture = 0;
    bool FIniciando = false;
    bool FSilencioso = false;
    std::unique_ptr<TComandosBalanca> FComandos;
    std::unique_ptr<TProtocoloCliente> FProtocolo;
    std::unique_ptr<TLadoWeb> FWeb;
    // After the protocol and the web side: it goes first, so no outcome finds them gone.
    std::unique_ptr<TRegistrador> FRegistrador;
    // Per scale, over the program's life.
    std::shared_ptr<TContadoresLeitura> FContadores[2];
    quint64 FPesosGravados[2] = {};
    quint64 FReinicios[2] = {};
    QStringList FCausasDiario;  // journal faults told since it last took a record

    QString FProgramFolder;
    QString FWorkingDirectory;
};
