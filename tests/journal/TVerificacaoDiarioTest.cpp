#include <QStringList>
#include <chrono>
#include <optional>

#include "journal/DiarioFixture.h"
#include "journal/TLeitorDiario.h"
#include "journal/TVerificacaoDiario.h"
#include "support/ArquivoIlegivel.h"

using TVerificacaoDiarioTest = DiarioFixture;

// An intact journal: its figures, its events and its head, in the lines and in the result; a
// head kept outside is proven.
TEST_F(TVerificacaoDiarioTest, IntactJournalGivesItsFiguresAndHead)
{
    const std::vector<TRegistroPesagem> feitos =
        Registra({Pesagem("1", 1700000000000), Configuracao(1700000001000), Pesagem("2", 1700000002000)});
    QStringList linhas;
    TVerificacaoDiario verificacao(Pasta());
    verificacao.DefineLinha([&](const QString& l) { linhas << l; });
    const TResultadoVerificacao v = verificacao.Verifica(std::make_pair(std::int64_t(3), feitos[2].Hash));
    EXPECT_EQ(v.CodigoSaida(), 0) << v.TextoFalha().toStdString();
    EXPECT_EQ(v.Registros, 3);
    EXPECT_EQ(v.PrimeiroNumero, 1);
    EXPECT_EQ(v.UltimoNumero, 3);
    EXPECT_EQ(v.PrimeiroTempoMs, 1700000000000);
    EXPECT_EQ(v.UltimoTempoMs, 1700000002000);
    EXPECT_TRUE(v.ChaveDoArquivo);
    ASSERT_EQ(v.Eventos.size(), 1u);
    EXPECT_EQ(v.Eventos[0].Mudancas, Configuracao().Mudancas);
    const QString cabeca = QStringLiteral("head 3 ") + feitos[2].HashHex();
    EXPECT_EQ(v.TextoCabeca(), cabeca);
    EXPECT_EQ(linhas.last(), cabeca);
    EXPECT_TRUE(linhas.join('\n').contains(
        QStringLiteral("settings event 1 record 2 2023-11-14T22:13:21.000Z scale 1: Posicao_BL1 '1' -> '3', "
                       "RetencaoPesagens '' -> '365'")))
        << linhas.join('\n').toStdString();

    std::int64_t numero = 0;
    std::string hash;
    ASSERT_TRUE(TVerificacaoDiario::LeCabeca(QStringLiteral("3:") + feitos[2].HashHex(), numero, hash));
    EXPECT_EQ(numero, 3);
    EXPECT_EQ(hash, feitos[2].Hash);
    EXPECT_FALSE(TVerificacaoDiario::LeCabeca(QStringLiteral("3:abc"), numero, hash));
}

// What someone with a SQLite tool but without the key can do to the file, and what the
// verification names.
struct TAdulteracao {
    const char* Nome;
    // SQL for the file; {h2} stands for record 2's signature, {r3} for record 3 changed and
    // hashed again.
    std::string Sql;
    bool ComCabeca;  // verified against the head kept outside (record 5 and its hash)
    const char* Esperado;
};

void PrintTo(const TAdulteracao& caso, std::ostream* os) { *os << caso.Nome; }

class TAdulteracaoTest : public DiarioFixture, public ::testing::WithParamInterface<TAdulteracao> {};

