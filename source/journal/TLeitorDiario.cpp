#include "journal/TLeitorDiario.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>

#include "journal/EDiario.h"
#include "journal/TDiarioPesagens.h"
#include "platform/FileIO.h"

const char* const TLeitorDiario::kColunas =
    "numero, versao, tipo, tempo, balanca, peso, resposta, regra_zero, leituras, impressao, versao_programa, quem,"
    " referencia, estabilidade, mudancas, contador, ultimo_removido, hash_removido, hash_anterior, hash, assinatura";

std::string TLeitorDiario::Sql(const char* resto)
{
    // Asked again until the columns are there: the writer adds them with its first record of
    // the later version, also while this reader is open.
    if (!FColunasFormato)
        FColunasFormato = FConexao.Inteiro("PRAGMA user_version") >= TDiarioPesagens::kEsquemaFormato;
    return std::string("SELECT ") + kColunas +
           (FColunasFormato ? ", liquido, tara, unidade, decimais, estavel_balanca" : ", 0, '', '', 0, 0") +
           " FROM registros " + resto;
}

bool TLeitorDiario::Existe(const QString& pasta)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(QDir(pasta).filePath(QString::fromLatin1(TDiarioPesagens::kNomeArquivo))).constData(),
                   &st) == 0;
}

TLeitorDiario::TLeitorDiario(const QString& pasta)
{
    const QString caminho = QDir(pasta).filePath(QString::fromLatin1(TDiarioPesagens::kNomeArquivo));
    struct stat st {};
    if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0)
        throw EDiario(QStringLiteral("Journal %1: %2").arg(caminho, ErrnoText(errno)));
    // A read-only open of a FIFO blocks for ever: only a regular file is handed to SQLite.
    if (!S_ISREG(st.st_mode))
        throw EDiario(QStringLiteral("Journal %1: Not a regular file (%2)").arg(caminho, FileKind(st.st_mode)));
    auto confere = [this, &caminho] {
        const std::int64_t versao = FConexao.Inteiro("PRAGMA user_version");
        if (versao == 0)
            throw EDiario(QStringLiteral("Journal %1: not a weighing journal").arg(caminho));
        if (versao > TDiarioPesagens::kVersaoEsquema)
            throw EDiario(QStringLiteral("Journal %1: written by a newer version (schema %2)").arg(caminho).arg(versao));
        FConexao.Inteiro("SELECT count(*) FROM estacao");
        // Pages read through a mapping instead of a read call each: a walk of a million
        // records spends much of its time there otherwise.
        FConexao.Executa("PRAGMA mmap_size=268435456");
    };
    FConexao.Abre(caminho, SQLITE_OPEN_READONLY);
    try {
        confere();
    } catch (const EDiario&) {
        // Without a -wal, a read-only open needs to make one, which a folder it cannot write
        // refuses. Nothing can be writing there, so the file is read as unchanging.
        if ((sqlite3_extended_errcode(FConexao.Db()) & 0xff) != SQLITE_CANTOPEN &&
            (sqlite3_extended_errcode(FConexao.Db()) & 0xff) != SQLITE_READONLY)
            throw;
        const QString uri = QStringLiteral("file:%1?immutable=1")
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(QDir(caminho).absolutePath(), "/")));
        FConexao.Abre(uri, SQLITE_OPEN_READONLY, true);
        FImutavel = true;
        confere();
    }
}

void TLeitorDiario::LeLinha(const TComandoSqlite& linha, TRegistroPesagem& r)
{
    r.Numero = linha.Inteiro(0);
    r.Versao = int(linha.Inteiro(1));
    r.Tipo = TRegistroPesagem::TTipo(linha.Inteiro(2));
    r.TempoMs = linha.Inteiro(3);
    r.Balanca = int(linha.Inteiro(4));
    linha.Bytes(5, r.Peso);
    linha.Bytes(6, r.Resposta);
    r.RegraZero = linha.Inteiro(7) != 0;
    linha.Bytes(8, r.Leituras);
    linha.Bytes(9, r.Impressao);
    linha.Bytes(10, r.VersaoPrograma);
    linha.Bytes(11, r.Quem);
    linha.Bytes(12, r.Referencia);
    linha.Bytes(13, r.Estabilidade);
    // Rare (settings events only): an empty blob is the common case and costs nothing.
    if (sqlite3_column_bytes(linha.Stmt(), 14) == 0) {
        r.Mudancas.clear();
    } else {
        std::string mudancas;
        linha.Bytes(14, mudancas);
        // Undecodable bytes are kept as one change, so the hash says the record was altered.
        if (!TRegistroPesagem::DecodificaMudancas(mudancas, r.Mudancas))
            r.Mudancas = {{"?", mudancas, {}}};
    }
    r.ContadorEventos = linha.Inteiro(15);
    r.UltimoRemovido = linha.Inteiro(16);
    linha.Bytes(17, r.HashUltimoRemovido);
    linha.Bytes(18, r.HashAnterior);
    linha.Bytes(19, r.Hash);
    linha.Bytes(20, r.Assinatura);
    if (r.ComFormato()) {
        r.Liquido = linha.Inteiro(21) != 0;
        linha.Bytes(22, r.Tara);
        linha.Bytes(23, r.Unidade);
        r.Decimais = int(linha.Inteiro(24));
        r.EstavelPelaBalanca = linha.Inteiro(25) != 0;
    } else {
        r.LimpaFormato();
    }
}

