#include "scale/TLeSerial.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/ApplicationErrors.h"
#include "platform/TStatusLog.h"
#include "platform/AnsiText.h"
#include "platform/MonotonicClock.h"
#include "platform/TComDataPacket.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/Warnings.h"
#include "scale/TConfiguracaoOrigemSocket.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TContadoresLeitura.h"
#include "scale/TPesoEstavel.h"
#include "scale/TextoZero.h"

namespace {

const QString kRevise = QStringLiteral("Por favor, revise la configuración de los puertos serial");

// Raised when the scale ends the TCP connection: a dead scale, not a weight of 0.
class EConexaoEncerrada : public Exception {
public:
    using Exception::Exception;
};

}  // namespace

std::shared_ptr<TLeSerial> TLeSerial::Create(std::shared_ptr<TConfiguracaoSerial> APort,
                                             std::shared_ptr<TConfiguracaoOrigemSocket> ASocket,
                                             std::shared_ptr<TPesoEstavel>& APesoEstavel,
                                             int ArefreshRate, TStatusLog& Memo)
{
    return std::make_shared<TLeSerial>(TKey{}, std::move(APort), std::move(ASocket), APesoEstavel,
                                       ArefreshRate, Memo);
}

TLeSerial::TLeSerial(TKey, std::shared_ptr<TConfiguracaoSerial> APort,
                     std::shared_ptr<TConfiguracaoOrigemSocket> ASocket,
                     std::shared_ptr<TPesoEstavel>& APesoEstavel, int ArefreshRate, TStatusLog& Memo)
    : FComPort(std::move(APort)),
      FSocket(std::move(ASocket)),
      FPesoEstavel(APesoEstavel),
      FComDataPacket(std::make_unique<TComDataPacket>()),
      FTempo(ArefreshRate),
      FPTTcxMemo(Memo)
{
    // Made here, on the main thread, before any reader needs it.
    TMainThreadExecutor::Instance();
    FComDataPacket->SetOnPacket([this](TComDataPacket&, const QString& packet) { RecebePacote(packet); });
    // One character per byte: the port's text is in the code page.
    FComDataPacket->SetOnData([this](qsizetype characters) { Conta(characters, 0); });
    if (FComPort) {
        FComDataPacket->SetComPort(FComPort.get());
        FComDataPacket->SetStartString(FComPort->startString());
        FComDataPacket->SetStopString(FComPort->stopString());
    }
}

TLeSerial::~TLeSerial()
{
    // The packet is linked to a port of the main thread. A run that could not unlink it
    // (the program is ending) leaves it be rather than touch the port from here.
    const bool safe = !FComDataPacket->ComPort() || FPacketUnlinked ||
                      TMainThreadExecutor::Instance().IsMainThread();
    if (!safe)
        (void)FComDataPacket.release();
}

void TLeSerial::SetComando(QByteArray comando, int intervaloMs)
{
    FComando = std::move(comando);
    FIntervaloComando = IntervaloUsado(intervaloMs);
}

