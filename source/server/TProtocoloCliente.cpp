/*
 * Serves the weight server's client command protocol over the owner's server socket. The
 * constructor routes every socket event to a guarded handler. A read goes straight to Atende,
 * which parses it into F.FPacote, counts it in FPedidos and answers at once. PSR and the scale
 * commands go through Adia instead: Adia opens a wait for the connection in FEspera and hands a
 * callback to the owner's Registra or Comanda. Until that reply arrives, S_ServerClientRead queues
 * the connection's further reads, and Retoma sends the reply and replays the queue in order. The
 * static helpers derive a scale's state, its PSB reply and whether its stable weight may be
 * registered; ReservaRegistro and DesfazReserva clear and restore the passed-through-zero flag
 * around a store.
 */
#include "server/TProtocoloCliente.h"

#include "platform/ApplicationErrors.h"
#include "platform/TStatusLog.h"
#include "platform/Warnings.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"
#include "scale/TextoZero.h"

#include <algorithm>

namespace {

const QString kPrefixo = QStringLiteral("Servidor ::> ");
// The smallest window in which a scale with an open port still counts as OK; it applies when three
// reading periods are shorter than this.
constexpr qint64 kJanelaMinimaEstado = 10000;  // ms
// No command is longer than four characters, so a longer echo only costs the log its memory.
constexpr qsizetype kEcoMaximo = 1024;

// The echo of one read: its first characters and, when cut, its size (Windows-1252 text holds
// one character per byte received).
QString Eco(const QString& texto)
{
    // Example: a 5000-character read logs its first 1024 characters followed by " … (5000 bytes)".
    if (texto.size() <= kEcoMaximo)
        return texto;
    return texto.left(kEcoMaximo) + QStringLiteral(" \u2026 (%1 bytes)").arg(texto.size());
}

// PSZ1 zero, PST1 tare, PSC1 clear the tare, and the same for scale 2.
std::optional<std::pair<int, TComandoEscala>> ComandoEscala(const QString& comando)
{
    // Only four characters qualify: "PS", a letter, then '1' or '2'. "PSZ3" and "PSZ12" give
    // nothing, and a letter other than Z, T or C falls to the default below.
    if (comando.size() != 4 || !comando.startsWith(QLatin1String("PS")) ||
        (comando[3] != u'1' && comando[3] != u'2'))
        return std::nullopt;
    const int balanca = comando[3] == u'1' ? 1 : 2;
    switch (comando[2].unicode()) {
    case u'Z': return std::pair{balanca, TComandoEscala::Zero};
    case u'T': return std::pair{balanca, TComandoEscala::Tara};
    case u'C': return std::pair{balanca, TComandoEscala::LimpaTara};
    default: return std::nullopt;
    }
}

}  // namespace

// Each handler stored on the socket captures this, which is why the destructor clears all five
// before the object goes.
TProtocoloCliente::TProtocoloCliente(TEstadoProtocolo estado) : F(estado)
{
    TServerSocket& s = F.S_Server;
    s.OnListen = [this](TServerSocket& sender, TServerSocketConnection* socket) {
        Guarded([&] { S_ServerListen(sender, socket); });
    };
    s.OnClientConnect = [this](TServerSocket& sender, TServerSocketConnection* socket) {
        Guarded([&] { S_ServerClientConnect(sender, socket); });
    };
    s.OnClientDisconnect = [this](TServerSocket& sender, TServerSocketConnection* socket) {
        Guarded([&] { S_ServerClientDisconnect(sender, socket); });
    };
    s.OnClientRead = [this](TServerSocket& sender, TServerSocketConnection* socket) {
        Guarded([&] { S_ServerClientRead(sender, socket); });
    };
    s.OnClientError = [this](TServerSocket& sender, TServerSocketConnection* socket, TSocketErrorKind kind,
                             int& code) { Guarded([&] { S_ServerClientError(sender, socket, kind, code); }); };
}

