#include "web/TLadoWeb.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>

#include "platform/Escuta.h"
#include "platform/SocketErrors.h"
#include "platform/TMainThreadExecutor.h"
#include "web/TCanalWeb.h"
#include "web/TRotasWeb.h"

namespace {

constexpr int kBacklog = 1024;

}  // namespace

int TLadoWeb::Escuta(const QHostAddress& endereco, int porta, int* portaLigada)
{
    const TEscuta e = AbreEscuta(endereco, porta, kBacklog);
    if (e.Descritor < 0)
        throw ESocketError(QStringLiteral("The web side cannot listen on %1 port %2: %3%4")
                               .arg(endereco.toString())
                               .arg(porta)
                               .arg(ErrnoText(e.Erro), DicaEscuta(e.Erro)));
    *portaLigada = e.Porta;
    return e.Descritor;
}

namespace {

// The web thread: its own loop, its server, and the channel's wake-ups, until told to end.
void Roda(std::shared_ptr<TCanalWeb> canal, TConfiguracaoWeb configuracao, int descritor, TRetratoWeb retrato)
{
    {
        QEventLoop laco;
        TRotasWeb servidor(canal, configuracao, descritor, std::move(retrato));
        QObject::connect(&servidor, &TRotasWeb::FimPedido, &laco, &QEventLoop::quit, Qt::QueuedConnection);
        laco.exec();
    }
    // What the closed connections left for later goes now, on this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TLadoWeb::TLadoWeb() : FCanal(std::make_shared<TCanalWeb>())
{
    // Made on the main thread before the web thread posts to it.
    TMainThreadExecutor::Instance();
    // A refused WebSocket upgrade is answered here; Qt's warning about it would only be noise.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

TLadoWeb::~TLadoWeb()
{
    Para();
    FCanal->OnLimpaPassouZero = nullptr;
    FCanal->OnOrigemRecusada = nullptr;
    FCanal->OnRegistra = nullptr;
    FCanal->OnComando = nullptr;
}

void TLadoWeb::SetOnLimpaPassouZero(std::function<bool(int)> handler)
{
    FCanal->OnLimpaPassouZero = std::move(handler);
}

void TLadoWeb::SetOnRegistra(decltype(TCanalWeb::OnRegistra) handler) { FCanal->OnRegistra = std::move(handler); }

void TLadoWeb::SetOnComando(
    std::function<void(int balanca, TComandoEscala comando, std::function<void(TRespostaComando)> fim)> handler)
{
    FCanal->OnComando = std::move(handler);
}

void TLadoWeb::SetOnOrigemRecusada(std::function<void(const QString&)> handler)
{
    FCanal->OnOrigemRecusada = std::move(handler);
}

void TLadoWeb::Inicia(const TConfiguracaoWeb& configuracao, TRetratoWeb retrato)
{
    Para();
    int porta = 0;
    const int descritor = Escuta(configuracao.Endereco, configuracao.Porta, &porta);
    // A fresh channel: nothing of an earlier run (its end) is left in it.
    auto canal = std::make_shared<TCanalWeb>();
    canal->OnLimpaPassouZero = std::move(FCanal->OnLimpaPassouZero);
    canal->OnOrigemRecusada = std::move(FCanal->OnOrigemRecusada);
    canal->OnRegistra = std::move(FCanal->OnRegistra);
    canal->OnComando = std::move(FCanal->OnComando);
    FCanal = canal;
    FThread = std::thread(Roda, canal, configuracao, descritor, std::move(retrato));
    FPorta = porta;
    FUrl = configuracao.Url(porta);
}

void TLadoWeb::Para()
{
    if (!FThread.joinable())
        return;
    FCanal->Encerra();
    // The web thread never waits for this one, so it ends promptly.
    FThread.join();
    FPorta = 0;
    FUrl.clear();
}

void TLadoWeb::Publica(TRetratoWeb retrato)
{
    if (Ativo())
        FCanal->Publica(std::move(retrato));
}