void TLeSerial::Resume()
{
    if (FHalted || FStarted.exchange(true))
        return;
    // Detached: the thread holds the reader, and nobody ever waits for it.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TLeSerial::DoTerminate()
{
    {
        std::lock_guard lock(FLock);
        continuaExecutando = false;
    }
    FWake.notify_all();
    if (FComPort && FComPort->Connected()) {
        FComPort->ClearBuffer(true, true);
        FComPort->Close();
    }
    // Also while connecting: the close wakes the attempt.
    if (FSocket)
        FSocket->Close();
}

void TLeSerial::Suspend()
{
    FHalted = true;
    DoTerminate();
}

void TLeSerial::Sincroniza(const std::function<void()>& step) { TMainThreadExecutor::Instance().Run(step); }

void TLeSerial::Conta(qsizetype bytes, quint64 telegramas)
{
    if (FContadores) {
        FContadores->Bytes += quint64(bytes);
        FContadores->Telegramas += telegramas;
    }
}

void TLeSerial::RecebePacote(const QString& packet)
{
    if (packet.isEmpty())
        return;
    Conta(0, 1);
    {
        std::lock_guard lock(FLock);
        // What goes beyond the bound is the oldest: newest first for the digit runs, in
        // arrival order for a format.
        if (FOrdemChegada) {
            FLastPeso.append(packet);
            if (FLastPeso.size() > kLimiteAcumulado)
                FLastPeso.remove(0, FLastPeso.size() - kLimiteAcumulado);
        } else {
            FLastPeso.prepend(packet);
            if (FLastPeso.size() > kLimiteAcumulado)
                FLastPeso.truncate(kLimiteAcumulado);
        }
    }
    FWake.notify_all();
}

QString TLeSerial::DescricaoPorta() const
{
    if (FComPort)
        return FComPort->Port();
    if (FSocket)
        return FSocket->Address() + QLatin1Char(':') + QString::number(FSocket->Port());
    return QString();
}

QString TLeSerial::TextoErroPorta(const QString& port)
{
    return QStringLiteral("Error al abrir la puerta ") + port + QStringLiteral("\r\n") + kRevise;
}

bool TLeSerial::PortaAberta() const
{
    if (FComPort)
        return FComPort->Connected();
    return FSocket && FSocket->Active();
}

qint64 TLeSerial::IdadeUltimaRecepcao() const
{
    const qint64 ultima = FComPort ? FComPort->UltimaRecepcao() : FUltimaRecepcaoSocket.load();
    return ultima < 0 ? -1 : MonotonicMs() - ultima;
}

QString TLeSerial::MensagemErro() const
{
    std::lock_guard lock(FLock);
    return FMensagemErro;
}

QString TLeSerial::MotivoErro() const
{
    std::lock_guard lock(FLock);
    return FMotivoErro;
}

void TLeSerial::MostraMensagem(const QString& texto)
{
    {
        std::lock_guard lock(FLock);
        FMensagemErro = texto;
    }
    FMsgTexto = texto;
    Sincroniza([this] { FPTTcxMemo.Add(FMsgTexto); });
}

void TLeSerial::Pausa(int ms)
{
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                   [this] { return !continuaExecutando || FFalhaComando; });
}

void TLeSerial::EsperaPeriodo()
{
    if (!FOrdemChegada) {
        Pausa(FTempo);
        return;
    }
    // A format reads a telegram as soon as it came, so a settled load shows within one request
    // interval: a step at most every kIntervaloMinimo ms, and at least every period.
    const int minimo = std::min(FTempo, kIntervaloMinimo);
    Pausa(minimo);
    if (FSocket)
        return;  // the next receive waits for the scale's bytes itself
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(std::max(FTempo - minimo, 0)),
                   [this] { return !continuaExecutando || FFalhaComando || !FLastPeso.isEmpty(); });
}

void TLeSerial::VerificaComando()
{
    std::exception_ptr falha;
    {
        std::lock_guard lock(FLock);
        falha = FFalhaComando;
    }
    if (falha)
        std::rethrow_exception(falha);
}

void TLeSerial::SetOrdemChegada(bool ordemChegada)
{
    FOrdemChegada = ordemChegada;
    // The format frames the telegrams itself: every chunk goes to it as it came.
    if (FComPort && ordemChegada) {
        FComDataPacket->SetStartString(QString());
        FComDataPacket->SetStopString(QString());
    }
}

bool TLeSerial::EnviaComandoEscala(const QByteArray& bytes)
{
    if (bytes.isEmpty() || !PortaAberta())
        return false;
    {
        std::lock_guard lock(FLock);
        if (FFimComandos || !continuaExecutando)
            return false;
        FComandoEscalaPendente = bytes;
    }
    FWake.notify_all();
    return true;
}

void TLeSerial::Escreve(const QByteArray& bytes)
{
    if (FComPort) {
        Sincroniza([&] {
            if (continuaExecutando && FComPort->Connected())
                FComPort->Write(bytes);
        });
    } else if (FSocket && FSocket->Active()) {
        FSocket->SendBuf(bytes, FIntervaloComando);
    }
}

