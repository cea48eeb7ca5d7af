#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class TComDataPacket;
struct TContadoresLeitura;
class TConfiguracaoOrigemSocket;
class TConfiguracaoSerial;
class TPesoEstavel;
class TStatusLog;
enum class TComandoEscala;

// A scale's reader: its own thread opens the serial port or the TCP connection and, once per
// period, hands what the scale sent to the extractor that the owner's field holds, on the main
// thread. Owned through shared ownership: the running thread holds the reader too, so the
// owner may keep or drop its reference at any time and still read FErroConexao afterwards.
class TLeSerial : public std::enable_shared_from_this<TLeSerial> {
    struct TKey {};

public:
    static constexpr int kLimiteEspera = 7000;          // ms for TamanhoString characters
    static constexpr int kTamanhoRecepcao = 500;        // bytes per Ethernet receive
    static constexpr int kAtrasoPrimeiraLeitura = 700;  // ms after the first receive
    static constexpr qsizetype kLimiteAcumulado = 64 * 1024;  // gathered text kept at most
    static constexpr int kIntervaloMinimo = 20;         // ms between requests at least

    using TTerminateEvent = std::function<void(TLeSerial& reader)>;

    // Created suspended, on the main thread. At most one of the origins is given. The
    // extractor field and the status log are the owner's and must outlive the reader's run.
    static std::shared_ptr<TLeSerial> Create(std::shared_ptr<TConfiguracaoSerial> APort,
                                             std::shared_ptr<TConfiguracaoOrigemSocket> ASocket,
                                             std::shared_ptr<TPesoEstavel>& APesoEstavel,
                                             int ArefreshRate, TStatusLog& Memo);
    TLeSerial(TKey, std::shared_ptr<TConfiguracaoSerial> APort,
              std::shared_ptr<TConfiguracaoOrigemSocket> ASocket,
              std::shared_ptr<TPesoEstavel>& APesoEstavel, int ArefreshRate, TStatusLog& Memo);
    ~TLeSerial();
    TLeSerial(const TLeSerial&) = delete;
    TLeSerial& operator=(const TLeSerial&) = delete;

    // A scale that answers only when asked: while the port is open or the connection made, the
    // request is written every interval (at least kIntervaloMinimo ms), the serial port's on
    // the main thread. A write that fails ends the run as a failed read does. Set before
    // Resume; an empty request (the default) is never sent.
    void SetComando(QByteArray comando, int intervaloMs);
    // The interval a request is sent at for a given IntervaloComando.
    static int IntervaloUsado(int intervaloMs) { return std::max(intervaloMs, kIntervaloMinimo); }
    const QByteArray& Comando() const { return FComando; }
    int IntervaloComando() const { return FIntervaloComando; }

    // A scale read by a telegram format: the bytes are kept in the order they arrive, not
    // cut by start and stop strings, and every step hands them all to the extractor, which
    // frames them. Set before Resume.
    void SetOrdemChegada(bool ordemChegada);
    bool OrdemChegada() const { return FOrdemChegada; }
    // The bytes that ask the scale to zero, tare and clear the tare; empty where it has none.
    // Set before Resume.
    void SetComandosEscala(std::array<QByteArray, 3> comandos) { FComandosEscala = std::move(comandos); }
    const QByteArray& ComandoEscala(TComandoEscala comando) const { return FComandosEscala[std::size_t(comando)]; }
    // Main thread: hands a command to the sending side, which writes it once, between
    // requests. False when the port is not open or the connection not made.
    bool EnviaComandoEscala(const QByteArray& bytes);

    // A reader started by the watchdog's restart: until its first byte arrives, a poll that
    // brought nothing stores 0 but leaves the passed-through-zero flag as it is, since the
    // scale showed no zero. Set before Resume.
    void SetReiniciado(bool reiniciado) { FReiniciado = reiniciado; }
    // Where the bytes and telegrams it receives are counted; set before Resume.
    void SetContadores(std::shared_ptr<TContadoresLeitura> contadores) { FContadores = std::move(contadores); }

    // Starts the thread; a halted or already started reader stays as it is.
    void Resume();
    bool Suspended() const { return !FStarted || FHalted; }
    // The stop request (main thread): ends the loop, closes the port and the connection, and
    // wakes a wait, a pause, a receive or a connect. It never waits for the thread.
    void DoTerminate();
    // Halts a reader for good (a failed start): it stops in order, releases its port and
    // never reads again, also when it was never resumed.
    void Suspend();
    // Only a mark: the loop does not read it.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }

