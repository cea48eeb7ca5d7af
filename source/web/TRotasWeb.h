#pragma once

#include <QAbstractHttpServer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "journal/TRegistrador.h"
#include "web/TChavesIdempotencia.h"
#include "web/TConfiguracaoWeb.h"
#include "web/TConsultasDiario.h"
#include "web/TRetratoWeb.h"

class QSocketNotifier;
class TAssinanteWeb;
class TCanalWeb;
class TEscutaWeb;

// The web side's endpoints, on the web thread, from one route table: JSON of the scales and the
// health, the clear of the passed-through-zero flag, registrations, zero and tare, the weighing
// journal's records, the WebSocket stream, the Prometheus metrics and the live page, with CORS
// for the allowed origins. It reads only the snapshots the channel brings; a clear, a
// registration or a command goes to the main thread and is answered once the channel brings its outcome; the journal is
// read on a thread of its own (TConsultasDiario), never on this one's loop.
class TRotasWeb : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxSaida = 1024 * 1024;  // replies a client may not have read
    static constexpr int kPingMs = 30000;
    // While a scale's data flows, the stream repeats its JSON this often at most, so the age
    // a page shows stays true.
    static constexpr int kRefrescoMs = 1000;
    // Refused page origins named in the status log; later ones are not.
    static constexpr int kMaxOrigensRecusadas = 64;
    // Records of a page of /v1/weighings when no limit is asked for.
    static constexpr int kPaginaPadrao = 100;
    // A CSV export's next part is read once the client owes less than this.
    static constexpr qint64 kMaxCsvPendente = 256 * 1024;

    // `descritor`: the bound listening socket, which the server takes over.
    TRotasWeb(std::shared_ptr<TCanalWeb> canal, const TConfiguracaoWeb& configuracao, int descritor,
                  TRetratoWeb retrato);
    ~TRotasWeb() override;

    // A new snapshot: subscribers hear of each scale whose reply, flag or status changed, and
    // of one whose data still flows once kRefrescoMs has passed.
    void Aplica(TRetratoWeb retrato);
    // The main thread has run the clear of request `pedido`; `status` is the reply's.
    void Confirma(quint64 pedido, int status);
    // The main thread's outcome of request `pedido`'s registration.
    void Registrado(quint64 pedido, const TResultadoRegistro& resultado);
    // The main thread's answer to request `pedido`'s command.
    void Comandado(quint64 pedido, TRespostaComando resposta);

    int Conexoes() const;
    int Assinantes() const { return int(FAssinantes.size()); }
    // What the ping timer runs every kPingMs: a subscriber that did not answer the last ping
    // is closed, the others are pinged.
    void Pinga();

