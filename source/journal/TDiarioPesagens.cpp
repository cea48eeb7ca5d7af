/*
 * Keeps a SQLite journal of weighings and settings events. Each record is numbered one past the
 * last, chained to the previous record's hash and signed with the station key. Prepara opens
 * lazily: it creates the key and the file when missing, insists on WAL with FULL sync, builds or
 * checks the schema and matches the stored public key to the key file. Every write goes through
 * Transacao, which takes the write lock, writes at most one record through Grava and commits only
 * when one was made; a failure rolls back and closes, so the next call reopens. Purga deletes old
 * rows and writes a record naming the last one removed.
 */
#include "journal/TDiarioPesagens.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "journal/EDiario.h"
#include "journal/TLeitorDiario.h"
#include "platform/FileIO.h"

namespace {

// The columns in the order TLeitorDiario reads them. Texts as TEXT (readable with any SQLite
// tool), bytes as BLOB; either keeps its bytes exactly.
const char* const kEsquema = R"(
CREATE TABLE registros(
  numero INTEGER PRIMARY KEY,
  versao INTEGER NOT NULL,
  tipo INTEGER NOT NULL,
  tempo INTEGER NOT NULL,
  balanca INTEGER NOT NULL,
  peso TEXT NOT NULL,
  resposta TEXT NOT NULL,
  regra_zero INTEGER NOT NULL,
  leituras TEXT NOT NULL,
  impressao BLOB NOT NULL,
  versao_programa TEXT NOT NULL,
  quem TEXT NOT NULL,
  referencia TEXT NOT NULL,
  estabilidade TEXT NOT NULL,
  mudancas BLOB NOT NULL,
  contador INTEGER NOT NULL,
  ultimo_removido INTEGER NOT NULL,
  hash_removido BLOB NOT NULL,
  hash_anterior BLOB NOT NULL,
  hash BLOB NOT NULL,
  assinatura BLOB NOT NULL);
CREATE INDEX registros_tempo ON registros(tempo);
CREATE INDEX registros_eventos ON registros(tipo, numero) WHERE tipo <> 0;
CREATE TABLE estacao(chave_publica BLOB NOT NULL);
)";

// The 21 placeholders follow the column order of kEsquema, and Grava binds them by these numbers.
const char* const kInsere =
    "INSERT INTO registros(numero, versao, tipo, tempo, balanca, peso, resposta, regra_zero, leituras, impressao,"
    " versao_programa, quem, referencia, estabilidade, mudancas, contador, ultimo_removido, hash_removido,"
    " hash_anterior, hash, assinatura) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
    " ?16, ?17, ?18, ?19, ?20, ?21)";

// Schema 2: what a record read by a telegram format adds. Version-1 records keep the defaults,
// which their encoding does not cover and nothing reads.
const char* const kColunasFormato = R"(
ALTER TABLE registros ADD COLUMN liquido INTEGER NOT NULL DEFAULT 0;
ALTER TABLE registros ADD COLUMN tara TEXT NOT NULL DEFAULT '';
ALTER TABLE registros ADD COLUMN unidade TEXT NOT NULL DEFAULT '';
ALTER TABLE registros ADD COLUMN decimais INTEGER NOT NULL DEFAULT 0;
ALTER TABLE registros ADD COLUMN estavel_balanca INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
)";

// This is kInsere plus the five schema-2 columns at ?22 to ?26; it can be prepared only once those
// columns exist.
const char* const kInsereFormato =
    "INSERT INTO registros(numero, versao, tipo, tempo, balanca, peso, resposta, regra_zero, leituras, impressao,"
    " versao_programa, quem, referencia, estabilidade, mudancas, contador, ultimo_removido, hash_removido,"
    " hash_anterior, hash, assinatura, liquido, tara, unidade, decimais, estavel_balanca) VALUES(?1, ?2, ?3, ?4,"
    " ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)";

[[noreturn]] void Falha(const QString& path, const QString& porque)
{
    throw EDiario(QStringLiteral("Journal %1: %2").arg(path, porque));
}

std::int64_t Agora() { return QDateTime::currentMSecsSinceEpoch(); }

