#include "web/TRotasWeb.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>

#include "journal/EDiario.h"
#include "journal/TLeitorDiario.h"
#include "platform/ApplicationErrors.h"
#include "platform/FechosPorLimite.h"
#include "platform/MonotonicClock.h"
#include "platform/TMainThreadExecutor.h"
#include "web/TAssinanteWeb.h"
#include "web/TCanalWeb.h"
#include "web/TMetricas.h"
#include "web/TEscutaWeb.h"
#include "web/TextoHttp.h"
#include "web/TextoRegistro.h"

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

// A decimal number of at most 18 digits (so it fits), or -1.
qint64 Numero(const QString& texto)
{
    if (texto.isEmpty() || texto.size() > 18 ||
        !std::all_of(texto.begin(), texto.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return -1;
    return texto.toLongLong();
}

// A day as YYYY-MM-DD, its first millisecond in UTC; -1 when it is not one.
qint64 Dia(const QString& texto)
{
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const bool traco = i == 4 || i == 7;
        const QChar c = texto.at(i);
        if (texto.size() != 10 || (traco ? c != QLatin1Char('-') : c < QLatin1Char('0') || c > QLatin1Char('9')))
            return -1;
    }
    if (texto.size() != 10)
        return -1;
    const QDate dia = QDate::fromString(texto, Qt::ISODate);
    if (!dia.isValid() || dia.year() < 1970)
        return -1;
    return QDateTime(dia, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

// The status a refused registration is answered with.
int StatusRecusa(TRecusaRegistro recusa)
{
    switch (recusa) {
    case TRecusaRegistro::None: return 404;
    case TRecusaRegistro::Down:
    case TRecusaRegistro::Silent:
    case TRecusaRegistro::Stale:
    case TRecusaRegistro::Journal: return 503;
    default: return 409;
    }
}

// The status a command's answer other than done is given: the scale cannot be found (404), it
// is doing another or refused this one, or has no such command (409: the same request will
// not do better later), nothing is open to it now (503), it did not confirm in time (504, as
// a gateway whose upstream did not answer).
int StatusComando(TRespostaComando resposta)
{
    switch (resposta) {
    case TRespostaComando::Ok: return 200;
    case TRespostaComando::None: return 404;
    case TRespostaComando::Down: return 503;
    case TRespostaComando::Timeout: return 504;
    case TRespostaComando::Unsupported:
    case TRespostaComando::Busy:
    case TRespostaComando::Refused: return 409;
    }
    return 503;
}

QByteArray JsonComando(TRespostaComando resposta)
{
    if (resposta == TRespostaComando::Ok)
        return "{\"result\":\"ok\"}";
    return ErroJson(QByteArray(TextoRespostaComando(resposta)).toLower());
}

// The reference of a registration's body: none, or {"reference": "..."} (null: none). False,
// with the error's word, for anything else.
bool LeReferencia(const QByteArray& corpo, QString* referencia, QByteArray* erro)
{
    if (corpo.trimmed().isEmpty())
        return true;
    QJsonParseError falha{};
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &falha);
    if (falha.error != QJsonParseError::NoError || !doc.isObject()) {
        *erro = "bad_body";
        return false;
    }
    const QJsonValue valor = doc.object().value(QLatin1String("reference"));
    if (valor.isUndefined() || valor.isNull())
        return true;
    if (!valor.isString()) {
        *erro = "bad_reference";
        return false;
    }
    // Counted as the journal cuts it, so what is stored is never less than what was sent.
    if (valor.toString().size() > TRegistroPesagem::kMaxReferencia) {
        *erro = "reference_too_long";
        return false;
    }
    *referencia = valor.toString();
    return true;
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

const std::array<TRotasWeb::TRota, 14> TRotasWeb::kRotas = {{
    {"/", "GET, HEAD, OPTIONS", &TRotasWeb::Pagina},
    {"/v1/scales", "GET, HEAD, OPTIONS", &TRotasWeb::Balancas},
    {"/v1/scales/{n}", "GET, HEAD, OPTIONS", &TRotasWeb::Balanca},
    {"/v1/scales/{n}/clear-passed-zero", "POST, OPTIONS", &TRotasWeb::LimpaPassouZero},
    {"/v1/scales/{n}/weighings", "POST, OPTIONS", &TRotasWeb::Registra},
    {"/v1/scales/{n}/zero", "POST, OPTIONS", &TRotasWeb::Zero},
    {"/v1/scales/{n}/tare", "POST, OPTIONS", &TRotasWeb::Tara},
    {"/v1/scales/{n}/clear-tare", "POST, OPTIONS", &TRotasWeb::LimpaTara},
    {"/v1/weighings", "GET, HEAD, OPTIONS", &TRotasWeb::Pesagens},
    {"/v1/weighings.csv", "GET, OPTIONS", &TRotasWeb::PesagensCsv},
    {"/v1/weighings/{id}", "GET, HEAD, OPTIONS", &TRotasWeb::Pesagem},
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
    FConsultas = std::make_unique<TConsultasDiario>(FConfiguracao.Pasta);
    FNotificadorConsultas = new QSocketNotifier(FConsultas->Descritor(), QSocketNotifier::Read, this);
    connect(FNotificadorConsultas, &QSocketNotifier::activated, this, [this] {
        Guarded([this] {
            for (auto& [pedido, saida] : FConsultas->Recebe())
                Consultado(pedido, std::move(saida));
        });
    });
    FDreno.setInterval(10);
    connect(&FDreno, &QTimer::timeout, this, [this] { Guarded([this] { Drena(); }); });
    FEnviado.fill(MonotonicMs());
    for (std::size_t i = 0; i < 2; ++i)
        FRecepcaoEnviada[i] = FRetrato.Balancas[i].UltimaRecepcao;
    if (!FRetrato.Diario.Ultimos.empty())
        PedePesagensPagina();
}

TRotasWeb::~TRotasWeb()
{
    // The reading thread ends before the descriptor its notifier watches is closed.
    delete FNotificadorConsultas;
    FConsultas.reset();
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
    for (const auto& [pedido, resultado] : recebido.Registros)
        Registrado(pedido, resultado);
    for (const auto& [pedido, resposta] : recebido.Comandos)
        Comandado(pedido, resposta);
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
        cabecalhos += "Access-Control-Allow-Origin: " + origem + "\r\nAccess-Control-Expose-Headers: Location\r\n";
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
    TPedido p{request, socket, 0, 0, {}, true};
    if (TemToken(request.value("connection"), "close"))
        p.Fim = kFecha;
    p.Permitida = request.value("origin").isEmpty() || OrigemPermitida(request);
    // Routed on the path as sent: an encoded slash is no separator.
    const TRota* rota = Rota(request.url().path(QUrl::FullyEncoded), &p.Balanca, &p.Numero);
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

const TRotasWeb::TRota* TRotasWeb::Rota(const QString& caminho, int* balanca, qint64* numero)
{
    // Views of the table's text: nothing is allocated for a request.
    for (const TRota& rota : kRotas) {
        const QLatin1String modelo(rota.Caminho);
        const qsizetype id = modelo.indexOf(QLatin1String("{id}"));
        if (id >= 0) {
            // A record's number: digits only, at the path's end.
            if (caminho.size() > id && caminho.startsWith(modelo.left(id))) {
                const qint64 n = Numero(caminho.mid(id));
                if (n >= 0) {
                    *numero = n;
                    return &rota;
                }
            }
            continue;
        }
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
                            "\r\nAccess-Control-Allow-Headers: Content-Type, Idempotency-Key\r\n"
                            "Access-Control-Max-Age: 600\r\n";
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
    Espera(p, pedido, TEspera::Limpeza);
    return true;
}

void TRotasWeb::Espera(const TPedido& p, quint64 pedido, TEspera espera, const QByteArray& chave)
{
    // Nothing more is read from this connection until the reply is out, so replies keep the
    // order of their requests.
    p.Socket->blockSignals(true);
    TPendente& pendente = FPendentes[pedido];
    pendente.Socket = p.Socket;
    pendente.Cabecalhos = Cors(p.Request);
    pendente.Fechar = !p.Fim.isEmpty();
    pendente.Head = p.Request.method() == M::Head;
    pendente.Espera = espera;
    pendente.Chave = chave;
}

void TRotasWeb::Confirma(quint64 pedido, int status)
{
    const QByteArray corpo = status == 409 ? ErroJson("zero_rule_off") : QByteArray();
    Termina(pedido, status, {}, corpo.isEmpty() ? QByteArray() : kJson, corpo);
}

void TRotasWeb::Termina(quint64 pedido, int status, const QByteArray& cabecalhos, const QByteArray& tipo,
                        const QByteArray& corpo)
{
    const auto it = FPendentes.find(pedido);
    if (it == FPendentes.end())
        return;
    const TPendente pendente = std::move(it->second);
    FPendentes.erase(it);
    QTcpSocket* socket = pendente.Socket;
    if (!socket)
        return;
    socket->blockSignals(false);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(RespostaHttp(status, (pendente.Fechar ? kFecha : QByteArray()) + pendente.Cabecalhos + cabecalhos,
                                   tipo, corpo, pendente.Head));
        if (pendente.Fechar)
            TEscutaWeb::Encerra(socket);
    }
    Libera(socket);
}

void TRotasWeb::Libera(QTcpSocket* socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
}

std::optional<bool> TRotasWeb::GuardaEscrita(const TPedido& p)
{
    // As the clear: never for a page that is not allowed, and only as JSON.
    if (!p.Permitida)
        return Recusa(p, p.Fim + Cors(p.Request));
    const QByteArray cors = p.Fim + Cors(p.Request);
    if (p.Request.value("content-type").split(';').first().trimmed().compare(kJson, Qt::CaseInsensitive) != 0)
        return Responde(p, 415, cors, kJson, ErroJson("json_only"));
    const QByteArray chave = p.Request.value("idempotency-key");
    if (!chave.isEmpty() && !TChavesIdempotencia::Valida(chave))
        return Responde(p, 400, cors, kJson, ErroJson("bad_idempotency_key"));
    return std::nullopt;
}

bool TRotasWeb::Registra(const TPedido& p)
{
    if (const auto recusada = GuardaEscrita(p))
        return *recusada;
    const QByteArray cors = p.Fim + Cors(p.Request);
    const QByteArray chave = p.Request.value("idempotency-key");
    QString referencia;
    QByteArray erro;
    if (!LeReferencia(p.Request.body(), &referencia, &erro))
        return Responde(p, 400, cors, kJson, ErroJson(erro));

    const qint64 agora = MonotonicMs();
    const quint64 pedido = ++FUltimoPedido;
    if (!chave.isEmpty()) {
        if (TChavesIdempotencia::TEntrada* e = FChaves.Busca(chave, agora)) {
            // The same key for another request is the client's mistake, not a retry.
            if (e->Comando >= 0 || e->Balanca != p.Balanca || e->Referencia != referencia)
                return Responde(p, 422, cors, kJson, ErroJson("idempotency_key_reused"));
            if (e->Pronta)
                return Responde(p, 200, cors + "Location: /v1/weighings/" + QByteArray::number(e->Numero) + "\r\n",
                                kJson, e->Json);
            e->Esperando.push_back(pedido);
            Espera(p, pedido, TEspera::MesmaChave, chave);
            return true;
        }
    }

    const QByteArray origem = p.Request.value("origin");
    QHostAddress endereco = p.Socket->peerAddress();
    bool v4 = false;
    if (const quint32 ip = endereco.toIPv4Address(&v4); v4)
        endereco = QHostAddress(ip);
    const QString quem = QStringLiteral("http ") +
                         (origem.isEmpty() ? endereco.toString() : QString::fromLatin1(origem));
    const bool postado =
        TMainThreadExecutor::Instance().Post([canal = FCanal, balanca = p.Balanca, quem, referencia, pedido] {
            // The outcome goes back once, whatever happens here.
            auto dado = std::make_shared<bool>(false);
            auto fim = [canal, pedido, dado](const TResultadoRegistro& resultado) {
                if (std::exchange(*dado, true))
                    return;
                canal->Registrado(pedido, resultado);
            };
            TResultadoRegistro falhou;
            falhou.Recusa = TRecusaRegistro::Journal;
            try {
                if (!canal->OnRegistra) {
                    falhou.Erro = QStringLiteral("no journal on this station");
                    fim(falhou);
                    return;
                }
                canal->OnRegistra(balanca, quem, referencia, fim);
            } catch (...) {
                fim(falhou);
                throw;  // to the application's error handler
            }
        });
    if (!postado)
        return Responde(p, 503, cors, kJson, ErroJson("unavailable"));
    if (!chave.isEmpty())
        FChaves.Cria(chave, p.Balanca, referencia, agora);
    Espera(p, pedido, TEspera::Registro, chave);
    return true;
}

bool TRotasWeb::Zero(const TPedido& p) { return Comanda(p, TComandoEscala::Zero); }

bool TRotasWeb::Tara(const TPedido& p) { return Comanda(p, TComandoEscala::Tara); }

bool TRotasWeb::LimpaTara(const TPedido& p) { return Comanda(p, TComandoEscala::LimpaTara); }

bool TRotasWeb::Comanda(const TPedido& p, TComandoEscala comando)
{
    // The guards of a registration: it changes what the scale weighs.
    if (const auto recusada = GuardaEscrita(p))
        return *recusada;
    const QByteArray cors = p.Fim + Cors(p.Request);
    const QByteArray chave = p.Request.value("idempotency-key");
    // No member is read, but a body that is not a JSON object is a client's mistake.
    const QByteArray corpo = p.Request.body();
    if (!corpo.trimmed().isEmpty() && !QJsonDocument::fromJson(corpo).isObject())
        return Responde(p, 400, cors, kJson, ErroJson("bad_body"));

    const qint64 agora = MonotonicMs();
    const quint64 pedido = ++FUltimoPedido;
    if (!chave.isEmpty()) {
        // A tare retried because its answer was lost must not tare what was put on since.
        if (TChavesIdempotencia::TEntrada* e = FChaves.Busca(chave, agora)) {
            if (e->Comando != int(comando) || e->Balanca != p.Balanca)
                return Responde(p, 422, cors, kJson, ErroJson("idempotency_key_reused"));
            if (e->Pronta)
                return Responde(p, 200, cors, kJson, e->Json);
            e->Esperando.push_back(pedido);
            Espera(p, pedido, TEspera::MesmaChave, chave);
            return true;
        }
    }
    const bool postado = TMainThreadExecutor::Instance().Post([canal = FCanal, balanca = p.Balanca, comando, pedido] {
        // The answer goes back once, whatever happens here.
        auto dado = std::make_shared<bool>(false);
        auto fim = [canal, pedido, dado](TRespostaComando resposta) {
            if (std::exchange(*dado, true))
                return;
            canal->Comandado(pedido, resposta);
        };
        try {
            if (!canal->OnComando) {
                fim(TRespostaComando::Unsupported);
                return;
            }
            canal->OnComando(balanca, comando, fim);
        } catch (...) {
            fim(TRespostaComando::Down);
            throw;  // to the application's error handler
        }
    });
    if (!postado)
        return Responde(p, 503, cors, kJson, ErroJson("unavailable"));
    if (!chave.isEmpty())
        FChaves.Cria(chave, p.Balanca, {}, agora, int(comando));
    Espera(p, pedido, TEspera::Comando, chave);
    return true;
}

void TRotasWeb::Comandado(quint64 pedido, TRespostaComando resposta)
{
    const auto it = FPendentes.find(pedido);
    if (it == FPendentes.end())
        return;
    const QByteArray corpo = JsonComando(resposta);
    std::vector<quint64> todos{pedido};
    if (!it->second.Chave.isEmpty()) {
        // Done is remembered for the key's retries; any other answer is not, so a retry asks
        // afresh. Who waited on the key gets the first request's answer either way.
        std::vector<quint64> esperando;
        if (resposta != TRespostaComando::Ok)
            esperando = FChaves.Esquece(it->second.Chave);
        else if (TChavesIdempotencia::TEntrada* e = FChaves.Conclui(it->second.Chave, 0, corpo))
            esperando = std::exchange(e->Esperando, {});
        todos.insert(todos.end(), esperando.begin(), esperando.end());
    }
    for (const quint64 p : todos)
        Termina(p, StatusComando(resposta), {}, kJson, corpo);
}

void TRotasWeb::Registrado(quint64 pedido, const TResultadoRegistro& resultado)
{
    const auto it = FPendentes.find(pedido);
    if (it == FPendentes.end())
        return;
    if (resultado.Recusa) {
        // Not remembered: a retry with the key registers afresh. Who waited on the key gets
        // the same answer as the first.
        std::vector<quint64> todos{pedido};
        if (!it->second.Chave.isEmpty())
            for (const quint64 outro : FChaves.Esquece(it->second.Chave))
                todos.push_back(outro);
        const QByteArray corpo = ErroJson(QByteArray(TextoRecusa(*resultado.Recusa)).toLower());
        for (const quint64 p : todos)
            Termina(p, StatusRecusa(*resultado.Recusa), {}, kJson, corpo);
        return;
    }
    // On disk: its JSON, with the checks of its hash and signature, from the reading thread.
    // A journal that cannot be read there makes it no less registered.
    it->second.Numero = resultado.Registro.Numero;
    FConsultas->Pede(pedido, [registro = resultado.Registro](TConsultasDiario& c) {
        bool valido = false;
        try {
            valido = c.Leitor() && RegistroValido(registro, c.Chave());
        } catch (const EDiario&) {
        }
        return TConsultasDiario::TSaida{201, JsonRegistro(registro, valido), false};
    });
}

quint64 TRotasWeb::Consulta(const TPedido& p, TEspera espera, TConsultasDiario::TConsulta consulta)
{
    const quint64 pedido = ++FUltimoPedido;
    Espera(p, pedido, espera);
    if (espera == TEspera::Csv)
        FPendentes[pedido].Proxima = consulta;
    FConsultas->Pede(pedido, std::move(consulta));
    return pedido;
}

bool TRotasWeb::Pesagem(const TPedido& p)
{
    const qint64 numero = p.Numero;
    Consulta(p, TEspera::Consulta, [numero](TConsultasDiario& c) {
        TLeitorDiario* leitor = c.Leitor();
        const std::optional<TRegistroPesagem> r = leitor ? leitor->Registro(numero) : std::nullopt;
        if (!r)
            return TConsultasDiario::TSaida{404, ErroJson("not_found"), false};
        return TConsultasDiario::TSaida{200, JsonRegistro(*r, RegistroValido(*r, c.Chave())), false};
    });
    return true;
}

bool TRotasWeb::Pesagens(const TPedido& p)
{
    const QUrlQuery consulta(p.Request.url());
    qint64 depois = 0;
    qint64 limite = kPaginaPadrao;
    if (consulta.hasQueryItem(QStringLiteral("after")))
        depois = Numero(consulta.queryItemValue(QStringLiteral("after")));
    if (consulta.hasQueryItem(QStringLiteral("limit")))
        limite = Numero(consulta.queryItemValue(QStringLiteral("limit")));
    if (depois < 0)
        return Responde(p, 400, p.Fim + Cors(p.Request), kJson, ErroJson("bad_after"));
    if (limite < 1 || limite > TLeitorDiario::kPaginaMaxima)
        return Responde(p, 400, p.Fim + Cors(p.Request), kJson, ErroJson("bad_limit"));
    Consulta(p, TEspera::Consulta, [depois, limite](TConsultasDiario& c) {
        TLeitorDiario* leitor = c.Leitor();
        QByteArray lista = "[";
        if (leitor) {
            const std::vector<TRegistroPesagem> pagina = leitor->Pagina(depois, int(limite));
            const std::vector<bool> validos = RegistrosValidos(pagina, c.Chave());
            for (std::size_t i = 0; i < pagina.size(); ++i) {
                if (lista.size() > 1)
                    lista += ',';
                lista += JsonRegistro(pagina[i], validos[i]);
            }
        }
        return TConsultasDiario::TSaida{200, lista + ']', false};
    });
    return true;
}

bool TRotasWeb::PesagensCsv(const TPedido& p)
{
    const QUrlQuery consulta(p.Request.url());
    const QString de = consulta.queryItemValue(QStringLiteral("from"));
    const QString ate = consulta.queryItemValue(QStringLiteral("to"));
    const qint64 deMs = Dia(de);
    const qint64 ateMs = Dia(ate);
    if (deMs < 0)
        return Responde(p, 400, p.Fim + Cors(p.Request), kJson, ErroJson("bad_from"));
    if (ateMs < 0 || ateMs < deMs)
        return Responde(p, 400, p.Fim + Cors(p.Request), kJson, ErroJson("bad_to"));
    // Read a part at a time, each from where the last ended (time, then number: the order
    // the time index gives), so neither side ever holds the whole export.
    struct TCursor {
        qint64 Tempo = 0;
        qint64 Numero = 0;
        bool Cabecalho = true;
    };
    auto cursor = std::make_shared<TCursor>();
    cursor->Tempo = deMs;
    const qint64 fimMs = ateMs + 24LL * 60 * 60 * 1000;
    const quint64 pedido = Consulta(p, TEspera::Csv, [cursor, fimMs](TConsultasDiario& c) {
        constexpr qsizetype kParte = 64 * 1024;
        TConsultasDiario::TSaida s;
        if (std::exchange(cursor->Cabecalho, false))
            s.Corpo = CsvCabecalho();
        TLeitorDiario* leitor = c.Leitor();
        if (!leitor)
            return s;
        leitor->Entre(cursor->Tempo, fimMs, [&](const TRegistroPesagem& r) {
            if (r.TempoMs == cursor->Tempo && r.Numero <= cursor->Numero)
                return true;  // sent with the part before
            s.Corpo += CsvRegistro(r, RegistroValido(r, c.Chave()));
            cursor->Tempo = r.TempoMs;
            cursor->Numero = r.Numero;
            s.Mais = s.Corpo.size() >= kParte;
            return !s.Mais;
        });
        return s;
    });
    // The days were checked to be digits and dashes.
    FPendentes[pedido].Cabecalhos += "Content-Disposition: attachment; filename=\"weighings-" + de.toLatin1() + "-" +
                                     ate.toLatin1() + ".csv\"\r\n";
    return true;
}

void TRotasWeb::Consultado(quint64 pedido, TConsultasDiario::TSaida saida)
{
    const auto it = FPendentes.find(pedido);
    if (it == FPendentes.end())
        return;
    switch (it->second.Espera) {
    case TEspera::Registro: {
        const QByteArray onde = "Location: /v1/weighings/" + QByteArray::number(it->second.Numero) + "\r\n";
        std::vector<quint64> esperando;
        if (!it->second.Chave.isEmpty())
            if (TChavesIdempotencia::TEntrada* e = FChaves.Conclui(it->second.Chave, it->second.Numero, saida.Corpo))
                esperando = std::exchange(e->Esperando, {});
        Termina(pedido, 201, onde, kJson, saida.Corpo);
        // Retries that came while it was registered: the same record, not a new one.
        for (const quint64 outro : esperando)
            Termina(outro, 200, onde, kJson, saida.Corpo);
        return;
    }
    case TEspera::Csv:
        ParteCsv(pedido, std::move(saida));
        return;
    case TEspera::Pagina: {
        FPendentes.erase(it);
        if (saida.Status != 200 || saida.Corpo == FPesagensPagina)
            return;
        FPesagensPagina = std::move(saida.Corpo);
        for (const auto& a : FAssinantes)
            if (a->Pesagens)
                a->Envia(FPesagensPagina);
        return;
    }
    default:
        Termina(pedido, saida.Status, {}, kJson, saida.Corpo);
        return;
    }
}

void TRotasWeb::ParteCsv(quint64 pedido, TConsultasDiario::TSaida saida)
{
    TPendente& pendente = FPendentes[pedido];
    QTcpSocket* socket = pendente.Socket;
    if (!pendente.Iniciada && saida.Status != 200) {
        Termina(pedido, saida.Status, {}, kJson, saida.Corpo);
        return;
    }
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || saida.Status != 200) {
        // Gone, or the journal failed half-way: a cut body is all that can tell the client.
        FPendentes.erase(pedido);
        if (socket) {
            socket->abort();
            socket->blockSignals(false);
            Libera(socket);
        }
        return;
    }
    QByteArray bytes;
    if (!std::exchange(pendente.Iniciada, true))
        bytes = "HTTP/1.1 200 OK\r\n" + (pendente.Fechar ? kFecha : QByteArray()) + pendente.Cabecalhos +
                "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                "Content-Type: text/csv; charset=utf-8; header=present\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (!saida.Corpo.isEmpty())
        bytes += QByteArray::number(saida.Corpo.size(), 16) + "\r\n" + saida.Corpo + "\r\n";
    if (!saida.Mais)
        bytes += "0\r\n\r\n";
    socket->write(bytes);
    // A client that reads keeps its connection; one that stops is closed by the deadline.
    TEscutaWeb::RenovaPrazo(socket);
    if (saida.Mais) {
        pendente.Drenando = true;
        Drena();
        return;
    }
    const bool fechar = pendente.Fechar;
    FPendentes.erase(pedido);
    socket->blockSignals(false);
    if (fechar)
        TEscutaWeb::Encerra(socket);
    Libera(socket);
}

void TRotasWeb::Drena()
{
    bool espera = false;
    std::vector<std::pair<quint64, TConsultasDiario::TConsulta>> proximas;
    for (auto& [pedido, pendente] : FPendentes) {
        if (!pendente.Drenando)
            continue;
        QTcpSocket* socket = pendente.Socket;
        // A closed connection is let go by the part that comes next.
        if (socket && socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesToWrite() > kMaxCsvPendente) {
            espera = true;
            continue;
        }
        pendente.Drenando = false;
        proximas.emplace_back(pedido, pendente.Proxima);
    }
    for (auto& [pedido, consulta] : proximas)
        FConsultas->Pede(pedido, std::move(consulta));
    if (espera && !FDreno.isActive())
        FDreno.start();
    else if (!espera)
        FDreno.stop();
}

void TRotasWeb::PedePesagensPagina()
{
    std::vector<TRegistroPesagem> pesagens;
    for (const TRegistroPesagem& r : FRetrato.Diario.Ultimos)
        if (r.Tipo == TRegistroPesagem::TTipo::Pesagem)
            pesagens.push_back(r);
    const quint64 pedido = ++FUltimoPedido;
    FPendentes[pedido].Espera = TEspera::Pagina;
    FConsultas->Pede(pedido, [pesagens = std::move(pesagens)](TConsultasDiario& c) {
        QByteArray lista = "{\"weighings\":[";
        bool legivel = true;
        for (const TRegistroPesagem& r : pesagens) {
            bool valido = false;
            try {
                valido = legivel && c.Leitor() && RegistroValido(r, c.Chave());
            } catch (const EDiario&) {
                legivel = false;
            }
            if (lista.size() > 14)
                lista += ',';
            lista += JsonRegistro(r, valido);
        }
        return TConsultasDiario::TSaida{200, lista + "]}", false};
    });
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
        // Only on request: other subscribers take every message for a scale's.
        const bool pesagens =
            QUrlQuery(ws->requestUrl()).queryItemValue(QStringLiteral("weighings")) == QLatin1String("1");
        auto assinante = std::make_unique<TAssinanteWeb>(socket, std::move(ws));
        assinante->Pesagens = pesagens;
        connect(assinante.get(), &TAssinanteWeb::Fim, this,
                [this, a = QPointer<TAssinanteWeb>(assinante.get())] { if (a) Remove(a); }, Qt::QueuedConnection);
        assinante->Envia(FRetrato.Json(0, agora));
        assinante->Envia(FRetrato.Json(1, agora));
        if (assinante->Pesagens)
            assinante->Envia(FPesagensPagina);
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
    const auto cabeca = [](const TRetratoWeb& r) {
        return r.Diario.Ultimos.empty() ? std::pair<qint64, std::string>{0, {}}
                                        : std::pair<qint64, std::string>{r.Diario.Ultimos.front().Numero,
                                                                         r.Diario.Ultimos.front().Hash};
    };
    const bool novasPesagens = cabeca(retrato) != cabeca(FRetrato);
    FRetrato = std::move(retrato);
    if (novasPesagens)
        PedePesagensPagina();
    for (int i = 0; i < 2; ++i)
        if (enviar[std::size_t(i)])
            EnviaATodos(i, agora);
}
