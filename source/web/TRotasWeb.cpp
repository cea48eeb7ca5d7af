#include "web/TRotasWeb.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>

#include "platform/ApplicationErrors.h"
#include "platform/FechosPorLimite.h"
#include "platform/MonotonicClock.h"
#include "platform/TMainThreadExecutor.h"
#include "web/TAssinanteWeb.h"
#include "web/TCanalWeb.h"
#include "web/TMetricas.h"
#include "web/TEscutaWeb.h"
#include "web/TextoHttp.h"

namespace {

using M = QHttpServerRequest::Method;

const QByteArray kJson = "application/json";
const QByteArray kFecha = "Connection: close\r\n";

// The method as the Allow header names it; none for a method no route answers.
QByteArray NomeMetodo(M metodo)
{
    switch (metodo) {
    case M::Get: return "GET";
    case M::Head: return "HEAD";
    case M::Post: return "POST";
    case M::Options: return "OPTIONS";
    default: return {};
    }
}

// True when the comma-separated header holds the token, without regard to case.
bool TemToken(const QByteArray& valor, const char* token)
{
    for (const QByteArray& parte : valor.split(','))
        if (parte.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// A WebSocket upgrade as Qt takes one (it then hands the connection to its WebSocket side when
// the request is accepted), or more. Another upgrade (h2c, say) is ignored, as HTTP allows.
bool PedeUpgrade(const QHttpServerRequest& request)
{
    return request.value("connection").toLower().contains("upgrade") &&
           request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

bool Digitos(const QByteArray& texto)
{
    return !texto.isEmpty() && std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const QByteArray& PaginaHtml()
{
    static const QByteArray pagina = [] {
        QFile arquivo(QStringLiteral(":/web/pagina.html"));
        arquivo.open(QIODevice::ReadOnly);
        return arquivo.readAll();
    }();
    return pagina;
}

}  // namespace

const std::array<TRotasWeb::TRota, 7> TRotasWeb::kRotas = {{
    {"/", "GET, HEAD, OPTIONS", &TRotasWeb::Pagina},
    {"/v1/scales", "GET, HEAD, OPTIONS", &TRotasWeb::Balancas},
    {"/v1/scales/{n}", "GET, HEAD, OPTIONS", &TRotasWeb::Balanca},
    {"/v1/scales/{n}/clear-passed-zero", "POST, OPTIONS", &TRotasWeb::LimpaPassouZero},
    {"/v1/health", "GET, HEAD, OPTIONS", &TRotasWeb::Saude},
    {"/metrics", "GET, HEAD, OPTIONS", &TRotasWeb::Metricas},
    {"/v1/stream", "GET, OPTIONS", &TRotasWeb::Stream},
}};

TRotasWeb::TRotasWeb(std::shared_ptr<TCanalWeb> canal, const TConfiguracaoWeb& configuracao,
                             int descritor, TRetratoWeb retrato)
    : FCanal(std::move(canal)), FConfiguracao(configuracao), FRetrato(std::move(retrato))
{
    FTcp = new TEscutaWeb(descritor, FConfiguracao.Ssl, this);
    bind(FTcp);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { Guarded([this] { NovosAssinantes(); }); });
    FPing.setInterval(kPingMs);
    connect(&FPing, &QTimer::timeout, this, [this] { Guarded([this] { Pinga(); }); });
    FPing.start();
    FNotificador = new QSocketNotifier(FCanal->Descritor(), QSocketNotifier::Read, this);
    connect(FNotificador, &QSocketNotifier::activated, this, [this] { Guarded([this] { Recebe(); }); });
    FEnviado.fill(MonotonicMs());
    for (std::size_t i = 0; i < 2; ++i)
        FRecepcaoEnviada[i] = FRetrato.Balancas[i].UltimaRecepcao;
}

TRotasWeb::~TRotasWeb()
{
    for (const auto& a : FAssinantes)
        a->disconnect(this);
    FAssinantes.clear();
}

void TRotasWeb::Recebe()
{
    TCanalWeb::TRecebido recebido = FCanal->Recebe();
    if (recebido.Retrato)
        Aplica(std::move(*recebido.Retrato));
    for (const auto& [pedido, status] : recebido.Confirmados)
        Confirma(pedido, status);
    if (recebido.Encerrar)
        Q_EMIT FimPedido();
}

int TRotasWeb::Conexoes() const { return FTcp->Conexoes(); }

bool TRotasWeb::OrigemPermitida(const QHttpServerRequest& request) const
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

QByteArray TRotasWeb::Cors(const QHttpServerRequest& request) const
{
    const QByteArray origem = request.value("origin");
    QByteArray cabecalhos = "Vary: Origin\r\n";
    if (!origem.isEmpty() && OrigemPermitida(request))
        cabecalhos += "Access-Control-Allow-Origin: " + origem + "\r\n";
    return cabecalhos;
}

bool TRotasWeb::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    bool atendido = true;
    // A request that failed is not answered: its connection goes.
    if (!Guarded([&] { atendido = Atende(request, socket); }))
        socket->abort();
    return atendido;
}

void TRotasWeb::missingHandler(const QHttpServerRequest&, QTcpSocket*)
{
    // Only a refused WebSocket upgrade comes here, answered already; Qt then closes it.
}

// Qt hands the socket to its WebSocket side when this returns true for an upgrade.
bool TRotasWeb::Atende(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // A request read after the connection's last reply (a refused one's, or one that asked
    // for the close) is never handled.
    if (!TEscutaWeb::RenovaPrazo(socket))
        return true;
    // A client that sends requests without reading the replies.
    if (socket->bytesToWrite() > kMaxSaida) {
        FechaPorLimite(TLadoConexao::Web, TMotivoFecho::SlowReader, QStringLiteral("TRotasWeb"), QStringLiteral("Atende"),
                       QStringLiteral("Closed a web connection of %1: its unread replies passed %2 bytes")
                           .arg(socket->peerAddress().toString())
                           .arg(kMaxSaida));
        socket->abort();
        return true;
    }
    if (!Enquadrado(request, socket))
        return false;
    TPedido p{request, socket, 0, {}, true};
    if (TemToken(request.value("connection"), "close"))
        p.Fim = kFecha;
    p.Permitida = request.value("origin").isEmpty() || OrigemPermitida(request);
    // Routed on the path as sent: an encoded slash is no separator.
    const TRota* rota = Rota(request.url().path(QUrl::FullyEncoded), &p.Balanca);
    if (PedeUpgrade(request))
        return Atualiza(p, rota);
    if (!rota)
        return Responde(p, 404, p.Fim, kJson, ErroJson("not_found"));
    const M metodo = request.method();
    const QByteArray nome = NomeMetodo(metodo);
    if (nome.isEmpty() || !TemToken(rota->Metodos, nome.constData()))
        return Responde(p, 405, p.Fim + "Allow: " + rota->Metodos + "\r\n");
    if (metodo == M::Options)
        return Preflight(p, *rota);
    return (this->*rota->Atende)(p);
}

bool TRotasWeb::Enquadrado(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Qt reads a length that is no number, or past 64 bits, as no body at all, and a chunk size
    // past 64 bits as the last chunk; and when it drops a request's headers (too many, one too
    // long, a malformed name) it drops its length with them. Either way the bytes that follow
    // would be taken for the next request. No endpoint needs a body of another kind, and an
    // HTTP/1.1 request always has a Host, so such requests are refused and their connection
    // closed.
    const QByteArray comprimento = request.value("content-length");
    const bool enquadrado = !request.value("host").isEmpty() && request.value("transfer-encoding").isEmpty() &&
                            (comprimento.isEmpty() || Digitos(comprimento));
    bool numero = true;
    if (enquadrado && !comprimento.isEmpty())
        comprimento.toLongLong(&numero);
    if (enquadrado && numero)
        return true;
    FechaPorLimite(TLadoConexao::Web, TMotivoFecho::BadFraming, QStringLiteral("TRotasWeb"), QStringLiteral("Enquadrado"),
                   QStringLiteral("Answered 400 and closed a web connection of %1: a request without Host, with a "
                                  "length that is no number, or with Transfer-Encoding")
                       .arg(socket->peerAddress().toString()));
    socket->write(RespostaHttp(400, kFecha, kJson, ErroJson("bad_framing")));
    TEscutaWeb::Encerra(socket);
    return false;
}

const TRotasWeb::TRota* TRotasWeb::Rota(const QString& caminho, int* balanca)
{
    // Views of the table's text: nothing is allocated for a request.
    for (const TRota& rota : kRotas) {
        const QLatin1String modelo(rota.Caminho);
        const qsizetype n = modelo.indexOf(QLatin1String("{n}"));
        if (n < 0) {
            if (caminho == modelo)
                return &rota;
            continue;
        }
        if (caminho.size() != modelo.size() - 2 || !caminho.startsWith(modelo.left(n)) ||
            !caminho.endsWith(modelo.mid(n + 3)))
            continue;
        const QChar numero = caminho.at(n);
        if (numero == QLatin1Char('1') || numero == QLatin1Char('2')) {
            *balanca = numero.digitValue();
            return &rota;
        }
    }
    return nullptr;
}

bool TRotasWeb::Responde(const TPedido& p, int status, const QByteArray& cabecalhos, const QByteArray& tipo,
                             const QByteArray& corpo)
{
    p.Socket->write(RespostaHttp(status, cabecalhos, tipo, corpo, p.Request.method() == M::Head));
    if (!p.Fim.isEmpty())
        TEscutaWeb::Encerra(p.Socket);
    return true;
}

bool TRotasWeb::Recusa(const TPedido& p, const QByteArray& cabecalhos)
{
    const QByteArray origem = p.Request.value("origin");
    // Named once per origin in the status log, for whoever looks at the station's side.
    if (FOrigensRecusadas.size() < kMaxOrigensRecusadas && !FOrigensRecusadas.contains(origem)) {
        FOrigensRecusadas.insert(origem);
        QString texto = QString::fromLatin1(origem.left(200));
        for (QChar& c : texto)
            if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                c = QLatin1Char('?');
        TMainThreadExecutor::Instance().Post([canal = FCanal, texto] {
            if (canal->OnOrigemRecusada)
                canal->OnOrigemRecusada(texto);
        });
    }
    const QByteArray corpo = "{\"error\":\"origin_not_allowed\",\"origin\":" + TextoJson(origem) +
                             ",\"message\":" + TextoJson("This page's origin is not in OrigensHttp of the station's "
                                                         "ConfigSerial.ini") +
                             '}';
    return Responde(p, 403, cabecalhos, kJson, corpo);
}

bool TRotasWeb::Atualiza(const TPedido& p, const TRota* rota)
{
    // Only the stream upgrades, and only for a page that may read it; the refusal is the
    // connection's last reply.
    if (!rota || rota->Atende != &TRotasWeb::Stream) {
        Responde(p, 404, kFecha, kJson, ErroJson("not_found"));
        TEscutaWeb::Encerra(p.Socket);
        return false;
    }
    if (!p.Permitida) {
        Recusa(p, kFecha);
        TEscutaWeb::Encerra(p.Socket);
        return false;
    }
    // Qt's handshake must still end within the deadline.
    TEscutaWeb::Atualiza(p.Socket);
    return true;
}

bool TRotasWeb::Preflight(const TPedido& p, const TRota& rota)
{
    const QByteArray metodos = "Allow: " + QByteArray(rota.Metodos) + "\r\n";
    if (p.Request.value("origin").isEmpty() || p.Request.value("access-control-request-method").isEmpty())
        return Responde(p, 204, p.Fim + metodos);
    if (!p.Permitida)
        return Recusa(p, p.Fim + "Vary: Origin\r\n");
    QByteArray cabecalhos = p.Fim + Cors(p.Request) + "Access-Control-Allow-Methods: " + rota.Metodos +
                            "\r\nAccess-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\n";
    if (p.Request.value("access-control-request-private-network").compare("true", Qt::CaseInsensitive) == 0)
        cabecalhos += "Access-Control-Allow-Private-Network: true\r\n";
    return Responde(p, 204, cabecalhos);
}

bool TRotasWeb::Pagina(const TPedido& p)
{
    return Responde(p, 200, p.Fim + "X-Frame-Options: DENY\r\n", "text/html; charset=utf-8", PaginaHtml());
}

bool TRotasWeb::Balancas(const TPedido& p)
{
    return Responde(p, 200, p.Fim + Cors(p.Request), kJson, FRetrato.JsonTodas(MonotonicMs()));
}

bool TRotasWeb::Balanca(const TPedido& p)
{
    return Responde(p, 200, p.Fim + Cors(p.Request), kJson, FRetrato.Json(p.Balanca - 1, MonotonicMs()));
}

bool TRotasWeb::Saude(const TPedido& p)
{
    return Responde(p, FRetrato.Saudavel() ? 200 : 503, p.Fim + Cors(p.Request), kJson,
                    FRetrato.JsonTodas(MonotonicMs()));
}

bool TRotasWeb::Metricas(const TPedido& p)
{
    return Responde(p, 200, p.Fim, TMetricas::kTipo,
                    TMetricas::Texto(FRetrato, Conexoes(), Assinantes(), MonotonicMs()));
}

bool TRotasWeb::Stream(const TPedido& p)
{
    return Responde(p, 426, p.Fim + "Upgrade: websocket\r\n");
}

bool TRotasWeb::LimpaPassouZero(const TPedido& p)
{
    // Never for a page that is not allowed, and only as JSON, so a browser has to ask first
    // (a preflight) before it may send it.
    if (!p.Permitida)
        return Recusa(p, p.Fim + Cors(p.Request));
    if (p.Request.value("content-type").split(';').first().trimmed().compare(kJson, Qt::CaseInsensitive) != 0)
        return Responde(p, 415, p.Fim + Cors(p.Request), kJson, ErroJson("json_only"));
    const quint64 pedido = ++FUltimoPedido;
    const bool postado = TMainThreadExecutor::Instance().Post([canal = FCanal, balanca = p.Balanca, pedido] {
        int status = 503;
        try {
            if (canal->OnLimpaPassouZero)
                status = canal->OnLimpaPassouZero(balanca) ? 204 : 409;
        } catch (...) {
            canal->Confirma(pedido, 503);
            throw;  // to the application's error handler
        }
        canal->Confirma(pedido, status);
    });
    if (!postado)
        return Responde(p, 503, p.Fim + Cors(p.Request));
    // Nothing more is read from this connection until the reply is out, so replies keep the
    // order of their requests.
    p.Socket->blockSignals(true);
    FPendentes[pedido] = TPendente{p.Socket, Cors(p.Request), !p.Fim.isEmpty()};
    return true;
}

void TRotasWeb::Confirma(quint64 pedido, int status)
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
        const QByteArray cabecalhos = (pendente.Fechar ? kFecha : QByteArray()) + pendente.Cabecalhos;
        const QByteArray corpo = status == 409 ? ErroJson("zero_rule_off") : QByteArray();
        socket->write(RespostaHttp(status, cabecalhos, corpo.isEmpty() ? QByteArray() : kJson, corpo));
        if (pendente.Fechar)
            TEscutaWeb::Encerra(socket);
    }
    // What the server would have done had the signals not been held back.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
}

