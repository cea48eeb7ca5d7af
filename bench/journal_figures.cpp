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
#include "CommitBruto.h"

namespace {

using namespace figuras_diario;

void Commits(const QString& pasta, int commits)
{
    // The bare side: a copy of the journal's table in a file of its own, the same pragmas.
    const QString pastaDiario = QDir(pasta).filePath("diario");
    QDir().mkpath(pastaDiario);
    TCommitBruto bruto(QDir(pasta).filePath("bruto"));
    TDiarioPesagens diario(pastaDiario);
    if (!diario.Registra(Pesagem(0)).Gravado)
        Sai("first record", nullptr);

    std::vector<double> tBruto, tDiario;
    for (int i = 1; i <= commits; ++i) {
        // Alternating, so that both sides meet the same moments of a shared machine.
        tBruto.push_back(bruto.Um());
        const auto inicio = Relogio::now();
        const TDesfechoDiario d = diario.Registra(Pesagem(i));
        tDiario.push_back(Ms(Relogio::now() - inicio));
        if (!d.Gravado) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(d.Erro));
            std::exit(1);
        }
    }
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
