/*
 * Gives the journal figures a baseline to compare against: the time of one SQLite insert plus
 * commit, written to a separate file with the journal's own table. TCommitBruto builds a real
 * journal in pasta/modelo and copies the CREATE statement of its registros table. It replays that
 * statement into bruto.db, adds a time index and prepares one insert. Um then times each record as
 * BEGIN IMMEDIATE, binding through Liga, step, reset and COMMIT. Sai and Exec end the process on
 * any SQLite failure, so the callers need no error paths.
 */
#pragma once

// The journal figures' yardstick: a bare SQLite insert + commit with the journal's pragmas and
// columns, in a file of its own, and the helpers the figure programs share around it.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>

#include "journal/TDiarioPesagens.h"
#include "journal/TRegistroPesagem.h"
#include "Percentil.h"

namespace figuras_diario {

using Relogio = std::chrono::steady_clock;

// Builds a sample weighing whose values depend only on i: i=3 gives Balanca 2, Peso "1003" and
// Resposta "E1003". The i%50000 keeps Peso between 1000 and 50999.
inline TRegistroPesagem Pesagem(int i)
{
    TRegistroPesagem r;
    r.Balanca = 1 + i % 2;
    r.Peso = std::to_string(1000 + i % 50000);
    r.Resposta = "E" + r.Peso;
    r.RegraZero = true;
    r.Leituras = TRegistroPesagem::EscapaLeituras("ST,GS,+00" + QByteArray::number(1000 + i % 50000) + "kg\r\n");
    r.Impressao = std::string(32, '\x5a');
    r.VersaoPrograma = "24.4.1";
    r.Quem = "tcp 192.168.10.20:51234";
    r.Estabilidade = "four equal readings";
    return r;
}

[[noreturn]] inline void Sai(const char* onde, sqlite3* db)
{
    // A null db, as when no connection exists yet, prints "?" because there is no SQLite message
    // to show.
    std::fprintf(stderr, "%s: %s\n", onde, db ? sqlite3_errmsg(db) : "?");
    std::exit(1);
}

inline void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Sai(sql, db);
}

// The same columns as the journal, each bound as the journal binds it.
inline const char* const kInsere =
    "INSERT INTO registros(numero, versao, tipo, tempo, balanca, peso, resposta, regra_zero, leituras, impressao,"
    " versao_programa, quem, referencia, estabilidade, mudancas, contador, ultimo_removido, hash_removido,"
    " hash_anterior, hash, assinatura) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
    " ?16, ?17, ?18, ?19, ?20, ?21)";

// SQLITE_STATIC binds by pointer without copying, so r's strings must stay unchanged until the
// statement has been stepped. Um steps right after binding.
inline void Liga(sqlite3_stmt* s, const TRegistroPesagem& r)
{
    auto texto = [&](int i, const std::string& t) { sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8); };
    auto blob = [&](int i, const std::string& t) { sqlite3_bind_blob64(s, i, t.data(), t.size(), SQLITE_STATIC); };
    sqlite3_bind_int64(s, 1, r.Numero);
    sqlite3_bind_int64(s, 2, r.Versao);
    sqlite3_bind_int64(s, 3, int(r.Tipo));
    sqlite3_bind_int64(s, 4, r.TempoMs);
    sqlite3_bind_int64(s, 5, r.Balanca);
    texto(6, r.Peso);
    texto(7, r.Resposta);
    sqlite3_bind_int64(s, 8, r.RegraZero);
    texto(9, r.Leituras);
    blob(10, r.Impressao);
    texto(11, r.VersaoPrograma);
    texto(12, r.Quem);
    texto(13, r.Referencia);
    texto(14, r.Estabilidade);
    blob(15, std::string());
    sqlite3_bind_int64(s, 16, r.ContadorEventos);
    sqlite3_bind_int64(s, 17, r.UltimoRemovido);
    blob(18, r.HashUltimoRemovido);
    blob(19, r.HashAnterior);
    blob(20, r.Hash);
    blob(21, r.Assinatura);
}