void TRotasWeb::NovosAssinantes()
{
    const qint64 agora = MonotonicMs();
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws)
            break;
        // Qt's object does not say which of our sockets it was made on: the peer does.
        QTcpSocket* socket = nullptr;
        for (QTcpSocket* s : FTcp->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
            if (s->peerPort() == ws->peerPort() && s->peerAddress() == ws->peerAddress() &&
                s->state() == QAbstractSocket::ConnectedState)
                socket = s;
        if (!socket) {
            ws->abort();
            continue;
        }
        auto assinante = std::make_unique<TAssinanteWeb>(socket, std::move(ws));
        connect(assinante.get(), &TAssinanteWeb::Fim, this,
                [this, a = QPointer<TAssinanteWeb>(assinante.get())] { if (a) Remove(a); }, Qt::QueuedConnection);
        assinante->Envia(FRetrato.Json(0, agora));
        assinante->Envia(FRetrato.Json(1, agora));
        FAssinantes.push_back(std::move(assinante));
    }
}

void TRotasWeb::Remove(TAssinanteWeb* assinante)
{
    const auto it = std::find_if(FAssinantes.begin(), FAssinantes.end(),
                                 [assinante](const auto& a) { return a.get() == assinante; });
    if (it != FAssinantes.end())
        FAssinantes.erase(it);
}

void TRotasWeb::Pinga()
{
    for (const auto& a : FAssinantes)
        a->Pinga();
}

void TRotasWeb::EnviaATodos(int indice, qint64 agora)
{
    const QByteArray mensagem = FRetrato.Json(indice, agora);
    for (const auto& a : FAssinantes)
        a->Envia(mensagem);
    FEnviado[std::size_t(indice)] = agora;
    FRecepcaoEnviada[std::size_t(indice)] = FRetrato.Balancas[std::size_t(indice)].UltimaRecepcao;
}

void TRotasWeb::Aplica(TRetratoWeb retrato)
{
    const qint64 agora = MonotonicMs();
    std::array<bool, 2> enviar{};
    for (std::size_t i = 0; i < 2; ++i) {
        const TRetratoWeb::TBalanca& b = retrato.Balancas[i];
        const bool flui = b.UltimaRecepcao != FRecepcaoEnviada[i] && agora - FEnviado[i] >= kRefrescoMs;
        enviar[i] = flui || !b.MesmaNoticia(FRetrato.Balancas[i]);
    }
    FRetrato = std::move(retrato);
    for (int i = 0; i < 2; ++i)
        if (enviar[std::size_t(i)])
            EnviaATodos(i, agora);
}