    // Runs on the main thread once the run has ended, FErroConexao already final.
    void SetOnTerminate(TTerminateEvent handler) { FOnTerminate = std::move(handler); }
    // True once Resume has set the thread going.
    bool Iniciado() const { return FStarted; }
    // True once the run has ended (normally or through failure).
    bool Finished() const { return FFinished; }
    // The status entry of a run that ended through failure; empty otherwise.
    QString MensagemErro() const;
    // The failure's own message (why the port would not open, what the expression lacks).
    QString MotivoErro() const;

    // True when the reader has an origin (a serial port or a TCP client) to read.
    bool TemOrigem() const { return FComPort || FSocket; }
    // Where it reads: the serial port's name, or the scale's address and port.
    QString DescricaoPorta() const;
    // The status entry of a serial port that would not open.
    static QString TextoErroPorta(const QString& port);

    // The reading period, in ms.
    int Tempo() const { return FTempo; }
    // Main thread: the port is open or the connection made.
    bool PortaAberta() const;
    // Main thread: ms since bytes last came from the scale, before any framing; -1 when none
    // came to this reader's port or connection.
    qint64 IdadeUltimaRecepcao() const;

    // What the latest extraction steps and receive tell of how current the stable weight is.
    struct TUltimasExtracoes {
        qint64 Fim = -1;  // MonotonicMs when the latest extraction ended; -1: none yet
        bool Guardou = false;          // the latest stored a stable weight
        bool AnteriorGuardou = false;  // the one before it did
        // The latest receive filled kTamanhoRecepcao and left bytes waiting: the reader is
        // behind an Ethernet scale. A serial scale's bytes are all taken as they arrive.
        bool RecepcaoCortada = false;
    };
    // Any thread.
    TUltimasExtracoes UltimasExtracoes() const;

    // Read by the owner and the weight server; fixed at creation.
    const std::shared_ptr<TConfiguracaoSerial> FComPort;
    const std::shared_ptr<TConfiguracaoOrigemSocket> FSocket;
    // The owner's field; read on the main thread only.
    std::shared_ptr<TPesoEstavel>& FPesoEstavel;
    // True when the run has ended through a failure.
    std::atomic<bool> FErroConexao{false};

private:
    void Execute();
    void LePeso();
    void RecebePacote(const QString& packet);
    void Conta(qsizetype bytes, quint64 telegramas);
    void MostraMensagem(const QString& texto);
    void Sincroniza(const std::function<void()>& step);
    void LimpaPesoAtual(bool marcaPassouZero);
    void AnotaExtracao(bool guardou);
    // Sleeps, woken early by the stop request.
    void Pausa(int ms);
    // The sleep between two steps: the period, or with a format until bytes came.
    void EsperaPeriodo();
    void Encerra();
    // The sending thread's loop (requests and commands); ends when the run ends or a write
    // fails.
    void EnviaComandos();
    void Escreve(const QByteArray& bytes);
    // On the reader's thread: raises what made a request fail.
    void VerificaComando();

    std::unique_ptr<TComDataPacket> FComDataPacket;
    const int FTempo;
    QString FPeso;
    TStatusLog& FPTTcxMemo;
    QString FMsgTexto;
    bool FLiberaInicioLeitura = false;
    bool FReiniciado = false;
    QByteArray FComando;
    int FIntervaloComando = 200;
    bool FOrdemChegada = false;
    std::array<QByteArray, 3> FComandosEscala;
    QByteArray FComandoEscalaPendente;  // under FLock
    std::shared_ptr<TContadoresLeitura> FContadores;

    // The gathered text and the stop flag, with the condition the waits sleep on.
    mutable std::mutex FLock;
    std::condition_variable FWake;
    QString FLastPeso;
    TUltimasExtracoes FExtracoes;
    QString FMensagemErro;
    QString FMotivoErro;
    std::exception_ptr FFalhaComando;  // a request that could not be written
    bool FFimComandos = false;         // the run has ended: no more requests
    std::atomic<bool> continuaExecutando{true};

    std::atomic<qint64> FUltimaRecepcaoSocket{-1};  // the last receive of the TCP client
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FHalted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FPacketUnlinked = false;  // set on the main thread at the end of the run
    TTerminateEvent FOnTerminate;
};