inline sqlite3* Abre(const QString& caminho, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(caminho).constData(), &db, flags, nullptr) != SQLITE_OK)
        Sai("open", db);
    // Waits up to 10 s for a lock held by another connection before a call fails with busy.
    sqlite3_busy_timeout(db, 10000);
    return db;
}

// A copy of the journal's table (taken from a journal made in `pasta`/modelo) in
// `pasta`/bruto.db, WAL with synchronous=FULL, and one record inserted and committed at a time.
class TCommitBruto {
public:
    explicit TCommitBruto(const QString& pasta)
    {
        const QString pastaModelo = QDir(pasta).filePath("modelo");
        QDir().mkpath(pastaModelo);
        std::string tabela;
        {
            // The journal lives only in this block, so it is closed before bruto.db is created.
            // Its first record must be written, or the program ends.
            TDiarioPesagens diario(pastaModelo);
            if (!diario.Registra(Pesagem(0)).Gravado)
                Sai("first record", nullptr);
            sqlite3* modelo = Abre(diario.Caminho(), SQLITE_OPEN_READONLY);
            sqlite3_stmt* esquema = nullptr;
            sqlite3_prepare_v2(modelo, "SELECT sql FROM sqlite_master WHERE name = 'registros'", -1, &esquema, nullptr);
            sqlite3_step(esquema);
            tabela = reinterpret_cast<const char*>(sqlite3_column_text(esquema, 0));
            sqlite3_finalize(esquema);
            sqlite3_close(modelo);
        }
        FDb = Abre(QDir(pasta).filePath("bruto.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        Exec(FDb, "PRAGMA journal_mode=WAL");
        Exec(FDb, "PRAGMA synchronous=FULL");
        // Runs the schema text exactly as stored, so the columns and constraints match the
        // journal's table.
        Exec(FDb, tabela.c_str());
        Exec(FDb, "CREATE INDEX registros_tempo ON registros(tempo)");
        if (sqlite3_prepare_v2(FDb, kInsere, -1, &FInsere, nullptr) != SQLITE_OK)
            Sai("prepare", FDb);
        // Fixed 32-, 32- and 64-byte hashes and signature give every inserted row the same size.
        FModelo = Pesagem(1);
        FModelo.HashAnterior = std::string(32, '\1');
        FModelo.Hash = std::string(32, '\2');
        FModelo.Assinatura = std::string(64, '\3');
    }
    ~TCommitBruto()
    {
        // Finalizes the statement before closing, because sqlite3_close refuses a connection that
        // still has unfinalized statements.
        sqlite3_finalize(FInsere);
        sqlite3_close(FDb);
    }
    // Copying is disabled because two objects would finalize and close the same handles.
    TCommitBruto(const TCommitBruto&) = delete;
    TCommitBruto& operator=(const TCommitBruto&) = delete;

    // One insert + commit; its time in ms.
    double Um()
    {
        const auto inicio = Relogio::now();
        // IMMEDIATE takes the write lock at once, so any wait for it falls inside the timed span.
        // Under synchronous=FULL, the commit's sync is timed as well.
        Exec(FDb, "BEGIN IMMEDIATE");
        FModelo.Numero = ++FNumero;
        FModelo.TempoMs = QDateTime::currentMSecsSinceEpoch();
        Liga(FInsere, FModelo);
        if (sqlite3_step(FInsere) != SQLITE_DONE)
            Sai("insert", FDb);
        // Resetting lets the same prepared statement serve the next call.
        sqlite3_reset(FInsere);
        Exec(FDb, "COMMIT");
        return Ms(Relogio::now() - inicio);
    }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FInsere = nullptr;
    TRegistroPesagem FModelo;
    // Starts at 0, so rows are numbered 1, 2, 3 in call order.
    std::int64_t FNumero = 0;
};

}  // namespace figuras_diario
