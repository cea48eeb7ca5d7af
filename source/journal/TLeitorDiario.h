#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "journal/TConexaoSqlite.h"
#include "journal/TRegistroPesagem.h"

// A read-only connection to the journal, for the web side, the window and the verification;
// each reader thread opens its own. Errors raise EDiario.
class TLeitorDiario {
public:
    static constexpr int kPaginaMaxima = 1000;
    // The columns every schema has, in the order LeLinha takes them; those of a record read by
    // a telegram format follow (constants where the journal does not have them yet).
    static const char* const kColunas;

    // Opens pesagens.db in `pasta` read-only; only a regular file is opened. A folder it cannot
    // write (no -wal can be made there) is read as an unchanging file instead.
    explicit TLeitorDiario(const QString& pasta);

    // Whether pesagens.db exists in `pasta` (anything by that name).
    static bool Existe(const QString& pasta);

    // Every later read sees the journal as it is now, while the server goes on writing, until
    // this reader is closed.
    void FixaInstantaneo();

    std::optional<TRegistroPesagem> Registro(std::int64_t numero);
    // The records after number `depois`, in number order, at most `limite` (1 to kPaginaMaxima).
    std::vector<TRegistroPesagem> Pagina(std::int64_t depois, int limite);
    // The records with deMs <= time < ateMs, in time order, one at a time (a CSV is streamed,
    // never built whole); `linha` returns false to stop.
    void Entre(std::int64_t deMs, std::int64_t ateMs, const std::function<bool(const TRegistroPesagem&)>& linha);
    // The newest `quantos` records, newest first.
    std::vector<TRegistroPesagem> Ultimos(int quantos);
    // Every record in number order, the one object reused; `linha` returns false to stop.
    void Percorre(const std::function<bool(const TRegistroPesagem&)>& linha);
    // The settings and purge records in number order (they have an index of their own).
    void Eventos(const std::function<bool(const TRegistroPesagem&)>& linha);
    // The number of the record whose hash this is (0: none). A full scan, for a broken link.
    std::int64_t NumeroDoHash(const std::string& hash);
    std::int64_t UltimoNumero();
    std::int64_t Quantidade();
    // The raw public key stored in the journal.
    std::string ChavePublica();
    // Whether the file was opened as unchanging (a folder it cannot write).
    bool Imutavel() const { return FImutavel; }

    // One row of a statement selecting the columns Sql() names.
    static void LeLinha(const TComandoSqlite& linha, TRegistroPesagem& registro);

private:
    // "SELECT <every column> FROM registros <resto>" for the journal's schema as it is now.
    std::string Sql(const char* resto);

    TConexaoSqlite FConexao;
    bool FImutavel = false;
    // The journal has the later columns; once it has them it keeps them.
    bool FColunasFormato = false;
};