TEST_P(TAdulteracaoTest, VerificationNamesTheFirstBadRecord)
{
    const std::vector<TRegistroPesagem> feitos = RegistraPesagens(5);
    std::string sql = GetParam().Sql;
    auto troca = [&](const std::string& de, const std::string& para) {
        const std::size_t pos = sql.find(de);
        if (pos != std::string::npos)
            sql.replace(pos, de.size(), para);
    };
    troca("{h2}", Blob(feitos[1].Assinatura));
    TRegistroPesagem mudado = feitos[2];
    mudado.Peso = "9999";
    mudado.CalculaHash(mudado.Hash);
    troca("{r3}", Blob(mudado.Hash));
    ASSERT_EQ(Sql(sql), "");

    std::optional<std::pair<std::int64_t, std::string>> cabeca;
    if (GetParam().ComCabeca)
        cabeca = std::make_pair(std::int64_t(5), feitos[4].Hash);
    const TResultadoVerificacao v = TVerificacaoDiario(Pasta()).Verifica(cabeca);
    EXPECT_EQ(v.TextoFalha(), QString::fromLatin1(GetParam().Esperado));
    EXPECT_EQ(v.CodigoSaida(), GetParam().Esperado[0] ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TAdulteracaoTest,
    ::testing::Values(
        TAdulteracao{"WeightChanged", "UPDATE registros SET peso = '9999' WHERE numero = 3", false, "record 3 changed"},
        TAdulteracao{"WeightChangedAndHashedAgain", "UPDATE registros SET peso = '9999', hash = {r3} WHERE numero = 3",
                     false, "record 3 changed"},
        TAdulteracao{"RowDeleted", "DELETE FROM registros WHERE numero = 3", false, "record 3 missing"},
        TAdulteracao{"FirstRowDeleted", "DELETE FROM registros WHERE numero = 1", false, "record 1 missing"},
        TAdulteracao{"TwoRowsSwapped",
                     "UPDATE registros SET numero = -numero WHERE numero IN (3, 4);"
                     "UPDATE registros SET numero = CASE numero WHEN -3 THEN 4 ELSE 3 END WHERE numero < 0",
                     false, "record 3 reordered"},
        TAdulteracao{"LastRowRemovedUnseenWithoutTheHead", "DELETE FROM registros WHERE numero = 5", false, ""},
        TAdulteracao{"LastRowRemovedCaughtWithTheHead", "DELETE FROM registros WHERE numero = 5", true,
                     "record 5 missing"},
        TAdulteracao{"HeadsSignatureReplaced", "UPDATE registros SET assinatura = {h2} WHERE numero = 5", false,
                     "record 5 bad signature"},
        TAdulteracao{"PublicKeyReplacedIsNoHelp", "UPDATE estacao SET chave_publica = zeroblob(32)", false, ""}),
    [](const auto& info) { return std::string(info.param.Nome); });

// A long journal is hashed in batches on a second thread: a change is found wherever it is,
// in the first batch, one hashed beside the reading, or the last, partial one.
TEST_F(TVerificacaoDiarioTest, ChangesAreFoundInEveryBatch)
{
    const std::vector<std::string> hashes = RegistraEmMassa(2600);
    const TResultadoVerificacao intacto = TVerificacaoDiario(Pasta()).Verifica();
    EXPECT_EQ(intacto.CodigoSaida(), 0) << intacto.TextoFalha().toStdString();
    EXPECT_EQ(intacto.Registros, 2600);
    EXPECT_EQ(intacto.HashCabeca, hashes.back());
    for (const int numero : {2500, 1500, 700}) {
        ASSERT_EQ(Sql("UPDATE registros SET peso = '1' WHERE numero = " + std::to_string(numero)), "");
        EXPECT_EQ(TVerificacaoDiario(Pasta()).Verifica().TextoFalha(), QStringLiteral("record %1 changed").arg(numero));
    }
}

// Showing one record checks its own signature, which the chain's walk leaves to the head.
TEST_F(TVerificacaoDiarioTest, ShowChecksTheRecordsOwnSignature)
{
    const std::vector<TRegistroPesagem> feitos = RegistraPesagens(4);
    ASSERT_EQ(Sql("UPDATE registros SET assinatura = " + Blob(feitos[0].Assinatura) + " WHERE numero = 3"), "");
    TVerificacaoDiario verificacao(Pasta());
    const TExibicaoRegistro bom = verificacao.Mostra(2);
    EXPECT_TRUE(bom.Encontrado);
    EXPECT_EQ(bom.Registro.Peso, "1002");
    EXPECT_TRUE(bom.HashConfere);
    EXPECT_TRUE(bom.AssinaturaConfere);
    const TExibicaoRegistro ruim = verificacao.Mostra(3);
    EXPECT_TRUE(ruim.HashConfere);
    EXPECT_FALSE(ruim.AssinaturaConfere);
    EXPECT_FALSE(verificacao.Mostra(9).Encontrado);
    EXPECT_TRUE(verificacao.Mostra(9).Legivel);
}

// A file that is not a readable journal is its own outcome (exit 2), never a block: a FIFO is
// not opened at all.
TEST_F(TVerificacaoDiarioTest, UnreadableJournalIsItsOwnOutcome)
{
    EXPECT_EQ(TVerificacaoDiario(Pasta()).Verifica().CodigoSaida(), 2);  // none at all
    for (const TArquivoIlegivel::TTipo tipo : {TArquivoIlegivel::TTipo::Fifo, TArquivoIlegivel::TTipo::Pasta,
                                               TArquivoIlegivel::TTipo::Nul}) {
        TArquivoIlegivel arquivo(tipo, Caminho("pesagens.db"));
        const auto inicio = std::chrono::steady_clock::now();
        const TResultadoVerificacao v = TVerificacaoDiario(Pasta()).Verifica();
        EXPECT_EQ(v.CodigoSaida(), 2) << arquivo.Nome();
        EXPECT_FALSE(v.Erro.isEmpty()) << arquivo.Nome();
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2)) << arquivo.Nome();
        EXPECT_FALSE(TVerificacaoDiario(Pasta()).Mostra(1).Legivel) << arquivo.Nome();
        QDir(Caminho("pesagens.db")).removeRecursively();
        QFile::remove(Caminho("pesagens.db"));
    }
}

// The readers the web side and the window use: a page after a number, a time range streamed,
// the newest first.
TEST_F(TVerificacaoDiarioTest, ReadersPageStreamAndListNewest)
{
    std::vector<TRegistroPesagem> registros;
    for (int i = 1; i <= 12; ++i)
        registros.push_back(Pesagem(std::to_string(i), 1700000000000 + i * 1000));
    Registra(registros);
    TLeitorDiario leitor(Pasta());
    const std::vector<TRegistroPesagem> pagina = leitor.Pagina(4, 5);
    ASSERT_EQ(pagina.size(), 5u);
    EXPECT_EQ(pagina.front().Numero, 5);
    EXPECT_EQ(pagina.back().Numero, 9);
    EXPECT_EQ(leitor.Pagina(0, 5000).size(), 12u);
    std::vector<std::int64_t> numeros;
    leitor.Entre(1700000003000, 1700000006000, [&](const TRegistroPesagem& r) {
        numeros.push_back(r.Numero);
        return true;
    });
    EXPECT_EQ(numeros, (std::vector<std::int64_t>{3, 4, 5}));
    const std::vector<TRegistroPesagem> ultimos = leitor.Ultimos(2);
    ASSERT_EQ(ultimos.size(), 2u);
    EXPECT_EQ(ultimos[0].Numero, 12);
    EXPECT_EQ(ultimos[1].Numero, 11);
    EXPECT_EQ(leitor.UltimoNumero(), 12);
}