Q_SIGNALS:
    // The channel asks the web side to end.
    void FimPedido();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // One request on its way through the table.
    struct TPedido {
        const QHttpServerRequest& Request;
        QTcpSocket* Socket;
        int Balanca = 0;  // the scale a path names, 1 or 2
        qint64 Numero = 0;  // the record a path names
        QByteArray Fim;   // "Connection: close" when the client asked for it
        bool Permitida = true;  // no Origin, or one that may use the API
    };
    // An endpoint: its path ("{n}" is a scale's number, "{id}" a record's), the methods it answers as the Allow
    // header lists them, and what answers it. The 404, the 405 and Allow come from here.
    struct TRota {
        const char* Caminho;
        const char* Metodos;
        bool (TRotasWeb::*Atende)(const TPedido&);
    };
    static const std::array<TRota, 14> kRotas;

    bool Atende(const QHttpServerRequest& request, QTcpSocket* socket);
    // False, after a 400 and a close, when the request's framing cannot be trusted.
    bool Enquadrado(const QHttpServerRequest& request, QTcpSocket* socket);
    static const TRota* Rota(const QString& caminho, int* balanca, qint64* numero);
    bool Atualiza(const TPedido& p, const TRota* rota);
    bool Preflight(const TPedido& p, const TRota& rota);
    bool Responde(const TPedido& p, int status, const QByteArray& cabecalhos, const QByteArray& tipo = {},
                  const QByteArray& corpo = {});
    // 403 for a page whose origin may not use the API, naming it and the setting.
    bool Recusa(const TPedido& p, const QByteArray& cabecalhos);

    bool Pagina(const TPedido& p);
    bool Balancas(const TPedido& p);
    bool Balanca(const TPedido& p);
    bool Saude(const TPedido& p);
    bool Metricas(const TPedido& p);
    bool Stream(const TPedido& p);
    bool LimpaPassouZero(const TPedido& p);
    // The guards of a write that changes what a scale weighs (an allowed page, JSON, a sound
    // idempotency key): the reply's result when one failed and was answered.
    std::optional<bool> GuardaEscrita(const TPedido& p);
    bool Registra(const TPedido& p);
    bool Zero(const TPedido& p);
    bool Tara(const TPedido& p);
    bool LimpaTara(const TPedido& p);
    bool Comanda(const TPedido& p, TComandoEscala comando);
    bool Pesagem(const TPedido& p);
    bool Pesagens(const TPedido& p);
    bool PesagensCsv(const TPedido& p);

    // The headers that let an allowed page read the reply; none for others.
    QByteArray Cors(const QHttpServerRequest& request) const;
    bool OrigemPermitida(const QHttpServerRequest& request) const;
    void NovosAssinantes();
    // What the channel holds, in order.
    void Recebe();
    void Remove(TAssinanteWeb* assinante);
    void EnviaATodos(int indice, qint64 agora);

    // What a request answered later waits for.
    enum class TEspera { Limpeza, Registro, MesmaChave, Comando, Consulta, Csv, Pagina };
    struct TPendente {
        QPointer<QTcpSocket> Socket;  // none for the live page's list
        QByteArray Cabecalhos;  // CORS headers of its reply
        bool Fechar = false;
        bool Head = false;
        TEspera Espera = TEspera::Limpeza;
        QByteArray Chave;  // a registration's or a command's Idempotency-Key
        qint64 Numero = 0;  // the registered record's
        TConsultasDiario::TConsulta Proxima;  // a CSV export's next part
        bool Iniciada = false;  // a CSV export's headers are out
        bool Drenando = false;  // it waits for the client to read
    };
    // Holds the connection's later requests back until this one is answered.
    void Espera(const TPedido& p, quint64 pedido, TEspera espera, const QByteArray& chave = {});
    // The journal's reading thread answers this request; returns its number.
    quint64 Consulta(const TPedido& p, TEspera espera, TConsultasDiario::TConsulta consulta);
    // Answers a request that waited, and lets its connection go on.
    void Termina(quint64 pedido, int status, const QByteArray& cabecalhos, const QByteArray& tipo = {},
                 const QByteArray& corpo = {});
    // What the server would have done with the connection had its signals not been held back.
    static void Libera(QTcpSocket* socket);
    void Consultado(quint64 pedido, TConsultasDiario::TSaida saida);
    void ParteCsv(quint64 pedido, TConsultasDiario::TSaida saida);
    void Drena();
    // The live page's list of the newest weighings, from the snapshot's records.
    void PedePesagensPagina();

    std::shared_ptr<TCanalWeb> FCanal;
    TConfiguracaoWeb FConfiguracao;
    TEscutaWeb* FTcp;  // a child
    TRetratoWeb FRetrato;
    std::vector<std::unique_ptr<TAssinanteWeb>> FAssinantes;
    std::map<quint64, TPendente> FPendentes;
    std::unique_ptr<TConsultasDiario> FConsultas;
    QSocketNotifier* FNotificadorConsultas;  // a child
    TChavesIdempotencia FChaves;
    QTimer FDreno;
    // {"weighings": [...]} for the stream's subscribers that asked for it.
    QByteArray FPesagensPagina = "{\"weighings\":[]}";
    quint64 FUltimoPedido = 0;
    QTimer FPing;
    QSocketNotifier* FNotificador;  // a child
    std::array<qint64, 2> FEnviado{};          // when each scale's JSON last went to the stream
    std::array<qint64, 2> FRecepcaoEnviada{};  // and the last receive it told of
    QSet<QByteArray> FOrigensRecusadas;
};
