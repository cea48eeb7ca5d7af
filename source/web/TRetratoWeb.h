#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <utility>
#include <vector>

#include "journal/TRegistroPesagem.h"
#include "scale/TFormatoTelegrama.h"
#include "server/TComandosBalanca.h"
#include "server/TEstadoBalanca.h"

class TPesoEstavel;

// What the web side may know of the station: made on the main thread from the state PSB and
// STB read, handed to the web thread whole, never read back. Plain values only.
struct TRetratoWeb {
    struct TBalanca {
        bool EmUso = false;        // scale 1 always, scale 2 when NBalanca is 2
        bool Configurada = false;  // its reader has a serial or Ethernet origin
        QByteArray Resposta;       // exactly what PSB answers
        QByteArray Peso;           // the stable weight's digits; empty: none (JSON null)
        int PassouZero = -1;       // 1, 0, or -1 for none
        int RegraZero = -1;        // UtilizaPassaZero: 1, 0, or -1 for none
        TEstadoBalanca Estado = TEstadoBalanca::Down;
        qint64 UltimaRecepcao = -1;  // monotonic ms of the last bytes; -1: none yet
        quint64 Bytes = 0;
        quint64 Telegramas = 0;
        quint64 PesosGravados = 0;
        quint64 Reinicios = 0;  // by the watchdog
        // The telegram format's name; empty: none, and nothing below counts.
        QByteArray Formato;
        TFormatoTelegrama::TLeitura Leitura;  // the latest telegram (Valido false before one)
        bool UnidadeDiferente = false;        // the latest stable one came in another unit
        // Zero and tare answers, counted by their word in TRespostaComando's order.
        std::array<quint64, kRespostasComando> Comandos{};

        // The format's part, read from the scale's extractor.
        void DefineFormato(const TPesoEstavel& peso);

        // What a subscriber of the stream is told about: not the age alone.
        bool MesmaNoticia(const TBalanca& b) const
        {
            return Resposta == b.Resposta && PassouZero == b.PassouZero && Estado == b.Estado &&
                   MesmoFormato(b);
        }
        bool MesmoFormato(const TBalanca& b) const;
    };

    // The flags of a format's telegram as the JSON and the metrics name them, in their order.
    static constexpr std::array<const char*, 8> kBandeiras{"stable",    "motion",   "busy",     "overload",
                                                           "underload", "net",      "negative", "unit_changed"};
    // Their values for a scale, in kBandeiras' order.
    static std::array<bool, 8> Bandeiras(const TBalanca& b);

    std::array<TBalanca, 2> Balancas;
    quint64 ClientesTcp = 0;
    // Raw-TCP requests by command, a fixed set of names.
    std::vector<std::pair<QByteArray, quint64>> Pedidos;

    // The weighing journal, as the registrations on the main thread know it.
    struct TDiario {
        bool Gravavel = true;  // the latest commit or check found it writable
        qint64 UltimoNumero = 0;  // the newest record's number; 0: none
        std::array<quint64, 2> Pesagens{};  // weighings registered since the start, per scale
        qint64 EventosConfiguracao = 0;  // the settings events' counter
        std::vector<TRegistroPesagem> Ultimos;  // the newest records, newest first
    };
    TDiario Diario;

    // One scale (0 or 1) as the JSON of /v1/scales/N and of the stream; the age at `agora`.
    QByteArray Json(int indice, qint64 agora) const;
    // Both scales, as a JSON array.
    QByteArray JsonTodas(qint64 agora) const;
    // True when every scale in use is OK.
    bool Saudavel() const;
};