void TLeSerial::EnviaComandos()
{
    try {
        auto proximo = std::chrono::steady_clock::now();
        for (;;) {
            QByteArray comando;
            bool pedido = false;
            {
                std::unique_lock lock(FLock);
                const auto acorda = [this] {
                    return FFimComandos || !continuaExecutando || !FComandoEscalaPendente.isEmpty();
                };
                // Without a request only a command or the end wakes the thread.
                if (FComando.isEmpty())
                    FWake.wait(lock, acorda);
                else
                    FWake.wait_until(lock, proximo, acorda);
                if (FFimComandos || !continuaExecutando)
                    return;
                comando = std::exchange(FComandoEscalaPendente, QByteArray());
                pedido = !FComando.isEmpty() && std::chrono::steady_clock::now() >= proximo;
            }
            // One after the other from this thread: a command never cuts into a request.
            if (!comando.isEmpty())
                Escreve(comando);
            if (pedido) {
                Escreve(FComando);
                proximo = std::chrono::steady_clock::now() + std::chrono::milliseconds(FIntervaloComando);
            }
        }
    } catch (const EExecutorClosed&) {
        // The program is ending.
    } catch (...) {
        {
            std::lock_guard lock(FLock);
            if (FFimComandos || !continuaExecutando)
                return;  // the run was over: the stop closed what we wrote to
            FFalhaComando = std::current_exception();
        }
        FWake.notify_all();
        // A receive waiting on the connection wakes and finds the failure.
        if (FSocket)
            FSocket->Close();
    }
}

void TLeSerial::LimpaPesoAtual(bool marcaPassouZero)
{
    // The extractor the owner's field holds now, not the one it held at creation.
    if (const std::shared_ptr<TPesoEstavel> peso = FPesoEstavel) {
        const quint64 antes = peso->PesosGuardados();
        if (peso->TemFormato()) {
            // Steps come as bytes do: one that only holds the start of a telegram says nothing
            // of how current the weight is.
            if (peso->LeTelegramas(StringToAnsi(FPeso), marcaPassouZero) == 0 && !FPeso.isEmpty())
                return;
        } else {
            peso->LimpaPeso(FPeso, marcaPassouZero);
        }
        AnotaExtracao(peso->PesosGuardados() != antes);
    }
}

void TLeSerial::AnotaExtracao(bool guardou)
{
    std::lock_guard lock(FLock);
    FExtracoes.AnteriorGuardou = FExtracoes.Guardou;
    FExtracoes.Guardou = guardou;
    FExtracoes.Fim = MonotonicMs();
}

TLeSerial::TUltimasExtracoes TLeSerial::UltimasExtracoes() const
{
    std::lock_guard lock(FLock);
    return FExtracoes;
}

void TLeSerial::Execute()
{
    bool failed = false;
    std::thread pedidos;
    // The request thread ends before the run does, whichever way the run ends.
    struct TFimPedidos {
        TLeSerial& self;
        std::thread& pedidos;
        ~TFimPedidos()
        {
            {
                std::lock_guard lock(self.FLock);
                self.FFimComandos = true;
            }
            self.FWake.notify_all();
            if (pedidos.joinable())
                pedidos.join();
        }
    };
    try {
        const TFimPedidos fimPedidos{*this, pedidos};
        if (FComPort)
            // Checked on the main thread, in turn with the stop: a stopped reader never opens.
            Sincroniza([this] {
                if (continuaExecutando)
                    FComPort->Open();
            });
        if (FSocket) {
            FSocket->SetClientType(TClientType::ctBlocking);
            FSocket->Open([this] { return continuaExecutando.load(); });
            FLiberaInicioLeitura = true;
        }
        const bool comandos = std::any_of(FComandosEscala.begin(), FComandosEscala.end(),
                                          [](const QByteArray& c) { return !c.isEmpty(); });
        if (!FComando.isEmpty() || comandos)
            pedidos = std::thread([this] { EnviaComandos(); });
        while (continuaExecutando) {
            FErroConexao = false;
            LePeso();
            EsperaPeriodo();
            VerificaComando();
        }
    } catch (const EExecutorClosed&) {
        // The program is ending: nobody is left to tell.
    } catch (...) {
        // What fails after our own stop (a closed port, a woken receive) is the stop's doing.
        failed = continuaExecutando;
        if (failed) {
            std::lock_guard lock(FLock);
            // A failed request closes the connection too; its own error says why.
            FMotivoErro = ExceptionMessage(FFalhaComando ? FFalhaComando : std::current_exception());
        }
    }
    if (failed) {
        try {
            if (FComPort)
                MostraMensagem(TextoErroPorta(FComPort->Port()));
            if (FSocket)
                MostraMensagem(QStringLiteral("Error al conectar la puerta ") + FSocket->Host() + "\r\n" + kRevise);
        } catch (...) {
            // The failure still ends the run with FErroConexao, so the watchdog restarts it.
            Warn(QStringLiteral("TLeSerial"), QStringLiteral("Execute"),
                 QStringLiteral("The status entry of a failed run could not be added: ") +
                     ExceptionMessage(std::current_exception()));
        }
        FErroConexao = true;
    }
    Encerra();
}