TProtocoloCliente::~TProtocoloCliente()
{
    TServerSocket& s = F.S_Server;
    s.OnListen = nullptr;
    s.OnClientConnect = nullptr;
    s.OnClientDisconnect = nullptr;
    s.OnClientRead = nullptr;
    s.OnClientError = nullptr;
}

void TProtocoloCliente::S_ServerListen(TServerSocket&, TServerSocketConnection*)
{
    F.Status.Add(kPrefixo + QStringLiteral("Servidor em Listen!"));
}

void TProtocoloCliente::S_ServerClientConnect(TServerSocket&, TServerSocketConnection* Socket)
{
    F.Status.Add(kPrefixo + QStringLiteral("Quorvex ERP Conectado => ") + Socket->RemoteAddress());
}

void TProtocoloCliente::S_ServerClientDisconnect(TServerSocket&, TServerSocketConnection* Socket)
{
    // A registration still being stored is kept; only its reply has nowhere to go.
    FEspera.erase(Socket);
    F.Status.Add(kPrefixo + QStringLiteral("Quorvex ERP Desconectado => ") + Socket->RemoteAddress());
}

// The code is read and then set to 0 through the reference, so the caller sees 0 whatever arrived.
// Only a positive code is logged, and without its number.
void TProtocoloCliente::S_ServerClientError(TServerSocket&, TServerSocketConnection*, TSocketErrorKind,
                                            int& ErrorCode)
{
    const int codigo = ErrorCode;
    ErrorCode = 0;
    if (codigo > 0)
        F.Status.Add(QStringLiteral("asynchronous socket error"));
}

// A connection with no entry in FEspera is served at once. One still waiting for a reply has its
// text queued instead, with its size added to the wait's byte count.
void TProtocoloCliente::S_ServerClientRead(TServerSocket&, TServerSocketConnection* Socket)
{
    const QString texto = Socket->ReceiveText();
    const auto espera = FEspera.find(Socket);
    if (espera == FEspera.end()) {
        Atende(Socket, texto);
        return;
    }
    TEspera& e = espera->second;
    // Example: with 65,000 bytes queued, a 1,000-byte read would pass 65,536, so it is dropped
    // whole and warned about once per wait. A later 500-byte read still fits and is queued.
    if (e.Bytes + texto.size() > kMaxEmEspera) {
        if (!e.Avisado) {
            e.Avisado = true;
            Warn(QStringLiteral("TProtocoloCliente"), QStringLiteral("S_ServerClientRead"),
                 QStringLiteral("%1 sent more than %2 bytes while its registration was stored; the rest is dropped")
                     .arg(Socket->RemoteAddress())
                     .arg(kMaxEmEspera));
        }
        return;
    }
    e.Bytes += texto.size();
    e.Pedidos.push_back(texto);
}

