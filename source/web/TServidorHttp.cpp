#include "web/TServidorHttp.h"

#include <QFile>
#include <algorithm>
#include <QHttpServerRequest>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTcpSocket>
#include <QWebSocket>

#include "platform/MonotonicClock.h"
#include "platform/TMainThreadExecutor.h"
#include "web/TCanalWeb.h"
#include "web/TMetricas.h"
#include "web/TServidorTcpWeb.h"

namespace {

using M = QHttpServerRequest::Method;

enum class TRota { Nenhuma, Pagina, Balancas, Balanca, Saude, Metricas, Stream, Limpa };

struct TDestino {
    TRota Rota = TRota::Nenhuma;
    int Balanca = 0;  // 1 or 2 for the routes of one scale
};

TDestino Destino(const QString& caminho)
{
    if (caminho == QLatin1String("/"))
        return {TRota::Pagina};
    if (caminho == QLatin1String("/v1/scales"))
        return {TRota::Balancas};
    if (caminho == QLatin1String("/v1/health"))
        return {TRota::Saude};
    if (caminho == QLatin1String("/metrics"))
        return {TRota::Metricas};
    if (caminho == QLatin1String("/v1/stream"))
        return {TRota::Stream};
    for (int n : {1, 2}) {
        const QString balanca = QStringLiteral("/v1/scales/%1").arg(n);
        if (caminho == balanca)
            return {TRota::Balanca, n};
        if (caminho == balanca + QStringLiteral("/clear-passed-zero"))
            return {TRota::Limpa, n};
    }
    return {};
}

// The methods a route answers, as the Allow header lists them.
QByteArray Metodos(TRota rota)
{
    switch (rota) {
    case TRota::Limpa:
        return "POST, OPTIONS";
    case TRota::Stream:
        return "GET, OPTIONS";
    default:
        return "GET, HEAD, OPTIONS";
    }
}

bool Aceita(TRota rota, M metodo)
{
    if (metodo == M::Options)
        return true;
    if (rota == TRota::Limpa)
        return metodo == M::Post;
    return metodo == M::Get || (metodo == M::Head && rota != TRota::Stream);
}

QByteArray Motivo(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    default: return "Service Unavailable";
    }
}

// One whole reply in one write.
QByteArray Resposta(int status, const QByteArray& cabecalhos, const QByteArray& tipo = {},
                    const QByteArray& corpo = {}, bool semCorpo = false)
{
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Motivo(status) + "\r\n" + cabecalhos +
                   "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (!tipo.isEmpty())
        r += "Content-Type: " + tipo + "\r\n";
    if (status != 204)
        r += "Content-Length: " + QByteArray::number(corpo.size()) + "\r\n";
    r += "\r\n";
    if (!semCorpo)
        r += corpo;
    return r;
}

// True when the comma-separated header holds the token, without regard to case.
bool TemToken(const QByteArray& valor, const char* token)
{
    for (const QByteArray& parte : valor.split(','))
        if (parte.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QByteArray kJson = "application/json";

// Entry points of the web thread's loop: what they did not catch goes to the application's
// error handler on the main thread, never into Qt.
template <class F>
void Guardado(F&& passo)
{
    try {
        std::forward<F>(passo)();
    } catch (...) {
        TMainThreadExecutor::Instance().Post([erro = std::current_exception()] { std::rethrow_exception(erro); });
    }
}

const QByteArray& Pagina()
{
    static const QByteArray pagina = [] {
        QFile arquivo(QStringLiteral(":/web/pagina.html"));
        arquivo.open(QIODevice::ReadOnly);
        return arquivo.readAll();
    }();
    return pagina;
}

}  // namespace

TServidorHttp::TServidorHttp(std::shared_ptr<TCanalWeb> canal, const TConfiguracaoWeb& configuracao,
                             int descritor, TRetratoWeb retrato)
    : FCanal(std::move(canal)), FConfiguracao(configuracao), FRetrato(std::move(retrato))
{
    FTcp = new TServidorTcpWeb(descritor, FConfiguracao.Ssl, this);
    bind(FTcp);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { Guardado([this] { NovosAssinantes(); }); });
    FPing.setInterval(kPingMs);
    connect(&FPing, &QTimer::timeout, this, [this] { Guardado([this] { Pinga(); }); });
    FPing.start();
    FNotificador = new QSocketNotifier(FCanal->Descritor(), QSocketNotifier::Read, this);
    connect(FNotificador, &QSocketNotifier::activated, this, [this] { Guardado([this] { Recebe(); }); });
}

