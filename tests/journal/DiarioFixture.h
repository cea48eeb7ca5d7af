/*
 * Shared support for the journal tests. A fixture gives each test its own folder and builds sample
 * weighing and settings records. It commits records through TDiarioPesagens, or inserts many
 * straight into the SQLite file as one transaction so the chain stays whole. It also runs raw SQL
 * on that file. A scoped guard drops the root capabilities that bypass file modes, then gives them
 * back.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "journal/TChaveEstacao.h"
#include "journal/TDiarioPesagens.h"
#include "journal/TRegistroPesagem.h"

// Without the powers that let root write where the mode bits say no, for this thread only:
// tests run as root on some machines, and a read-only folder must be read-only for them too.
class TSemPoderDeRoot {
public:
    // Reads the current capabilities into FAntes first; if that read fails it returns with FAtivo
    // false, so the destructor leaves everything alone.
    TSemPoderDeRoot()
    {
        FCabecalho.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &FCabecalho, FAntes) != 0)
            return;
        __user_cap_data_struct depois[2] = {FAntes[0], FAntes[1]};
        // Only the effective set is cleared, and the permitted set is kept so the destructor can
        // raise these again. cap / 32 picks the data word and cap % 32 the bit: CAP_FOWNER, 3,
        // clears bit 3 of word 0.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            depois[cap / 32].effective &= ~(1u << (cap % 32));
        // FAtivo is set only when the change was applied, so nothing is restored after a failed
        // capset.
        FAtivo = ::syscall(SYS_capset, &FCabecalho, depois) == 0;
    }
    ~TSemPoderDeRoot()
    {
        if (FAtivo)
            ::syscall(SYS_capset, &FCabecalho, FAntes);
    }
    // Copying is deleted because two copies would each restore the saved capabilities.
    TSemPoderDeRoot(const TSemPoderDeRoot&) = delete;
    TSemPoderDeRoot& operator=(const TSemPoderDeRoot&) = delete;

private:
    __user_cap_header_struct FCabecalho{};
    __user_cap_data_struct FAntes[2]{};
    bool FAtivo = false;
};

// A program folder of its own for each test, and the journal in it.
class DiarioFixture : public ::testing::Test {
public:  // the cases of a table prepare the folder through it too
    QString Pasta() const { return FPasta.path(); }
    QString Caminho(const char* nome) const { return FPasta.filePath(QString::fromLatin1(nome)); }
    // Gives the path in the local 8-bit encoding for the POSIX and SQLite calls that take a char
    // path.
    QByteArray Nome(const char* nome) const { return QFile::encodeName(Caminho(nome)); }

    // Every text field is derived from peso, so records with different weights differ in several
    // fields, including their escaped readings.
    static TRegistroPesagem Pesagem(const std::string& peso, std::int64_t tempoMs = 0, int balanca = 1)
    {
        TRegistroPesagem r;
        r.TempoMs = tempoMs;
        r.Balanca = balanca;
        r.Peso = peso;
        r.Resposta = "E" + peso;
        r.RegraZero = true;
        r.Leituras = TRegistroPesagem::EscapaLeituras("ST,GS,+00" + QByteArray::fromStdString(peso) + "kg\r\n");
        r.Impressao = std::string(32, '\x5a');
        r.VersaoPrograma = "24.4.1";
        r.Quem = "tcp 127.0.0.1:40000";
        r.Estabilidade = "four equal readings";
        return r;
    }
    // A settings record carries two entries in Mudancas and no weighing fields.
    static TRegistroPesagem Configuracao(std::int64_t tempoMs = 0)
    {
        TRegistroPesagem r;
        r.Tipo = TRegistroPesagem::TTipo::Configuracao;
        r.TempoMs = tempoMs;
        r.Balanca = 1;
        r.Mudancas = {{"Posicao_BL1", "1", "3"}, {"RetencaoPesagens", "", "365"}};
        r.VersaoPrograma = "24.4.1";
        r.Quem = "start";
        return r;
    }

    // Commits the records one by one; every one must succeed.
    std::vector<TRegistroPesagem> Registra(const std::vector<TRegistroPesagem>& registros)
    {
        // One journal object commits the whole batch. Each returned record is the one the journal
        // filled in, and a failed commit is still pushed, so the vector stays as long as the
        // input.
        TDiarioPesagens diario(Pasta());
        std::vector<TRegistroPesagem> feitos;
        for (const TRegistroPesagem& r : registros) {
            const TDesfechoDiario d = diario.Registra(r);
            EXPECT_TRUE(d.Gravado) << d.Erro.toStdString();
            feitos.push_back(d.Registro);
        }
        return feitos;
    }
    std::vector<TRegistroPesagem> RegistraPesagens(int quantas)
    {
        std::vector<TRegistroPesagem> registros;
        for (int i = 1; i <= quantas; ++i)
            registros.push_back(Pesagem(std::to_string(1000 + i)));
        return Registra(registros);
    }

    // Many records at once, the chain whole: one committed normally, the rest added in one
    // transaction, the last one signed (the walk checks the head's signature only).
    std::vector<std::string> RegistraEmMassa(int quantos)
    {
        // The first record goes through the journal so the key, the file and its table exist, and
        // its hash starts the chain.
        std::vector<std::string> hashes{Registra({Pesagem("1")})[0].Hash};
        const TChaveEstacao chave = TChaveEstacao::Carrega(Caminho("pesagens.key"));
        sqlite3* db = nullptr;
        // Opens without the create flag, because the file must already exist from the record
        // above.
        sqlite3_open_v2(Nome("pesagens.db").constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Takes the write lock at once, so every insert falls inside one transaction.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insere = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO registros VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
                                     " ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
                                     -1, &insere, nullptr),
                  SQLITE_OK);
        for (int i = 2; i <= quantos; ++i) {
            // Fixed times, 1700000000000 + i ms, keep the inserted records in order.
            TRegistroPesagem r = Pesagem(std::to_string(i), 1700000000000 + i);
            r.Numero = i;
            r.HashAnterior = hashes.back();
            r.CalculaHash(r.Hash);
            // Only the last record is signed; the others get 64 zero bytes.
            r.Assinatura = i == quantos ? chave.Assina(r.Hash) : std::string(64, '\0');
            int c = 1;
            for (const std::int64_t v : {r.Numero, std::int64_t(r.Versao), std::int64_t(r.Tipo), r.TempoMs,
                                         std::int64_t(r.Balanca)})
                sqlite3_bind_int64(insere, c++, v);
            // Text columns are bound with SQLITE_TRANSIENT so SQLite keeps its own copy after r
            // goes out of scope.
            for (const std::string* t : {&r.Peso, &r.Resposta})
                sqlite3_bind_text(insere, c++, t->data(), int(t->size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insere, c++, r.RegraZero);
            for (const std::string* t : {&r.Leituras, &r.Impressao, &r.VersaoPrograma, &r.Quem, &r.Referencia,
                                         &r.Estabilidade, &r.Referencia /* no changes */})
                sqlite3_bind_text(insere, c++, t->data(), int(t->size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insere, c++, 0);
            sqlite3_bind_int64(insere, c++, 0);
            // Counting from c = 1, there are five integers, two texts, the zero rule, seven texts
            // and two zeros, so these four blobs fill slots 18 to 21. That matches the 21
            // placeholders.
            for (const std::string* t : {&r.HashUltimoRemovido, &r.HashAnterior, &r.Hash, &r.Assinatura})
                sqlite3_bind_blob(insere, c++, t->data(), int(t->size()), SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(insere), SQLITE_DONE);
            // Reset lets the statement run again, and every slot is bound again on the next pass.
            sqlite3_reset(insere);
            hashes.push_back(r.Hash);
        }
        sqlite3_finalize(insere);
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
        // hashes[0] belongs to record 1, and each later index to the record with the next number.
        return hashes;
    }

    // Raw SQL on the file, as someone with a SQLite tool would; the error text, or empty.
    std::string Sql(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        std::string erro;
        // sqlite3_errmsg is read from the handle even when the open fails, and the close below
        // runs in both branches.
        if (sqlite3_open_v2(Nome("pesagens.db").constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            erro = sqlite3_errmsg(db);
        } else {
            // Waits up to 10 s for another connection's lock instead of failing at once with a
            // busy error.
            sqlite3_busy_timeout(db, 10000);
            char* texto = nullptr;
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &texto) != SQLITE_OK)
                erro = texto ? texto : "error";
            sqlite3_free(texto);
        }
        sqlite3_close_v2(db);
        return erro;
    }
    // A blob literal for SQL.
    static std::string Blob(const std::string& bytes)
    {
        // Hex-encodes the bytes into an SQL blob literal: the bytes 0x01 0xab become x'01ab'.
        return "x'" + QByteArray::fromStdString(bytes).toHex().toStdString() + "'";
    }

    // A new temporary folder for each test, deleted with the fixture.
    QTemporaryDir FPasta;
};
