#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "journal/TChaveEstacao.h"
#include "journal/TConexaoSqlite.h"
#include "journal/TRegistroPesagem.h"

// What a commit or a purge came to. Every failure (SQLite's, the key's, the file's) is one
// failed outcome with its reason, never a success.
struct TDesfechoDiario {
    bool Gravado = false;
    QString Erro;
    // The committed record, with its number, hash and signature. For a purge with nothing to
    // remove: Gravado true and Numero 0.
    TRegistroPesagem Registro;
    // Records committed before it in the same step (a settings event a weighing needed).
    std::vector<TRegistroPesagem> Anteriores;
};

// The journal's writing side: the one writer connection to pesagens.db, owned by one thread
// (the journal's). The file and its key are made at the first record; a folder that never
// registers anything gets no new file.
class TDiarioPesagens {
public:
    static constexpr const char* kNomeArquivo = "pesagens.db";
    // PRAGMA user_version. 2 adds the columns of records read by a telegram format; a journal
    // gets them with its first such record, so one that never has one stays as it was.
    static constexpr int kVersaoEsquema = 2;
    static constexpr int kEsquemaFormato = 2;
    static constexpr int kRetencaoMinimaDias = 90;

    explicit TDiarioPesagens(const QString& pasta);
    ~TDiarioPesagens();

    // Gives the record the next number, the previous record's hash, its own hash and the
    // station's signature, and commits it (one BEGIN IMMEDIATE transaction). The caller fills
    // everything else; a zero time is taken from the clock here.
    TDesfechoDiario Registra(TRegistroPesagem registro);
    // A settings event for scale `balanca` (0: the station's own settings) when its latest
    // record's fingerprint differs from `impressao`: the values that differ from those the
    // scale's settings events last recorded (`padroes` where none did), old and new, and those
    // recorded with a value that `valores` no longer holds, as emptied. A scale
    // without any record gets one only when `primeira` (say, its first weighing follows, so the
    // journal tells what it was made with). `soComDiario`: never make the journal for it.
    // Numero 0: nothing to record.
    struct TOpcoesConfiguracao {
        bool Primeira = false;
        bool SoComDiario = false;
        std::vector<std::pair<std::string, std::string>> Padroes;
    };
    TDesfechoDiario RegistraConfiguracao(int balanca, const std::vector<std::pair<std::string, std::string>>& valores,
                                         const std::string& impressao, const std::string& versaoPrograma,
                                         const TOpcoesConfiguracao& opcoes);
    // Removes weighings older than `dias` days (below kRetencaoMinimaDias counts as that; 0
    // keeps everything) and appends a purge record naming the last one removed. Settings and
    // purge records stay.
    TDesfechoDiario Purga(int dias, std::int64_t agoraMs, const std::string& versaoPrograma = {});

    // Why registrations would fail now (a journal without its key, a journal that is not a
    // regular file, a key that cannot be read), or empty. For the status line at start; it
    // writes nothing.
    QString Impedimento() const;
    // Why an existing journal cannot take records now (its file, its key, its contents), or
    // empty; no journal is fine and none is made. `ultimo`: the newest record's number, 0 for
    // none or when it cannot be read.
    QString Confere(std::int64_t& ultimo);
    // Closes the connection; the next record opens it again.
    void Fecha();

    const QString& Caminho() const { return FCaminho; }
    const QString& CaminhoChave() const { return FCaminhoChave; }

    // Days a retention setting amounts to: 0 (keep everything) or at least the minimum.
    static int RetencaoEfetiva(int dias) { return dias <= 0 ? 0 : std::max(dias, kRetencaoMinimaDias); }

private:
    void Prepara();
    void CriaArquivo();
    void CriaEsquema();
    template <class F>
    TDesfechoDiario Transacao(F&& corpo);
    // Nothing by the journal's name in the folder (another failure to look counts as there).
    bool Ausente() const;
    // The next settings event's counter, inside a transaction.
    std::int64_t ProximoContador();
    // The last record's number and hash; false for an empty journal.
    bool Ultimo(std::int64_t& numero, std::string& hash);
    void Grava(TRegistroPesagem& registro, std::int64_t anterior, const std::string& hashAnterior);
    // The columns of schema 2, inside the record's transaction (a rollback takes them back).
    void AcrescentaColunasFormato();

    QString FPasta;
    QString FCaminho;
    QString FCaminhoChave;
    TConexaoSqlite FConexao;
    // Prepared once per connection: a commit's own cost beside the disk's stays small.
    std::unique_ptr<TComandoSqlite> FUltimo;
    std::unique_ptr<TComandoSqlite> FInsere;
    std::unique_ptr<TComandoSqlite> FInsereFormato;  // prepared once the schema has its columns
    std::optional<TChaveEstacao> FChave;
};
