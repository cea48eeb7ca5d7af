// Figures of the weighing journal, in one run on the disk of the folder it is started in:
//   - a bare SQLite insert + commit (same pragmas, same columns) beside a journal commit (the
//     number, the hash and the signature included), alternating, p50/p99 and their ratio
//   - with a large journal (built fast, in one transaction, every record hashed and signed):
//     one record by number p50/p99, a page of 1,000 p50/p99, the verification's records/s,
//     and bytes on disk per record
//
//   journal_figures [--commits 300] [--records 1000000] [--folder DIR] [--keep 1]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "journal/TChaveEstacao.h"
#include "journal/TDiarioPesagens.h"
#include "journal/TLeitorDiario.h"
#include "journal/TRegistroPesagem.h"
#include "journal/TVerificacaoDiario.h"
#include "Percentil.h"

namespace {

using Relogio = std::chrono::steady_clock;

TRegistroPesagem Pesagem(int i)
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

void Sai(const char* onde, sqlite3* db)
{
    std::fprintf(stderr, "%s: %s\n", onde, db ? sqlite3_errmsg(db) : "?");
    std::exit(1);
}

void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Sai(sql, db);
}

// The same columns as the journal, each bound as the journal binds it.
const char* const kInsere =
    "INSERT INTO registros(numero, versao, tipo, tempo, balanca, peso, resposta, regra_zero, leituras, impressao,"
    " versao_programa, quem, referencia, estabilidade, mudancas, contador, ultimo_removido, hash_removido,"
    " hash_anterior, hash, assinatura) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
    " ?16, ?17, ?18, ?19, ?20, ?21)";

void Liga(sqlite3_stmt* s, const TRegistroPesagem& r)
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

sqlite3* Abre(const QString& caminho, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(caminho).constData(), &db, flags, nullptr) != SQLITE_OK)
        Sai("open", db);
    sqlite3_busy_timeout(db, 10000);
    return db;
}

void Commits(const QString& pasta, int commits)
{
    // The bare side: a copy of the journal's table in a file of its own, the same pragmas.
    const QString pastaBruta = QDir(pasta).filePath("bruto");
    const QString pastaDiario = QDir(pasta).filePath("diario");
    QDir().mkpath(pastaBruta);
    QDir().mkpath(pastaDiario);
    TDiarioPesagens diario(pastaDiario);
    if (!diario.Registra(Pesagem(0)).Gravado)
        Sai("first record", nullptr);
    sqlite3* modelo = Abre(diario.Caminho(), SQLITE_OPEN_READONLY);
    sqlite3_stmt* esquema = nullptr;
    sqlite3_prepare_v2(modelo, "SELECT sql FROM sqlite_master WHERE name = 'registros'", -1, &esquema, nullptr);
    sqlite3_step(esquema);
    const std::string tabela = reinterpret_cast<const char*>(sqlite3_column_text(esquema, 0));
    sqlite3_finalize(esquema);
    sqlite3_close(modelo);

    sqlite3* bruto = Abre(QDir(pastaBruta).filePath("bruto.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Exec(bruto, "PRAGMA journal_mode=WAL");
    Exec(bruto, "PRAGMA synchronous=FULL");
    Exec(bruto, tabela.c_str());
    Exec(bruto, "CREATE INDEX registros_tempo ON registros(tempo)");
    sqlite3_stmt* insere = nullptr;
    if (sqlite3_prepare_v2(bruto, kInsere, -1, &insere, nullptr) != SQLITE_OK)
        Sai("prepare", bruto);
    TRegistroPesagem modeloBruto = Pesagem(1);
    modeloBruto.HashAnterior = std::string(32, '\1');
    modeloBruto.Hash = std::string(32, '\2');
    modeloBruto.Assinatura = std::string(64, '\3');

    std::vector<double> tBruto, tDiario;
    for (int i = 1; i <= commits; ++i) {
        // Alternating, so that both sides meet the same moments of a shared machine.
        auto inicio = Relogio::now();
        Exec(bruto, "BEGIN IMMEDIATE");
        modeloBruto.Numero = i;
        modeloBruto.TempoMs = QDateTime::currentMSecsSinceEpoch();
        Liga(insere, modeloBruto);
        if (sqlite3_step(insere) != SQLITE_DONE)
            Sai("insert", bruto);
        sqlite3_reset(insere);
        Exec(bruto, "COMMIT");
        tBruto.push_back(Ms(Relogio::now() - inicio));

        inicio = Relogio::now();
        const TDesfechoDiario d = diario.Registra(Pesagem(i));
        tDiario.push_back(Ms(Relogio::now() - inicio));
        if (!d.Gravado) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(d.Erro));
            std::exit(1);
        }
    }
    sqlite3_finalize(insere);
    sqlite3_close(bruto);
    const double b50 = Percentil(tBruto, 0.5), b99 = Percentil(tBruto, 0.99);
    const double d50 = Percentil(tDiario, 0.5), d99 = Percentil(tDiario, 0.99);
    std::printf("commit (%d each, alternating)       p50 ms    p99 ms\n", commits);
    std::printf("  bare SQLite insert + commit     %8.3f  %8.3f\n", b50, b99);
    std::printf("  journal commit (hash + sign)    %8.3f  %8.3f\n", d50, d99);
    std::printf("  ratio journal / bare            %8.2f  %8.2f   (goal p99 <= 2)\n", d50 / b50, d99 / b99);
}