void TServidorHttp::Recebe()
{
    TCanalWeb::TRecebido recebido = FCanal->Recebe();
    if (recebido.Retrato)
        Aplica(std::move(*recebido.Retrato));
    for (const auto& [pedido, ok] : recebido.Confirmados)
        Confirma(pedido, ok);
    if (recebido.Encerrar)
        Q_EMIT FimPedido();
}

TServidorHttp::~TServidorHttp()
{
    for (TAssinante& a : FAssinantes)
        a.Socket->disconnect(this);
    FAssinantes.clear();
}

int TServidorHttp::Conexoes() const { return FTcp->Conexoes(); }

bool TServidorHttp::OrigemPermitida(const QHttpServerRequest& request) const
{
    const QByteArray origem = request.value("origin").toLower();
    if (FConfiguracao.Origens.contains(QLatin1String("*")) || FConfiguracao.Origens.contains(QString::fromLatin1(origem)))
        return true;
    // The station's own page, reached by an address or this machine's name; another name
    // could be an attacker's that resolves here.
    const QByteArray host = request.value("host").toLower();
    if (origem != (FConfiguracao.Tls() ? "https://" : "http://") + host)
        return false;
    QString nome = QString::fromLatin1(host);
    if (nome.startsWith(QLatin1Char('[')))
        nome = nome.mid(1, nome.indexOf(QLatin1Char(']')) - 1);
    else
        nome = nome.section(QLatin1Char(':'), 0, 0);
    return !QHostAddress(nome).isNull() || nome == QLatin1String("localhost") ||
           nome == QSysInfo::machineHostName().toLower();
}

QByteArray TServidorHttp::Cors(const QHttpServerRequest& request) const
{
    const QByteArray origem = request.value("origin");
    QByteArray cabecalhos = "Vary: Origin\r\n";
    if (!origem.isEmpty() && OrigemPermitida(request))
        cabecalhos += "Access-Control-Allow-Origin: " + origem + "\r\n";
    return cabecalhos;
}

bool TServidorHttp::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    bool atendido = true;
    bool falhou = true;
    Guardado([&] {
        atendido = Atende(request, socket);
        falhou = false;
    });
    // A request that failed is not answered: its connection goes.
    if (falhou)
        socket->abort();
    return atendido;
}

void TServidorHttp::missingHandler(const QHttpServerRequest&, QTcpSocket*)
{
    // Only a refused WebSocket upgrade comes here, answered already; Qt then closes it.
}