void TProtocoloCliente::Atende(TServerSocketConnection* Socket, const QString& texto)
{
    // Envia writes to the socket held in this packet, so the packet must be replaced before any
    // reply to this request is sent.
    F.FPacote = std::make_unique<TPacote>(Socket->RemoteAddress(), texto, Socket);
    if (F.VisualizarComandosCliente)
        F.Status.Add(QStringLiteral("Cmd => ") + Eco(texto));

    const QString& comando = F.FPacote->FComando;
    // The search stops one short of the end, so text matching none of the first fifteen entries
    // counts as "other". For example, "XYZ" ends at index 15.
    std::size_t indice = 0;
    while (indice + 1 < kComandos.size() && comando != QLatin1String(kComandos[indice]))
        ++indice;
    ++FPedidos[indice];
    // A command matched by none of these branches is only counted and gets no reply.
    if (comando == QLatin1String("PSB1"))
        Envia(RespostaPeso(F.BalancaB1));
    else if (comando == QLatin1String("PSB2"))
        Envia(RespostaPeso(F.BalancaB2));
    else if (comando == QLatin1String("PSL1"))
        LimpaPassouZero(F.BalancaB1);
    else if (comando == QLatin1String("PSL2"))
        LimpaPassouZero(F.BalancaB2);
    else if (comando == QLatin1String("CFGB"))
        Envia(QString::number(F.NBalanca));
    else if (comando == QLatin1String("STB1"))
        Envia(EstadoBalanca(F.BalancaB1));
    else if (comando == QLatin1String("STB2"))
        Envia(EstadoBalanca(F.BalancaB2));
    else if (comando == QLatin1String("PSR1") || comando == QLatin1String("PSR2")) {
        // Without a registration handler the reply is ENONE at once, and no wait is opened, so the
        // connection's later requests are not held.
        if (!F.Registra) {
            Envia(QLatin1Char('E') + QLatin1String(TextoRecusa(TRecusaRegistro::None)));
            return;
        }
        const int balanca = comando == QLatin1String("PSR1") ? 1 : 2;
        const QString quem = QStringLiteral("tcp %1:%2").arg(Socket->RemoteAddress()).arg(Socket->RemotePort());
        // The lambda captures balanca and quem by reference, which holds only because Adia calls
        // it before Atende returns.
        Adia(Socket, [&](auto fim) { F.Registra(balanca, quem, std::move(fim)); });
    } else if (const auto pedido = ComandoEscala(comando)) {
        if (!F.Comanda) {
            Envia(QLatin1Char('E') + QLatin1String(TextoRecusa(TRecusaRegistro::None)));
            return;
        }
        // As above, pedido is captured by reference and used only while Adia runs.
        Adia(Socket, [&](auto fim) { F.Comanda(pedido->first, pedido->second, std::move(fim)); });
    }
}

void TProtocoloCliente::Adia(TServerSocketConnection* Socket,
                             const std::function<void(std::function<void(const QString&)>)>& pede)
{
    // The wait is in place before pede runs, so a handler that replies at once reaches Retoma with
    // a matching serial and the reply goes out immediately. FEspera[Socket] discards any earlier
    // entry for the same pointer.
    const quint64 serie = ++FSerie;
    TEspera& e = FEspera[Socket];
    e = TEspera{};
    e.Serie = serie;
    e.Socket = Socket->weak_from_this();
    pede([this, Socket, serie](const QString& resposta) { Retoma(Socket, serie, resposta); });
}

// A missing entry means the connection closed, since S_ServerClientDisconnect erased it. A
// different serial means a newer wait replaced this one. Either way the reply is dropped.
void TProtocoloCliente::Retoma(TServerSocketConnection* Socket, quint64 serie, const QString& resposta)
{
    const auto espera = FEspera.find(Socket);
    if (espera == FEspera.end() || espera->second.Serie != serie)
        return;  // the connection is gone
    // The entry is erased before sending or replaying. Replayed requests therefore reach Atende
    // directly, unless one of them opens a new wait.
    const std::shared_ptr<TServerSocketConnection> socket = espera->second.Socket.lock();
    std::deque<QString> pedidos = std::move(espera->second.Pedidos);
    FEspera.erase(espera);
    if (!socket || !socket->Connected())
        return;
    socket->SendText(resposta);
    // In order; a later registration makes the rest wait again.
    while (!pedidos.empty()) {
        const QString texto = std::move(pedidos.front());
        pedidos.pop_front();
        // The check looks for a wait opened by the previously replayed request. Example: with a
        // queue of PSB1, PSR1, STB1, PSB2, the first two are served; PSR1 opens a wait, so STB1
        // and then PSB2 move into it, their bytes counted without checking kMaxEmEspera.
        if (const auto nova = FEspera.find(Socket); nova != FEspera.end()) {
            for (auto& p : pedidos)
                nova->second.Bytes += p.size();
            nova->second.Bytes += texto.size();
            nova->second.Pedidos.push_front(texto);
            std::move(pedidos.begin(), pedidos.end(), std::back_inserter(nova->second.Pedidos));
            return;
        }
        Atende(Socket, texto);
    }
}

