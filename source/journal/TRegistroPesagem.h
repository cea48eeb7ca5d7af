#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// One record of the weighing journal: a registered weighing, or an event in the same chain
// (settings of a scale changed, old weighings removed). Byte fields are std::string so that a
// reader filling one record row after row reuses its buffers; texts are UTF-8.
struct TRegistroPesagem {
    enum class TTipo : int { Pesagem = 0, Configuracao = 1, Purga = 2 };

    // One changed setting of a settings event.
    struct TMudanca {
        std::string Chave;
        std::string Antigo;
        std::string Novo;
        bool operator==(const TMudanca&) const = default;
    };

    // The encoding of the fields below. A stored record keeps the version it was written with
    // and is always checked with that version's encoding, never re-encoded by a newer one.
    // Version 1: every record without a telegram format, byte for byte as it always was.
    // Version 2: a weighing read by a telegram format, with what the telegram said of it.
    static constexpr int kVersaoAtual = 1;
    static constexpr int kVersaoFormato = 2;
    static constexpr int kVersaoMaxima = kVersaoFormato;
    static constexpr std::size_t kMaxLeituras = 512;
    static constexpr int kMaxReferencia = 200;  // characters
    static constexpr std::size_t kTamanhoHash = 32;
    static constexpr std::size_t kTamanhoAssinatura = 64;

    int Versao = kVersaoAtual;
    std::int64_t Numero = 0;  // from 1, given by the store
    TTipo Tipo = TTipo::Pesagem;
    std::int64_t TempoMs = 0;  // UTC, milliseconds since the epoch; 0: the store's clock
    int Balanca = 0;
    std::string Peso;  // as the weight reply writes it, without the flag letter
    std::string Resposta;  // the weight reply at that moment
    bool RegraZero = false;
    std::string Leituras;  // the readings behind the stable weight, escaped (EscapaLeituras)
    std::string Impressao;  // TImpressaoConfiguracao::Hash() of the scale's settings
    std::string VersaoPrograma;
    std::string Quem;  // "tcp <address>:<port>" or "http <origin or address>"
    std::string Referencia;  // the ERP's own reference, at most kMaxReferencia characters
    std::string Estabilidade;  // how the weight was judged stable
    // Version 2 only (left at these values for version 1): what the telegram that stored the
    // weight said of it.
    bool Liquido = false;  // net (after a tare), else gross
    std::string Tara;  // in the weight's own units, as the weight is written; empty: not given
    std::string Unidade;  // as the scale wrote it ("kg", "lb", "g")
    int Decimais = 0;  // digits after the decimal point the weight's units stand for
    bool EstavelPelaBalanca = false;  // the scale's own word decided stability, not four readings
    // Settings events.
    std::vector<TMudanca> Mudancas;
    std::int64_t ContadorEventos = 0;
    // Purges: the last number removed and its hash, where the remaining chain links.
    std::int64_t UltimoRemovido = 0;
    std::string HashUltimoRemovido;
    // The chain.
    std::string HashAnterior;  // 32 zero bytes before the first record
    std::string Hash;
    std::string Assinatura;

    // The canonical bytes the hash is taken over: each field in a fixed order as a
    // length-prefixed byte string, then the previous hash. Appends to `out` after clearing it.
    void Codifica(std::string& out) const;
    // SHA-256 of Codifica(); false only when the version is unknown or the digest fails.
    bool CalculaHash(std::string& hash) const;

    // The readings as printable text (\r \n \t \\ \xHH), cut at kMaxLeituras bytes without
    // splitting an escape.
    static std::string EscapaLeituras(const QByteArray& bruto) { return Escapa(bruto, kMaxLeituras); }
    // The same escapes, cut at `maximo` bytes.
    static std::string Escapa(const QByteArray& bruto, std::size_t maximo);
    // The changed settings as one byte string (the form they are stored and hashed in).
    static std::string CodificaMudancas(const std::vector<TMudanca>& mudancas);
    static bool DecodificaMudancas(const std::string& bytes, std::vector<TMudanca>& mudancas);

    static const char* TextoTipo(TTipo tipo);  // "weighing", "settings", "purge"
    bool ComFormato() const { return Versao >= kVersaoFormato; }
    // Forgets the version-2 fields (a version-1 record has none).
    void LimpaFormato();
    static QString Hex(const std::string& bytes);
    QString HashHex() const { return Hex(Hash); }
    // The check code printed beside the number: the hash's first 12 hex digits.
    QString CodigoVerificacao() const { return HashHex().left(12); }
};
