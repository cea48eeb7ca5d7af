/*
 * Wraps a raw sqlite3 handle and its prepared statements so that every non-OK result code becomes
 * an EDiario carrying SQLite's message and code. TConexaoSqlite owns the handle and closes it on
 * destruction. TComandoSqlite holds a reference to its connection, so the connection must outlive
 * each command.
 */
#include "journal/TConexaoSqlite.h"

#include <QFile>
#include <sqlite3.h>

#include "journal/EDiario.h"

void TConexaoSqlite::Abre(const QString& nome, int flags, bool uri)
{
    Fecha();
    const int rc = sqlite3_open_v2(QFile::encodeName(nome).constData(), &FDb,
                                   flags | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0), nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; its message is taken and then
        // the handle is closed.
        const QString texto = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(rc));
        Fecha();
        throw EDiario(QStringLiteral("Journal %1: %2").arg(nome, texto));
    }
    // From here on, result codes, and the numbers in messages, are extended codes.
    sqlite3_extended_result_codes(FDb, 1);
    Confere(sqlite3_busy_timeout(FDb, kEsperaOcupadoMs), "busy timeout");
}

void TConexaoSqlite::Fecha()
{
    if (FDb)
        sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void TConexaoSqlite::Confere(int rc, const char* onde, int ok) const
{
    if (rc == ok)
        return;
    const char* texto = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
    throw EDiario(QStringLiteral("Journal (%1): %2 (%3)")
                      .arg(QString::fromUtf8(onde), QString::fromUtf8(texto), QString::number(rc)));
}

void TConexaoSqlite::Executa(const char* sql)
{
    char* erro = nullptr;
    const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        const QString texto = QString::fromUtf8(erro ? erro : sqlite3_errstr(rc));
        sqlite3_free(erro);
        throw EDiario(QStringLiteral("Journal (%1): %2 (%3)").arg(QString::fromUtf8(sql), texto, QString::number(rc)));
    }
}

std::int64_t TConexaoSqlite::Inteiro(const char* sql)
{
    TComandoSqlite comando(*this, sql);
    // A real value of 0 and a missing row are not told apart.
    return comando.Passo() ? comando.Inteiro(0) : 0;
}

TComandoSqlite::TComandoSqlite(TConexaoSqlite& conexao, const char* sql) : FConexao(conexao)
{
    FConexao.Confere(sqlite3_prepare_v2(conexao.Db(), sql, -1, &FStmt, nullptr), sql);
}

TComandoSqlite::~TComandoSqlite() { sqlite3_finalize(FStmt); }

TComandoSqlite& TComandoSqlite::Liga(int i, std::int64_t valor)
{
    FConexao.Confere(sqlite3_bind_int64(FStmt, i, valor), "bind");
    return *this;
}

TComandoSqlite& TComandoSqlite::Liga(int i, const std::string& bytes)
{
    // With SQLITE_STATIC SQLite keeps the pointer, not a copy, so bytes must outlive the step. An
    // empty string still binds a zero-length blob, not NULL, because data() is never null.
    FConexao.Confere(sqlite3_bind_blob64(FStmt, i, bytes.data(), bytes.size(), SQLITE_STATIC), "bind");
    return *this;
}

TComandoSqlite& TComandoSqlite::LigaTexto(int i, const std::string& texto)
{
    FConexao.Confere(sqlite3_bind_text64(FStmt, i, texto.data(), texto.size(), SQLITE_STATIC, SQLITE_UTF8), "bind");
    return *this;
}

bool TComandoSqlite::Passo()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The reset yields the statement's error code; when it reports OK, the step's own code is
    // used.
    const int codigo = sqlite3_reset(FStmt);
    FConexao.Confere(codigo == SQLITE_OK ? rc : codigo, sqlite3_sql(FStmt));
    return false;
}

void TComandoSqlite::Reinicia()
{
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

std::int64_t TComandoSqlite::Inteiro(int coluna) const { return sqlite3_column_int64(FStmt, coluna); }

void TComandoSqlite::Bytes(int coluna, std::string& out) const
{
    // The blob is read before its length, the order SQLite requires; a TEXT column comes back as
    // its bytes.
    const void* dados = sqlite3_column_blob(FStmt, coluna);
    const int n = sqlite3_column_bytes(FStmt, coluna);
    if (dados && n > 0)
        out.assign(static_cast<const char*>(dados), std::size_t(n));
    else
        out.clear();
}