TEstadoBalanca TProtocoloCliente::Estado(const std::shared_ptr<TLeSerial>& balanca, qint64* idade)
{
    // The age is -1 when there is no reader or its port is closed, as well as when no bytes have
    // arrived.
    const qint64 ultima = balanca && balanca->PortaAberta() ? balanca->IdadeUltimaRecepcao() : -1;
    if (idade)
        *idade = ultima;
    if (!balanca || !balanca->PortaAberta())
        return TEstadoBalanca::Down;
    // A poll may wait 7 s for TamanhoString characters: a quiet spell shorter than 10 s or
    // three periods is still a live scale.
    const qint64 janela = std::max<qint64>(3 * qint64(balanca->Tempo()), kJanelaMinimaEstado);
    // Example: a Tempo() of 1000 gives max(3000, 10000) = 10000 ms, so bytes 9 s old are OK and 11
    // s old are SILENT. A Tempo() of 5000 widens the window to 15000 ms. An open port with no
    // bytes yet (-1) is SILENT.
    return ultima >= 0 && ultima <= janela ? TEstadoBalanca::Ok : TEstadoBalanca::Silent;
}

QString TProtocoloCliente::EstadoBalanca(const std::shared_ptr<TLeSerial>& balanca)
{
    qint64 idade = -1;
    const TEstadoBalanca estado = Estado(balanca, &idade);
    const QString palavra = QLatin1String(TextoEstado(estado));
    if (estado == TEstadoBalanca::Down)
        return palavra;
    // Example replies are "OK 420" or "SILENT -"; DOWN returned above carries no age.
    return palavra + QLatin1Char(' ') + (idade < 0 ? QStringLiteral("-") : QString::number(idade));
}

QString TProtocoloCliente::RespostaPeso(const std::shared_ptr<TLeSerial>& balanca)
{
    // A configured scale whose extractor field is empty answers as one without a scale
    // rather than reading nothing.
    TPesoEstavel* peso = balanca && balanca->TemOrigem() ? balanca->FPesoEstavel.get() : nullptr;
    if (peso)
        return peso->GetPassouZero() + peso->PesoEstavel();
    // Reached with no reader or no origin field: "S" followed by kTextoZero.
    return QStringLiteral("S") + kTextoZero;
}

bool TProtocoloCliente::LimpaPassouZero(const std::shared_ptr<TLeSerial>& balanca)
{
    // Unlike RespostaPeso, the origin field is not checked here. Atende ignores the result, so PSL
    // never replies.
    TPesoEstavel* peso = balanca ? balanca->FPesoEstavel.get() : nullptr;
    if (!peso || !peso->UtilizaPassaZero())
        return false;
    peso->LimpaPassouZero();
    return true;
}

qint64 TProtocoloCliente::PeriodoExtracao(const TLeSerial& balanca, const TPesoEstavel& peso)
{
    // Example: a Tempo() of 500 with TamanhoString set gives 500 plus TLeSerial::kLimiteEspera.
    // With TamanhoString at 0 the period is just 500.
    return qint64(balanca.Tempo()) + (peso.TamanhoString() > 0 ? TLeSerial::kLimiteEspera : 0);
}