bool TServidorHttp::Atende(const QHttpServerRequest& request, QTcpSocket* socket)
{
    TServidorTcpWeb::RenovaPrazo(socket);
    // A client that sends requests without reading the replies.
    if (socket->bytesToWrite() > kMaxSaida) {
        socket->abort();
        return true;
    }
    const TDestino destino = Destino(request.url().path());
    const M metodo = request.method();
    const bool temOrigem = !request.value("origin").isEmpty();
    const bool permitida = !temOrigem || OrigemPermitida(request);

    // Qt hands the socket to its WebSocket server when this returns true.
    if (TemToken(request.value("connection"), "upgrade") &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        if (destino.Rota != TRota::Stream)
            socket->write(Resposta(404, "Connection: close\r\n"));
        else if (!permitida)
            socket->write(Resposta(403, "Connection: close\r\n"));
        else
            TServidorTcpWeb::RetiraPrazo(socket);
        return destino.Rota == TRota::Stream && permitida;
    }

    const bool fechar = TemToken(request.value("connection"), "close");
    const QByteArray fim = fechar ? QByteArray("Connection: close\r\n") : QByteArray();
    auto responde = [&](const QByteArray& resposta) {
        socket->write(resposta);
        if (fechar)
            socket->disconnectFromHost();
        return true;
    };
    // Qt reads a length that is no number, or past 64 bits, as no body at all, and a chunk size
    // past 64 bits as the last chunk: the bytes that follow would be taken for the next request.
    // No endpoint needs a body, so such requests, and chunked ones, are refused and closed.
    const QByteArray comprimento = request.value("content-length");
    bool numero = comprimento.isEmpty();
    if (!numero && std::all_of(comprimento.begin(), comprimento.end(), [](char c) { return c >= '0' && c <= '9'; }))
        comprimento.toLongLong(&numero);
    if (!numero || !request.value("transfer-encoding").isEmpty()) {
        socket->write(Resposta(400, "Connection: close\r\n"));
        socket->disconnectFromHost();
        return true;
    }
    if (destino.Rota == TRota::Nenhuma)
        return responde(Resposta(404, fim));
    if (!Aceita(destino.Rota, metodo))
        return responde(Resposta(405, fim + "Allow: " + Metodos(destino.Rota) + "\r\n"));

    if (metodo == M::Options) {
        if (!temOrigem || request.value("access-control-request-method").isEmpty())
            return responde(Resposta(204, fim + "Allow: " + Metodos(destino.Rota) + "\r\n"));
        if (!permitida)
            return responde(Resposta(403, fim + "Vary: Origin\r\n"));
        QByteArray cabecalhos = fim + Cors(request) + "Access-Control-Allow-Methods: " + Metodos(destino.Rota) +
                                "\r\nAccess-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\n";
        if (request.value("access-control-request-private-network").compare("true", Qt::CaseInsensitive) == 0)
            cabecalhos += "Access-Control-Allow-Private-Network: true\r\n";
        return responde(Resposta(204, cabecalhos));
    }

    const bool head = metodo == M::Head;
    const qint64 agora = MonotonicMs();
    switch (destino.Rota) {
    case TRota::Pagina:
        return responde(Resposta(200, fim + "X-Frame-Options: DENY\r\n", "text/html; charset=utf-8", Pagina(), head));
    case TRota::Balancas:
        return responde(Resposta(200, fim + Cors(request), kJson, FRetrato.JsonTodas(agora), head));
    case TRota::Balanca:
        return responde(Resposta(200, fim + Cors(request), kJson, FRetrato.Json(destino.Balanca - 1, agora), head));
    case TRota::Saude:
        return responde(Resposta(FRetrato.Saudavel() ? 200 : 503, fim + Cors(request), kJson,
                                 FRetrato.JsonTodas(agora), head));
    case TRota::Metricas:
        return responde(Resposta(200, fim, TMetricas::kTipo, Metricas(), head));
    case TRota::Stream:
        return responde(Resposta(426, fim + "Upgrade: websocket\r\n"));
    case TRota::Limpa:
        break;
    case TRota::Nenhuma:
        return false;
    }

    // clear-passed-zero: never for a page that is not allowed, and only as JSON, so a browser
    // has to ask first (a preflight) before it may send it.
    if (!permitida)
        return responde(Resposta(403, fim + Cors(request)));
    if (request.value("content-type").split(';').first().trimmed().compare(kJson, Qt::CaseInsensitive) != 0)
        return responde(Resposta(415, fim + Cors(request)));
    const quint64 pedido = ++FUltimoPedido;
    const bool postado = TMainThreadExecutor::Instance().Post([canal = FCanal, balanca = destino.Balanca, pedido] {
        bool ok = false;
        try {
            if (canal->OnLimpaPassouZero) {
                canal->OnLimpaPassouZero(balanca);
                ok = true;
            }
        } catch (...) {
            canal->Confirma(pedido, false);
            throw;  // to the application's error handler
        }
        canal->Confirma(pedido, ok);
    });
    if (!postado)
        return responde(Resposta(503, fim + Cors(request)));
    // Nothing more is read from this connection until the reply is out, so replies keep the
    // order of their requests.
    socket->blockSignals(true);
    FPendentes[pedido] = TPendente{socket, Cors(request), fechar};
    return true;
}