void Grande(const QString& pasta, int quantos)
{
    const QString pastaDiario = QDir(pasta).filePath("grande");
    QDir().mkpath(pastaDiario);
    {
        TDiarioPesagens diario(pastaDiario);
        if (!diario.Registra(Pesagem(0)).Gravado)
            Sai("first record", nullptr);
    }
    const TChaveEstacao chave = TChaveEstacao::Carrega(QDir(pastaDiario).filePath("pesagens.key"));
    QElapsedTimer construcao;
    construcao.start();
    {
        sqlite3* db = Abre(QDir(pastaDiario).filePath("pesagens.db"), SQLITE_OPEN_READWRITE);
        sqlite3_stmt* ultimo = nullptr;
        sqlite3_prepare_v2(db, "SELECT hash, tempo FROM registros WHERE numero = 1", -1, &ultimo, nullptr);
        sqlite3_step(ultimo);
        std::string hash(static_cast<const char*>(sqlite3_column_blob(ultimo, 0)), 32);
        std::int64_t tempo = sqlite3_column_int64(ultimo, 1);
        sqlite3_finalize(ultimo);
        Exec(db, "BEGIN IMMEDIATE");
        sqlite3_stmt* insere = nullptr;
        if (sqlite3_prepare_v2(db, kInsere, -1, &insere, nullptr) != SQLITE_OK)
            Sai("prepare", db);
        for (int i = 2; i <= quantos; ++i) {
            TRegistroPesagem r = Pesagem(i);
            r.Numero = i;
            r.TempoMs = tempo += 1000;
            r.HashAnterior = hash;
            r.CalculaHash(r.Hash);
            r.Assinatura = chave.Assina(r.Hash);
            Liga(insere, r);
            if (sqlite3_step(insere) != SQLITE_DONE)
                Sai("insert", db);
            sqlite3_reset(insere);
            hash = r.Hash;
        }
        sqlite3_finalize(insere);
        Exec(db, "COMMIT");
        sqlite3_close(db);  // the last connection: the log goes into the file
    }
    std::printf("\njournal of %d records (built, every record signed, in %.1f s)\n", quantos,
                double(construcao.elapsed()) / 1000);

    TLeitorDiario leitor(pastaDiario);
    std::mt19937_64 aleatorio(42);
    std::uniform_int_distribution<std::int64_t> numero(1, quantos);
    std::vector<double> tRegistro, tPagina;
    for (int i = 0; i < 10000; ++i) {
        const auto inicio = Relogio::now();
        const std::optional<TRegistroPesagem> r = leitor.Registro(numero(aleatorio));
        tRegistro.push_back(Ms(Relogio::now() - inicio));
        if (!r)
            Sai("record", nullptr);
    }
    std::uniform_int_distribution<std::int64_t> depois(0, std::max(0, quantos - 1000));
    for (int i = 0; i < 200; ++i) {
        const auto inicio = Relogio::now();
        const std::vector<TRegistroPesagem> pagina = leitor.Pagina(depois(aleatorio), 1000);
        tPagina.push_back(Ms(Relogio::now() - inicio));
    }
    std::printf("                                     p50 ms    p99 ms\n");
    std::printf("  one record by number            %8.3f  %8.3f   (goal p99 <= 2)\n", Percentil(tRegistro, 0.5),
                Percentil(tRegistro, 0.99));
    std::printf("  a page of 1,000                 %8.3f  %8.3f   (goal <= 50)\n", Percentil(tPagina, 0.5),
                Percentil(tPagina, 0.99));

    QElapsedTimer verificacao;
    verificacao.start();
    const TResultadoVerificacao v = TVerificacaoDiario(pastaDiario).Verifica();
    const double segundos = double(verificacao.nsecsElapsed()) / 1e9;
    if (v.CodigoSaida() != 0)
        std::printf("  verification FAILED: %s %s\n", qPrintable(v.TextoFalha()), qPrintable(v.Erro));
    std::printf("  verification                    %8.0f records/s (%lld records in %.2f s; goal >= 300,000)\n",
                double(v.Registros) / segundos, static_cast<long long>(v.Registros), segundos);

    qint64 bytes = 0;
    for (const char* sufixo : {"", "-wal", "-shm"})
        bytes += QFileInfo(QDir(pastaDiario).filePath(QStringLiteral("pesagens.db") + sufixo)).size();
    std::printf("  bytes on disk per record        %8.1f   (goal <= 600)\n", double(bytes) / quantos);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int commits = 300;
    int registros = 1000000;
    QString pasta;
    bool guarda = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--commits"))
            commits = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--records"))
            registros = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--folder"))
            pasta = QString::fromLocal8Bit(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            guarda = std::atoi(argv[i + 1]) != 0;
    }
    // In the current folder by default: the disk the program folder is on, not a memory one.
    QTemporaryDir temporaria(QDir(pasta.isEmpty() ? QDir::currentPath() : pasta).filePath("journal_figures-XXXXXX"));
    if (!temporaria.isValid()) {
        std::fprintf(stderr, "cannot make a folder: %s\n", qPrintable(temporaria.errorString()));
        return 1;
    }
    temporaria.setAutoRemove(!guarda);
    std::printf("folder %s, SQLite %s\n\n", qPrintable(temporaria.path()), sqlite3_libversion());
    Commits(temporaria.path(), commits);
    Grande(temporaria.path(), std::max(registros, 2));
    return 0;
}