std::optional<TRecusaRegistro> TProtocoloCliente::VerificaRegistro(const std::shared_ptr<TLeSerial>& balanca,
                                                                   bool emUso, qint64 agoraMs)
{
    // Besides a scale not in use, those PSB answers with the no-scale reply.
    TPesoEstavel* peso = emUso && balanca && balanca->TemOrigem() ? balanca->FPesoEstavel.get() : nullptr;
    if (!peso)
        return TRecusaRegistro::None;
    // The age is not needed here, so no pointer is passed.
    switch (Estado(balanca)) {
    case TEstadoBalanca::Down: return TRecusaRegistro::Down;
    case TEstadoBalanca::Silent: return TRecusaRegistro::Silent;
    case TEstadoBalanca::Ok: break;
    }
    // A scale read by a format says itself what its latest telegram is worth.
    if (const auto palavra = RecusaDaLeitura(*peso))
        return palavra;
    // The stored weight outlives a load that moves: it counts only when one of the two latest
    // extractions stored it again and the latest is recent.
    const TLeSerial::TUltimasExtracoes extracoes = balanca->UltimasExtracoes();
    // Example: a period of 1000 ms gives a limit of 2 × 1000 + 100 = 2100 ms, so a latest
    // extraction that ended 2200 ms ago refuses with Motion. So does a scale with no finished
    // extraction, or one where neither of the two latest stored the weight.
    if (extracoes.Fim < 0 || !(extracoes.Guardou || extracoes.AnteriorGuardou) ||
        agoraMs - extracoes.Fim > 2 * PeriodoExtracao(*balanca, *peso) + kFolgaConfirmacao)
        return TRecusaRegistro::Motion;
    // Checked only after the weight is known to be freshly stored.
    if (extracoes.RecepcaoCortada)
        return TRecusaRegistro::Stale;
    // "At or below" as the passed-through-zero rule decides it. A stored text that is no
    // whole number (only SetPesoEstavel could put one there) is nothing to register either.
    bool numero = false;
    const qlonglong valor = peso->PesoEstavel().toLongLong(&numero);
    // Example: with a Tolerancia of 5, a stored "5" is Empty and "6" passes. "12.5" fails
    // toLongLong and is Empty too.
    if (!numero || double(valor) <= peso->Tolerancia())
        return TRecusaRegistro::Empty;
    // Repeat applies only with the zero rule on: the flag stays clear from PSL or an earlier
    // reservation until the rule sets it again.
    if (peso->UtilizaPassaZero() && !peso->PassouZero())
        return TRecusaRegistro::Repeat;
    return std::nullopt;
}

std::optional<TRecusaRegistro> TProtocoloCliente::RecusaDaLeitura(const TPesoEstavel& peso)
{
    // Without a format nothing here refuses. With one, the order decides which word wins: a
    // telegram that is both overloaded and moving gives Overload.
    if (!peso.TemFormato())
        return std::nullopt;
    const TFormatoTelegrama::TLeitura& l = peso.UltimaLeitura();
    if (l.Sobrecarga)
        return TRecusaRegistro::Overload;
    if (l.Subcarga)
        return TRecusaRegistro::Underload;
    if (l.Movimento || l.Ocupado)
        return TRecusaRegistro::Motion;
    if (l.Negativo)
        return TRecusaRegistro::Negative;
    if (peso.UnidadeDiferente())
        return TRecusaRegistro::Unit;
    return std::nullopt;
}

std::optional<TRecusaRegistro> TProtocoloCliente::ReservaRegistro(const std::shared_ptr<TLeSerial>& balanca,
                                                                  bool emUso, TReserva& reserva, qint64 agoraMs)
{
    // Every refusal returns before anything below runs, so a refused check leaves both the scale
    // and reserva untouched.
    if (const auto recusa = VerificaRegistro(balanca, emUso, agoraMs))
        return recusa;
    const std::shared_ptr<TPesoEstavel> peso = balanca->FPesoEstavel;
    // The reservation is reset first, so no field of an earlier reservation survives into this
    // one.
    reserva = TReserva{};
    reserva.PesoEstavel = peso->PesoEstavel();
    reserva.Resposta = RespostaPeso(balanca);
    reserva.Leituras = peso->CruGuardado();
    if (peso->TemFormato()) {
        reserva.ComFormato = true;
        reserva.PalavraEstavel = peso->Formato().TemEstabilidade();
        reserva.Leitura = peso->LeituraGuardada();
    }
    if (peso->UtilizaPassaZero()) {
        // The token from clearing the flag is what DesfazReserva later passes to
        // RestauraPassouZero. Peso keeps the extractor alive until then.
        reserva.Token = peso->LimpaPassouZero();
        reserva.Peso = peso;
    }
    return std::nullopt;
}

bool TProtocoloCliente::DesfazReserva(const TReserva& reserva)
{
    // With the zero rule off Peso is null, so nothing is restored and the result is false.
    return reserva.Peso && reserva.Peso->RestauraPassouZero(reserva.Token);
}

void TProtocoloCliente::Envia(const QString& texto)
{
    // Sent once; a reply the connection does not take is not sent again.
    if (const auto socket = F.FPacote->FSocket.lock())
        socket->SendText(texto);
}