void TServidorHttp::Confirma(quint64 pedido, bool ok)
{
    const auto it = FPendentes.find(pedido);
    if (it == FPendentes.end())
        return;
    const TPendente pendente = it->second;
    FPendentes.erase(it);
    QTcpSocket* socket = pendente.Socket;
    if (!socket)
        return;
    socket->blockSignals(false);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        const QByteArray fim = pendente.Fechar ? QByteArray("Connection: close\r\n") : QByteArray();
        socket->write(Resposta(ok ? 204 : 503, fim + pendente.Cabecalhos));
        if (pendente.Fechar)
            socket->disconnectFromHost();
    }
    // What the server would have done had the signals not been held back.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
}

void TServidorHttp::NovosAssinantes()
{
    const qint64 agora = MonotonicMs();
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            break;
        // Subscribers only listen; what they send is read and dropped.
        socket->setMaxAllowedIncomingFrameSize(TServidorTcpWeb::kMaxPedido);
        socket->setMaxAllowedIncomingMessageSize(TServidorTcpWeb::kMaxPedido);
        QWebSocket* s = socket.get();
        TAssinante& assinante = FAssinantes.emplace_back(TAssinante{std::move(socket)});
        connect(s, &QWebSocket::disconnected, this, [this, p = QPointer<QWebSocket>(s)] { if (p) Remove(p); },
                Qt::QueuedConnection);
        connect(s, &QWebSocket::pong, this, [&assinante] { assinante.EsperaPong = false; });
        Envia(assinante, FRetrato.Json(0, agora));
        Envia(assinante, FRetrato.Json(1, agora));
    }
}

void TServidorHttp::Envia(TAssinante& assinante, const QByteArray& mensagem)
{
    QWebSocket& s = *assinante.Socket;
    if (s.state() != QAbstractSocket::ConnectedState)
        return;
    // A subscriber that does not read would make us hold every message for it.
    if (s.bytesToWrite() >= kMaxEsperaAssinante) {
        s.abort();
        return;
    }
    s.sendTextMessage(QString::fromLatin1(mensagem));
}

void TServidorHttp::Remove(QWebSocket* socket)
{
    for (auto it = FAssinantes.begin(); it != FAssinantes.end(); ++it) {
        if (it->Socket.get() == socket) {
            socket->disconnect(this);
            it->Socket.release()->deleteLater();
            FAssinantes.erase(it);
            return;
        }
    }
}

void TServidorHttp::Pinga()
{
    for (TAssinante& a : FAssinantes) {
        // No answer to the last ping: the peer is gone without a word.
        if (a.EsperaPong) {
            a.Socket->abort();
            continue;
        }
        a.EsperaPong = true;
        a.Socket->ping();
    }
}

void TServidorHttp::Aplica(TRetratoWeb retrato)
{
    const qint64 agora = MonotonicMs();
    for (int i = 0; i < 2; ++i) {
        if (retrato.Balancas[std::size_t(i)].MesmaNoticia(FRetrato.Balancas[std::size_t(i)]))
            continue;
        const QByteArray mensagem = retrato.Json(i, agora);
        for (TAssinante& a : FAssinantes)
            Envia(a, mensagem);
    }
    FRetrato = std::move(retrato);
}

QByteArray TServidorHttp::Metricas() const
{
    return TMetricas::Texto(FRetrato, Conexoes(), Assinantes(), MonotonicMs());
}