void TLeSerial::LePeso()
{
    if (FComPort)
        Sincroniza([this] { FComPort->InputCount(); });

    int tamanho = 0;
    bool ouvida = true;
    Sincroniza([&] {
        if (const std::shared_ptr<TPesoEstavel> peso = FPesoEstavel)
            tamanho = peso->TamanhoString();
        // A restarted reader's empty poll sets the zero flag only once the scale was heard;
        // looked at before the copy below, so a first byte after it counts from the next poll.
        ouvida = !FReiniciado || IdadeUltimaRecepcao() >= 0;
    });
    {
        // Sleeps until enough has been gathered, the limit passes or a stop comes.
        std::unique_lock lock(FLock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimiteEspera);
        FPeso = FLastPeso;
        while (FPeso.size() < tamanho && continuaExecutando && !FFalhaComando) {
            const bool timedOut = FWake.wait_until(lock, deadline) == std::cv_status::timeout;
            FPeso = FLastPeso;
            if (timedOut)
                break;
        }
        // A format frames across steps, so no byte may be lost between this copy and the
        // clear at the end of the step: what is taken is taken out now.
        if (FOrdemChegada)
            FLastPeso.clear();
    }
    const bool vazio = FPeso.isEmpty();
    // A silent scale reads 0 by the digit runs; a format reads only what the scale said.
    if (vazio && !FOrdemChegada)
        FPeso = kTextoZero;

    if (FComPort)
        Sincroniza([&] {
            if (FComPort->Connected())
                LimpaPesoAtual(!vazio || ouvida);
        });

    if (FSocket && FSocket->Active()) {
        QByteArray recebido = FSocket->ReceiveBuf(kTamanhoRecepcao);
        // A format frames in arrival order and wants the latest telegram: everything waiting
        // is taken, up to the bound a step keeps.
        while (FOrdemChegada && !recebido.isEmpty() && recebido.size() < kLimiteAcumulado &&
               FSocket->BytesWaiting() > 0)
            recebido += FSocket->ReceiveBuf(kTamanhoRecepcao);
        if (!recebido.isEmpty()) {
            FUltimaRecepcaoSocket = MonotonicMs();
            Conta(recebido.size(), 1);
            // Looked at before this receive's extraction, so the check never pairs a
            // confirmed extraction with an older receive's verdict.
            const bool cortada = recebido.size() >= kTamanhoRecepcao && FSocket->BytesWaiting() > 0;
            std::lock_guard lock(FLock);
            FExtracoes.RecepcaoCortada = cortada;
        }
        if (recebido.isEmpty()) {
            if (!continuaExecutando)
                return;  // our stop woke the receive
            VerificaComando();
            throw EConexaoEncerrada(QStringLiteral("The scale closed the connection"));
        }
        FPeso = AnsiToString(recebido);
        if (FLiberaInicioLeitura) {
            Pausa(kAtrasoPrimeiraLeitura);
            FLiberaInicioLeitura = false;
        }
        Sincroniza([this] { LimpaPesoAtual(true); });
    }

    std::lock_guard lock(FLock);
    FLastPeso.clear();
}

void TLeSerial::Encerra()
{
    // What this run opened is closed, so the next reader can open the device again.
    if (FSocket)
        FSocket->Close();
    try {
        Sincroniza([this] {
            if (FComPort)
                FComPort->Close();
            FComDataPacket->SetComPort(nullptr);
            FPacketUnlinked = true;
            FFinished = true;
            if (FOnTerminate)
                Guarded([this] { FOnTerminate(*this); });
        });
    } catch (...) {
        Warn(QStringLiteral("TLeSerial"), QStringLiteral("Encerra"),
             QStringLiteral("The end of the run could not be handed to the main thread: ") +
                 ExceptionMessage(std::current_exception()));
    }
    FFinished = true;
}
