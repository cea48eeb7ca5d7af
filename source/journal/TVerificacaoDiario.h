#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/TRegistroPesagem.h"

// What a verification of the journal found.
struct TResultadoVerificacao {
    enum class TEstado { Intacto, Adulterado, Ilegivel };
    enum class TFalha { Nenhuma, Alterado, Ausente, Reordenado, AssinaturaInvalida };

    TEstado Estado = TEstado::Ilegivel;
    QString Erro;  // Ilegivel: why the file cannot be read

    std::int64_t Registros = 0;
    std::int64_t PrimeiroNumero = 0;
    std::int64_t UltimoNumero = 0;
    std::int64_t PrimeiroTempoMs = 0;
    std::int64_t UltimoTempoMs = 0;
    // Settings events and purges in number order, whole (their changes, the last removed).
    std::vector<TRegistroPesagem> Eventos;
    std::int64_t EventosConfiguracao = 0;
    std::int64_t Purgas = 0;
    std::string HashCabeca;  // the last record's hash
    std::string ChavePublica;  // the key the head's signature was checked with
    bool ChaveDoArquivo = false;  // taken from pesagens.key (else the journal's own copy)
    bool Imutavel = false;  // read as an unchanging file (a folder it cannot write)

    // Adulterado: the first bad record and why.
    std::int64_t NumeroRuim = 0;
    TFalha Falha = TFalha::Nenhuma;

    // "record 17 changed", "record 9 missing", "record 4 reordered", "record 30 bad signature".
    QString TextoFalha() const;
    // "head <id> <hash>".
    QString TextoCabeca() const;
    // 0 intact, 1 a bad record, 2 unreadable.
    int CodigoSaida() const { return Estado == TEstado::Intacto ? 0 : Estado == TEstado::Adulterado ? 1 : 2; }
};

// One record as shown to an inspector, with its own checks.
struct TExibicaoRegistro {
    bool Legivel = false;
    QString Erro;
    bool Encontrado = false;
    TRegistroPesagem Registro;
    bool HashConfere = false;  // its hash is that of its fields and the previous hash
    bool AssinaturaConfere = false;  // its own signature holds for that hash

    // The record's fields one a line, then whether its hash and signature hold.
    QStringList Linhas() const;
    // 0 both hold, 1 not found or either fails, 2 unreadable.
    int CodigoSaida() const { return !Legivel ? 2 : Encontrado && HashConfere && AssinaturaConfere ? 0 : 1; }
};

// Reads the journal of a program folder (read-only, also beside the running server) and proves
// it unchanged: every record's hash and link, numbers without gaps (but those a purge record
// vouches for), the head's signature (the chain binds the rest). Prints nothing; an optional
// callback gets the lines a report would print.
class TVerificacaoDiario {
public:
    using TLinha = std::function<void(const QString&)>;
    using TProgresso = std::function<void(std::int64_t feitos, std::int64_t total)>;

    explicit TVerificacaoDiario(const QString& pasta);
    void DefineLinha(TLinha linha) { FLinha = std::move(linha); }
    // Called now and then during the walk (every 65,536 records), for a progress bar.
    void DefineProgresso(TProgresso progresso) { FProgresso = std::move(progresso); }

    // Also proves that the journal holds record `cabecaNumero` with hash `cabecaHash` (raw).
    TResultadoVerificacao Verifica(std::optional<std::pair<std::int64_t, std::string>> cabeca = std::nullopt);
    TExibicaoRegistro Mostra(std::int64_t numero);

    // "<id>:<hex hash>" as printed with a head; false when it is not one.
    static bool LeCabeca(const QString& texto, std::int64_t& numero, std::string& hash);

private:
    // The key from pesagens.key when it can be read, else the journal's copy.
    std::string Chave(const std::string& doDiario, bool& doArquivo) const;
    void Linha(const QString& texto) const
    {
        if (FLinha)
            FLinha(texto);
    }

    QString FPasta;
    TLinha FLinha;
    TProgresso FProgresso;
};