// A failure's text, naming the file when SQLite's own message does not.
QString Motivo(const QString& caminho, std::exception_ptr erro)
{
    const QString texto = ExceptionMessage(erro);
    // Example: Abre's "Journal <path>: ..." already names the file and passes unchanged, while a
    // prepare error does not and gets the path put in front.
    return texto.contains(caminho) ? texto : QStringLiteral("%1: %2").arg(caminho, texto);
}

}  // namespace

TDiarioPesagens::TDiarioPesagens(const QString& pasta)
    : FPasta(pasta),
      FCaminho(QDir(pasta).filePath(QString::fromLatin1(kNomeArquivo))),
      FCaminhoChave(QDir(pasta).filePath(QString::fromLatin1(TChaveEstacao::kNomeArquivo)))
{
}

TDiarioPesagens::~TDiarioPesagens() = default;

void TDiarioPesagens::Fecha()
{
    // The statements go before the connection they belong to, and the key is dropped so that the
    // next Prepara loads it again.
    FUltimo.reset();
    FInsere.reset();
    FInsereFormato.reset();
    FConexao.Fecha();
    FChave.reset();
}

QString TDiarioPesagens::Impedimento() const
{
    struct stat st {};
    // A missing journal is no obstacle, since it is made on first use; lstat judges a link as a
    // link.
    if (::lstat(QFile::encodeName(FCaminho).constData(), &st) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("Journal %1: %2").arg(FCaminho, ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Journal %1: Not a regular file (%2)").arg(FCaminho, FileKind(st.st_mode));
    try {
        TChaveEstacao::Carrega(FCaminhoChave);
    } catch (const EDiario& e) {
        return e.Message();
    }
    return {};
}

bool TDiarioPesagens::Ausente() const
{
    struct stat st {};
    // Only ENOENT counts as absent; any other lstat failure makes this false.
    return ::lstat(QFile::encodeName(FCaminho).constData(), &st) != 0 && errno == ENOENT;
}

QString TDiarioPesagens::Confere(std::int64_t& ultimo)
{
    ultimo = 0;
    if (Ausente())
        return {};
    try {
        // A file that exists but has no schema yet gets one here.
        Prepara();
        std::string hash;
        Ultimo(ultimo, hash);
        return {};
    } catch (...) {
        // The connection is closed so that the next call reopens it instead of keeping a
        // half-checked one.
        Fecha();
        ultimo = 0;
        return Motivo(FCaminho, std::current_exception());
    }
}

void TDiarioPesagens::CriaArquivo()
{
    // The key first, synced, so that no crash leaves a journal without it.
    struct stat st {};
    // A key left by an earlier attempt whose journal file was never made is reused, not replaced.
    if (::lstat(QFile::encodeName(FCaminhoChave).constData(), &st) == 0)
        FChave = TChaveEstacao::Carrega(FCaminhoChave);
    else if (errno == ENOENT)
        FChave = TChaveEstacao::Cria(FCaminhoChave);
    else
        Falha(FCaminhoChave, ErrnoText(errno));

    // An empty file of our own mode: SQLite gives its -wal and -shm the same, so the umask
    // of whoever runs the server decides none of them.
    const QByteArray nome = QFile::encodeName(FCaminho);
    // O_EXCL makes this fail when another process made the file first, rather than sharing it.
    // SQLite opens the empty file as an empty database.
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        Falha(FCaminho, ErrnoText(errno));
    struct stat pasta {};
    if (::stat(QFile::encodeName(FPasta).constData(), &pasta) == 0)
        (void)!::fchown(fd, uid_t(-1), pasta.st_gid);
    bool ok = ::fchmod(fd, 0660) == 0 && ::fsync(fd) == 0;
    const int erro = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(nome.constData());
        Falha(FCaminho, ErrnoText(erro));
    }
    if (!SyncFolder(FPasta))
        Falha(FPasta, ErrnoText(errno));
}

void TDiarioPesagens::CriaEsquema()
{
    // IMMEDIATE takes the write lock before user_version is read, so two openers cannot both build
    // the schema.
    FConexao.Executa("BEGIN IMMEDIATE");
    try {
        // Another writer may have made it meanwhile.
        if (FConexao.Inteiro("PRAGMA user_version") == 0) {
            // Tables without a version mean some other database, which is refused rather than
            // extended.
            if (FConexao.Inteiro("SELECT count(*) FROM sqlite_master") != 0)
                Falha(FCaminho, QStringLiteral("holds tables but is not a weighing journal"));
            FConexao.Executa(kEsquema);
            // The station's public key is stored once here, and every later open compares it with
            // the key file.
            TComandoSqlite(FConexao, "INSERT INTO estacao(chave_publica) VALUES(?1)").Liga(1, FChave->ChavePublica()).Passo();
            // A new journal starts at version 1; the format columns are added later, when first
            // needed.
            FConexao.Executa("PRAGMA user_version = 1");
        }
        FConexao.Executa("COMMIT");
    } catch (...) {
        sqlite3_exec(FConexao.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TDiarioPesagens::Prepara()
{
    // Each caller closes on failure, because an open connection makes this return before any check
    // below.
    if (FConexao.Aberta())
        return;
    struct stat st {};
    if (::lstat(QFile::encodeName(FCaminho).constData(), &st) == 0) {
        // Only a regular file is handed to SQLite: opening a FIFO would block for ever.
        if (!S_ISREG(st.st_mode))
            Falha(FCaminho, QStringLiteral("Not a regular file (%1)").arg(FileKind(st.st_mode)));
        // For an existing journal the key must load; a key is never made to go with a journal that
        // already exists.
        FChave = TChaveEstacao::Carrega(FCaminhoChave);
    } else if (errno == ENOENT) {
        CriaArquivo();
    } else {
        Falha(FCaminho, ErrnoText(errno));
    }
    // No SQLITE_OPEN_CREATE: the file is made above, with its mode.
    FConexao.Abre(FCaminho, SQLITE_OPEN_READWRITE);
    // SQLite can open a write-protected file read-only without an error, so write access is
    // checked here.
    if (sqlite3_db_readonly(FConexao.Db(), "main") == 1)
        Falha(FCaminho, QStringLiteral("cannot be written"));
    std::string resposta;
    {
        TComandoSqlite modo(FConexao, "PRAGMA journal_mode=WAL");
        if (modo.Passo())
            modo.Bytes(0, resposta);
    }
    if (resposta != "wal")
        Falha(FCaminho, QStringLiteral("cannot use a write-ahead log"));
    // In WAL mode, FULL syncs the log at each commit, so a committed record survives a power loss.
    FConexao.Executa("PRAGMA synchronous=FULL");
    const std::int64_t versao = FConexao.Inteiro("PRAGMA user_version");
    if (versao > kVersaoEsquema)
        Falha(FCaminho, QStringLiteral("written by a newer version (schema %1)").arg(versao));
    if (versao == 0)
        CriaEsquema();
    std::string publica;
    TComandoSqlite chave(FConexao, "SELECT chave_publica FROM estacao LIMIT 1");
    if (chave.Passo())
        chave.Bytes(0, publica);
    // Another key file, or another station's journal, is refused here.
    if (publica != FChave->ChavePublica())
        Falha(FCaminho, QStringLiteral("signed with another key than %1").arg(FCaminhoChave));
    // FInsereFormato is not made here; Grava makes it on the first format record after each open.
    FUltimo = std::make_unique<TComandoSqlite>(FConexao, "SELECT numero, hash FROM registros ORDER BY numero DESC LIMIT 1");
    FInsere = std::make_unique<TComandoSqlite>(FConexao, kInsere);
}

template <class F>
TDesfechoDiario TDiarioPesagens::Transacao(F&& corpo)
{
    TDesfechoDiario desfecho;
    try {
        Prepara();
        // The write lock is taken before the body reads the last record, so no other writer can
        // take the same number in between.
        FConexao.Executa("BEGIN IMMEDIATE");
        try {
            corpo(desfecho);
            // A body that returns without a record leaves Numero at 0: nothing was written, it is
            // rolled back, and the outcome still counts as Gravado.
            if (desfecho.Registro.Numero != 0)
                FConexao.Executa("COMMIT");
            else
                FConexao.Executa("ROLLBACK");
        } catch (...) {
            sqlite3_exec(FConexao.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        desfecho.Gravado = true;
    } catch (...) {
        // The outcome is cleared so the caller never gets a half-filled record along with an
        // error.
        desfecho = {};
        desfecho.Erro = Motivo(FCaminho, std::current_exception());
        // A mended disk or key is found by the next record: open afresh.
        Fecha();
    }
    return desfecho;
}

void TDiarioPesagens::AcrescentaColunasFormato()
{
    // Another writer may have added them already.
    if (FConexao.Inteiro("PRAGMA user_version") < kEsquemaFormato)
        FConexao.Executa(kColunasFormato);
    FInsereFormato = std::make_unique<TComandoSqlite>(FConexao, kInsereFormato);
}

void TDiarioPesagens::Grava(TRegistroPesagem& registro, std::int64_t anterior, const std::string& hashAnterior)
{
    const bool formato = registro.ComFormato();
    if (formato && !FInsereFormato)
        AcrescentaColunasFormato();
    // Example: after record 41 this one is 42; on an empty journal anterior is 0 and the record is
    // 1.
    registro.Numero = anterior + 1;
    registro.HashAnterior = hashAnterior.empty() ? std::string(TRegistroPesagem::kTamanhoHash, '\0') : hashAnterior;
    if (registro.TempoMs == 0)
        registro.TempoMs = Agora();
    // Number, previous hash and time are set before this, so CalculaHash sees the values that are
    // written.
    if (!registro.CalculaHash(registro.Hash))
        throw EDiario(QStringLiteral("Cannot hash a record"));
    registro.Assinatura = FChave->Assina(registro.Hash);
    TComandoSqlite& insere = formato ? *FInsereFormato : *FInsere;
    insere.Reinicia();
    insere.Liga(1, registro.Numero)
        .Liga(2, std::int64_t(registro.Versao))
        .Liga(3, std::int64_t(registro.Tipo))
        .Liga(4, registro.TempoMs)
        .Liga(5, std::int64_t(registro.Balanca))
        .LigaTexto(6, registro.Peso)
        .LigaTexto(7, registro.Resposta)
        .Liga(8, std::int64_t(registro.RegraZero ? 1 : 0))
        .LigaTexto(9, registro.Leituras)
        .Liga(10, registro.Impressao);
    // The encoding is kept in a local that lives past Passo, because the blob is bound without a
    // copy.
    const std::string mudancas = TRegistroPesagem::CodificaMudancas(registro.Mudancas);
    insere.LigaTexto(11, registro.VersaoPrograma)
        .LigaTexto(12, registro.Quem)
        .LigaTexto(13, registro.Referencia)
        .LigaTexto(14, registro.Estabilidade)
        .Liga(15, mudancas)
        .Liga(16, registro.ContadorEventos)
        .Liga(17, registro.UltimoRemovido)
        .Liga(18, registro.HashUltimoRemovido)
        .Liga(19, registro.HashAnterior)
        .Liga(20, registro.Hash)
        .Liga(21, registro.Assinatura);
    if (formato)
        insere.Liga(22, std::int64_t(registro.Liquido ? 1 : 0))
            .LigaTexto(23, registro.Tara)
            .LigaTexto(24, registro.Unidade)
            .Liga(25, std::int64_t(registro.Decimais))
            .Liga(26, std::int64_t(registro.EstavelPelaBalanca ? 1 : 0));
    insere.Passo();
    insere.Reinicia();  // the bound buffers are the record's and go with it
}

std::int64_t TDiarioPesagens::ProximoContador()
{
    // The repeated tipo <> 0 term lets SQLite use the partial index registros_eventos, which a
    // query can use only when it repeats the index's condition. With no earlier row, Inteiro gives
    // 0 and the counter starts at 1.
    return FConexao.Inteiro("SELECT contador FROM registros WHERE tipo <> 0 AND tipo = 1 ORDER BY numero DESC LIMIT 1") + 1;
}

bool TDiarioPesagens::Ultimo(std::int64_t& numero, std::string& hash)
{
    FUltimo->Reinicia();
    // An empty journal returns false and leaves numero and hash as the caller set them.
    const bool existe = FUltimo->Passo();
    if (existe) {
        numero = FUltimo->Inteiro(0);
        FUltimo->Bytes(1, hash);
    }
    FUltimo->Reinicia();  // no statement left running at COMMIT
    return existe;
}

TDesfechoDiario TDiarioPesagens::Registra(TRegistroPesagem registro)
{
    if (registro.Tipo != TRegistroPesagem::TTipo::Pesagem && registro.Tipo != TRegistroPesagem::TTipo::Configuracao) {
        TDesfechoDiario recusa;
        recusa.Erro = QStringLiteral("Journal: only weighings and settings events are registered");
        return recusa;
    }
    if (registro.Leituras.size() > TRegistroPesagem::kMaxLeituras ||
        QString::fromStdString(registro.Referencia).size() > TRegistroPesagem::kMaxReferencia) {
        TDesfechoDiario recusa;
        recusa.Erro = QStringLiteral("Journal: the readings or the reference are too long");
        return recusa;
    }
    // Only a weighing read by a telegram format is written in the later version; everything
    // else stays in the encoding it always had.
    if (registro.Tipo != TRegistroPesagem::TTipo::Pesagem || registro.Versao < TRegistroPesagem::kVersaoFormato ||
        registro.Versao > TRegistroPesagem::kVersaoMaxima)
        registro.Versao = TRegistroPesagem::kVersaoAtual;
    // A record that does not qualify for the format version has its format fields cleared before
    // the hash is taken.
    if (!registro.ComFormato())
        registro.LimpaFormato();
    return Transacao([&](TDesfechoDiario& desfecho) {
        // The number is taken inside the transaction: a rolled-back record leaves no gap.
        std::int64_t anterior = 0;
        std::string hashAnterior;
        Ultimo(anterior, hashAnterior);
        if (registro.Tipo == TRegistroPesagem::TTipo::Configuracao) {
            // Only settings events draw a counter; weighings carry 0.
            registro.ContadorEventos = ProximoContador();
        } else {
            registro.ContadorEventos = 0;
        }
        // Weighings carry no change list, while settings events keep theirs.
        registro.Mudancas.resize(registro.Tipo == TRegistroPesagem::TTipo::Configuracao ? registro.Mudancas.size() : 0);
        registro.UltimoRemovido = 0;
        registro.HashUltimoRemovido.clear();
        Grava(registro, anterior, hashAnterior);
        desfecho.Registro = std::move(registro);
    });
}

TDesfechoDiario TDiarioPesagens::RegistraConfiguracao(int balanca,
                                                     const std::vector<std::pair<std::string, std::string>>& valores,
                                                     const std::string& impressao, const std::string& versaoPrograma,
                                                     const TOpcoesConfiguracao& opcoes)
{
    // With SoComDiario set, a missing journal stays missing and the call counts as done.
    if (opcoes.SoComDiario && Ausente()) {
        TDesfechoDiario nada;
        nada.Gravado = true;
        return nada;
    }
    return Transacao([&](TDesfechoDiario& desfecho) {
        TComandoSqlite ultimo(FConexao,
                              "SELECT impressao FROM registros WHERE balanca = ?1 AND tipo IN (0, 1) ORDER BY numero DESC LIMIT 1");
        ultimo.Liga(1, std::int64_t(balanca));
        std::string anterior;
        const bool tem = ultimo.Passo();
        if (tem)
            ultimo.Bytes(0, anterior);
        ultimo.Reinicia();
        // Nothing is written when the scale has no record and Primeira is not set, or when its
        // latest tipo 0 or 1 record holds this same print.
        if ((!tem && !opcoes.Primeira) || (tem && anterior == impressao))
            return;
        // Each value as the scale's settings events last recorded it.
        std::map<std::string, std::string> conhecidos(opcoes.Padroes.begin(), opcoes.Padroes.end());
        // Every tipo 1 record of the scale is replayed in number order over the defaults, so each
        // key ends at its latest recorded value; change lists that fail to decode are skipped.
        TComandoSqlite eventos(FConexao, "SELECT mudancas FROM registros WHERE tipo = 1 AND balanca = ?1 ORDER BY numero");
        eventos.Liga(1, std::int64_t(balanca));
        std::string bytes;
        std::vector<TRegistroPesagem::TMudanca> mudancas;
        while (eventos.Passo()) {
            eventos.Bytes(0, bytes);
            if (TRegistroPesagem::DecodificaMudancas(bytes, mudancas))
                for (const auto& m : mudancas)
                    conhecidos[m.Chave] = m.Novo;
        }
        TRegistroPesagem registro;
        registro.Tipo = TRegistroPesagem::TTipo::Configuracao;
        registro.Balanca = balanca;
        registro.Impressao = impressao;
        registro.VersaoPrograma = versaoPrograma;
        registro.Estabilidade.clear();
        for (const auto& [chave, valor] : valores) {
            const auto it = conhecidos.find(chave);
            const std::string antigo = it == conhecidos.end() ? std::string() : it->second;
            // Example: with BaudRate known as "9600" and given as "19200", a change from 9600 to
            // 19200 is recorded. A key never seen before counts as a change from the empty string.
            if (it == conhecidos.end() || antigo != valor)
                registro.Mudancas.push_back({chave, antigo, valor});
        }
        // A value no longer among them (a format taken away) is recorded as emptied.
        for (const auto& conhecido : conhecidos) {
            const std::string& chave = conhecido.first;
            const bool presente = std::any_of(valores.begin(), valores.end(), [&](const auto& v) { return v.first == chave; });
            if (!presente && !conhecido.second.empty())
                registro.Mudancas.push_back({chave, conhecido.second, {}});
        }
        // The event is written even with an empty change list, since reaching this point means the
        // print differs or this is the scale's first record.
        std::int64_t numero = 0;
        std::string hashAnterior;
        Ultimo(numero, hashAnterior);
        registro.ContadorEventos = ProximoContador();
        Grava(registro, numero, hashAnterior);
        desfecho.Registro = std::move(registro);
    });
}

TDesfechoDiario TDiarioPesagens::Purga(int dias, std::int64_t agoraMs, const std::string& versaoPrograma)
{
    dias = RetencaoEfetiva(dias);
    if (dias == 0 || Ausente()) {
        TDesfechoDiario nada;
        nada.Gravado = true;
        return nada;  // nothing kept for ever is removed, and no journal is made for a purge
    }
    return Transacao([&](TDesfechoDiario& desfecho) {
        // Example: 30 days gives agoraMs minus 2,592,000,000, and any record with tempo at or
        // after that is young.
        const std::int64_t limite = agoraMs - std::int64_t(dias) * 86400000;
        std::int64_t anterior = 0;
        std::string hashAnterior;
        if (!Ultimo(anterior, hashAnterior))
            return;
        // Only the run of records before the first young one: a clock set back never makes a
        // young weighing go with the old ones.
        TComandoSqlite jovem(FConexao, "SELECT min(numero) FROM registros WHERE tempo >= ?1");
        jovem.Liga(1, limite);
        std::int64_t ate = anterior;
        // With no young record, min() is NULL and every record up to the last one is old.
        if (jovem.Passo() && sqlite3_column_type(jovem.Stmt(), 0) != SQLITE_NULL)
            ate = jovem.Inteiro(0) - 1;
        jovem.Reinicia();
        TComandoSqlite removido(FConexao,
                                "SELECT numero, hash FROM registros WHERE tipo = 0 AND numero <= ?1 ORDER BY numero DESC LIMIT 1");
        removido.Liga(1, ate);
        if (!removido.Passo())
            return;
        TRegistroPesagem purga;
        purga.Tipo = TRegistroPesagem::TTipo::Purga;
        // The gap in the chain is bridged by naming the highest removed number and its hash.
        purga.UltimoRemovido = removido.Inteiro(0);
        removido.Bytes(1, purga.HashUltimoRemovido);
        removido.Reinicia();
        purga.TempoMs = agoraMs;
        purga.VersaoPrograma = versaoPrograma;
        purga.Estabilidade.clear();
        TComandoSqlite remove(FConexao, "DELETE FROM registros WHERE tipo = 0 AND numero <= ?1");
        remove.Liga(1, purga.UltimoRemovido);
        remove.Passo();
        // The purge record is chained to the last record read before the delete, which may itself
        // be among the removed. Example: with records 1 to 10, the first young one at 7, record 6
        // of another tipo and 5 of tipo 0, rows of tipo 0 up to 5 go and the purge record is
        // number 11.
        Grava(purga, anterior, hashAnterior);
        desfecho.Registro = std::move(purga);
    });
}
