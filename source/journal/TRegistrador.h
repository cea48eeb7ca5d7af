#pragma once

#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/TImpressaoConfiguracao.h"
#include "journal/TRegistroPesagem.h"
#include "server/TRecusaRegistro.h"

class TEscritorDiario;
class TLeSerial;
class TMainThreadExecutor;

// What a registration came to: a refusal, or the committed record.
struct TResultadoRegistro {
    std::optional<TRecusaRegistro> Recusa;  // none: Registro is on disk
    TRegistroPesagem Registro;
    QString Erro;  // Journal: the store's reason, for the status log

    // The raw port's reply: "R<id> <weight> <code>" or "E<WORD>".
    QString RespostaBruta() const;
};

// The station's registrations, on the main thread: the check and the reservation of the scale's
// stable weight, the commit on the journal's thread, and the outcome back on the main thread.
// Also the journal's own events: the settings that changed since a scale's latest record (at
// each start) and the daily purge by the retention.
class TRegistrador {
public:
    // What a registration reads of the running server, on the main thread.
    struct TFontes {
        std::function<std::shared_ptr<TLeSerial>(int balanca)> Leitor;  // 1 or 2
        std::function<bool(int balanca)> EmUso;
        std::function<TImpressaoConfiguracao(int balanca)> Impressao;
    };
    using TFim = std::function<void(const TResultadoRegistro&)>;
    // The newest committed records kept for the live page and the window.
    static constexpr int kUltimos = 20;

    TRegistrador(QString pasta, TMainThreadExecutor& executor, TFontes fontes, std::string versaoPrograma);
    // Commits what is queued (bounded), then ends the journal's thread.
    ~TRegistrador();
    TRegistrador(const TRegistrador&) = delete;
    TRegistrador& operator=(const TRegistrador&) = delete;

    // Registers scale `balanca`'s stable weight for `quem` ("tcp <address>:<port>" or
    // "http <origin or address>"), with the ERP's reference (HTTP only). `fim` runs once on the
    // main thread: at once for a refusal, after the commit for a record or a failed store.
    void Registra(int balanca, const QString& quem, const QString& referencia, TFim fim);

    // A server start (the watchdog's too): once a journal exists, a settings record for each
    // scale in use whose settings differ from its latest record's, and one for a changed
    // retention; then the faults that keep registrations from working, one line each, to
    // `aviso`. `retencaoDias` as set (RetencaoEfetiva applies).
    void Inicia(int retencaoDias, std::function<void(const QString&)> aviso);
    // The daily purge's tick (also run once by Inicia).
    void Purga();

    // Runs on the main thread for each committed record (weighing, settings, purge).
    void SetOnRegistro(std::function<void(const TRegistroPesagem&)> handler) { FOnRegistro = std::move(handler); }

    // For the metrics and the live page, main thread.
    bool Gravavel() const { return FGravavel; }
    std::int64_t UltimoNumero() const { return FUltimoNumero; }
    quint64 Pesagens(int balanca) const { return FPesagens[balanca == 2 ? 1 : 0]; }
    std::int64_t EventosConfiguracao() const { return FEventosConfiguracao; }
    // Newest first.
    const std::deque<TRegistroPesagem>& Ultimos() const { return FUltimos; }
    const QString& Pasta() const { return FPasta; }

private:
    using TAviso = std::function<void(const QString&)>;
    void Conta(const TRegistroPesagem& registro);
    // A start's settings events, then its check of the journal (what it holds, what keeps it
    // from taking records); each fault to `avisa`.
    void RegistraEventosInicio(const TAviso& avisa);
    void ConfereDiario(const TAviso& avisa);

    QString FPasta;
    TMainThreadExecutor& FExecutor;
    TFontes FFontes;
    std::string FVersao;
    std::unique_ptr<TEscritorDiario> FEscritor;
    std::function<void(const TRegistroPesagem&)> FOnRegistro;
    QTimer FPurga;
    int FRetencao = 0;
    bool FIniciado = false;  // the first start has read the journal and purged
    bool FGravavel = true;
    std::int64_t FUltimoNumero = 0;
    std::array<quint64, 2> FPesagens{};
    std::int64_t FEventosConfiguracao = 0;
    std::deque<TRegistroPesagem> FUltimos;
    // Outlives this object in the steps it posted, so a late outcome finds it gone.
    std::shared_ptr<bool> FVivo = std::make_shared<bool>(true);
};