void TLeitorDiario::FixaInstantaneo()
{
    FConexao.Executa("BEGIN");
    FConexao.Inteiro("SELECT count(*) FROM estacao");  // the snapshot starts at the first read
}

std::optional<TRegistroPesagem> TLeitorDiario::Registro(std::int64_t numero)
{
    TComandoSqlite comando(FConexao, Sql("WHERE numero = ?1").c_str());
    comando.Liga(1, numero);
    if (!comando.Passo())
        return std::nullopt;
    TRegistroPesagem r;
    LeLinha(comando, r);
    return r;
}

std::vector<TRegistroPesagem> TLeitorDiario::Pagina(std::int64_t depois, int limite)
{
    limite = std::clamp(limite, 1, kPaginaMaxima);
    TComandoSqlite comando(FConexao, Sql("WHERE numero > ?1 ORDER BY numero LIMIT ?2").c_str());
    comando.Liga(1, depois).Liga(2, std::int64_t(limite));
    std::vector<TRegistroPesagem> registros;
    registros.reserve(std::size_t(limite));
    while (comando.Passo()) {
        registros.emplace_back();
        LeLinha(comando, registros.back());
    }
    return registros;
}

void TLeitorDiario::Entre(std::int64_t deMs, std::int64_t ateMs, const std::function<bool(const TRegistroPesagem&)>& linha)
{
    // The time index gives this order without sorting the range first.
    TComandoSqlite comando(FConexao, Sql("WHERE tempo >= ?1 AND tempo < ?2 ORDER BY tempo, numero").c_str());
    comando.Liga(1, deMs).Liga(2, ateMs);
    TRegistroPesagem r;
    while (comando.Passo()) {
        LeLinha(comando, r);
        if (!linha(r))
            return;
    }
}

std::vector<TRegistroPesagem> TLeitorDiario::Ultimos(int quantos)
{
    TComandoSqlite comando(FConexao, Sql("ORDER BY numero DESC LIMIT ?1").c_str());
    comando.Liga(1, std::int64_t(std::max(quantos, 0)));
    std::vector<TRegistroPesagem> registros;
    while (comando.Passo()) {
        registros.emplace_back();
        LeLinha(comando, registros.back());
    }
    return registros;
}

void TLeitorDiario::Percorre(const std::function<bool(const TRegistroPesagem&)>& linha)
{
    TComandoSqlite comando(FConexao, Sql("ORDER BY numero").c_str());
    TRegistroPesagem r;
    while (comando.Passo()) {
        LeLinha(comando, r);
        if (!linha(r))
            return;
    }
}

void TLeitorDiario::Eventos(const std::function<bool(const TRegistroPesagem&)>& linha)
{
    TComandoSqlite comando(FConexao, Sql("WHERE tipo <> 0 ORDER BY numero").c_str());
    TRegistroPesagem r;
    while (comando.Passo()) {
        LeLinha(comando, r);
        if (!linha(r))
            return;
    }
}

std::int64_t TLeitorDiario::NumeroDoHash(const std::string& hash)
{
    TComandoSqlite comando(FConexao, "SELECT numero FROM registros WHERE hash = ?1 LIMIT 1");
    comando.Liga(1, hash);
    return comando.Passo() ? comando.Inteiro(0) : 0;
}

std::int64_t TLeitorDiario::UltimoNumero() { return FConexao.Inteiro("SELECT max(numero) FROM registros"); }

std::int64_t TLeitorDiario::Quantidade() { return FConexao.Inteiro("SELECT count(*) FROM registros"); }

std::string TLeitorDiario::ChavePublica()
{
    TComandoSqlite comando(FConexao, "SELECT chave_publica FROM estacao LIMIT 1");
    std::string publica;
    if (comando.Passo())
        comando.Bytes(0, publica);
    return publica;
}
