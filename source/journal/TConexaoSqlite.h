#pragma once

#include <QString>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection through the C API, with the busy timeout every connection needs (after
// a kill the first opener recovers the log and the others would get SQLITE_BUSY at once). Every
// error raises EDiario with SQLite's own message.
class TConexaoSqlite {
public:
    static constexpr int kEsperaOcupadoMs = 10000;

    TConexaoSqlite() = default;
    ~TConexaoSqlite() { Fecha(); }
    TConexaoSqlite(const TConexaoSqlite&) = delete;
    TConexaoSqlite& operator=(const TConexaoSqlite&) = delete;

    // `nome` is a path, or a file: URI when `uri` is set; `flags` are SQLITE_OPEN_*.
    void Abre(const QString& nome, int flags, bool uri = false);
    void Fecha();
    bool Aberta() const { return FDb != nullptr; }
    sqlite3* Db() const { return FDb; }

    void Executa(const char* sql);
    // The first column of the first row, as an integer (0 without a row).
    std::int64_t Inteiro(const char* sql);
    // Raises EDiario for a result code that is not `ok`.
    void Confere(int rc, const char* onde, int ok = 0 /* SQLITE_OK */) const;

private:
    sqlite3* FDb = nullptr;
};

// A prepared statement, reset for each use.
class TComandoSqlite {
public:
    TComandoSqlite(TConexaoSqlite& conexao, const char* sql);
    ~TComandoSqlite();
    TComandoSqlite(const TComandoSqlite&) = delete;
    TComandoSqlite& operator=(const TComandoSqlite&) = delete;

    TComandoSqlite& Liga(int i, std::int64_t valor);
    TComandoSqlite& Liga(int i, const std::string& bytes);  // as a blob
    TComandoSqlite& LigaTexto(int i, const std::string& texto);
    // The next row (true) or the end (false). Raises EDiario on an error.
    bool Passo();
    void Reinicia();

    std::int64_t Inteiro(int coluna) const;
    void Bytes(int coluna, std::string& out) const;
    sqlite3_stmt* Stmt() const { return FStmt; }

private:
    TConexaoSqlite& FConexao;
    sqlite3_stmt* FStmt = nullptr;
};
