#include <atomic>
#include <thread>

#include "journal/DiarioFixture.h"
#include "journal/TEscritorDiario.h"
#include "journal/TVerificacaoDiario.h"
#include "platform/TMainThreadExecutor.h"
#include "support/ArquivoIlegivel.h"
#include "support/Wait.h"

using TEscritorDiarioTest = DiarioFixture;

// Records submitted from the main thread are committed in order on the journal's thread; each
// outcome comes back on the main thread, with the record as committed.
TEST_F(TEscritorDiarioTest, OutcomesComeBackOnTheMainThreadInOrder)
{
    TMainThreadExecutor executor;
    TEscritorDiario escritor(Pasta(), executor);
    const std::thread::id principal = std::this_thread::get_id();
    std::vector<std::int64_t> numeros;
    std::vector<std::string> pesos;
    bool foraDoPrincipal = false;
    const int kQuantos = 40;
    for (int i = 0; i < kQuantos; ++i) {
        ASSERT_TRUE(escritor.Submete(Pesagem(std::to_string(i)), [&](const TDesfechoDiario& d) {
            foraDoPrincipal |= std::this_thread::get_id() != principal;
            EXPECT_TRUE(d.Gravado) << d.Erro.toStdString();
            numeros.push_back(d.Registro.Numero);
            pesos.push_back(d.Registro.Peso);
        }));
    }
    ASSERT_TRUE(WaitUntil([&] { return numeros.size() == kQuantos; }, 60000));
    EXPECT_FALSE(foraDoPrincipal);
    for (int i = 0; i < kQuantos; ++i) {
        EXPECT_EQ(numeros[i], i + 1);
        EXPECT_EQ(pesos[i], std::to_string(i));
    }
    EXPECT_EQ(escritor.Pendentes(), 0u);
    EXPECT_EQ(TVerificacaoDiario(Pasta()).Verifica().Registros, kQuantos);
}

// A journal that cannot be written gives a failed outcome (the caller's EJOURNAL), and the
// thread goes on serving later submissions.
TEST_F(TEscritorDiarioTest, AFailedCommitIsAFailedOutcome)
{
    TMainThreadExecutor executor;
    TArquivoIlegivel fifo(TArquivoIlegivel::TTipo::Fifo, Caminho("pesagens.db"));
    TEscritorDiario escritor(Pasta(), executor);
    std::vector<TDesfechoDiario> desfechos;
    for (int i = 0; i < 2; ++i)
        escritor.Submete(Pesagem("1"), [&](const TDesfechoDiario& d) { desfechos.push_back(d); });
    ASSERT_TRUE(WaitUntil([&] { return desfechos.size() == 2; }));
    for (const TDesfechoDiario& d : desfechos) {
        EXPECT_FALSE(d.Gravado);
        EXPECT_TRUE(d.Erro.contains(QLatin1String("a FIFO"))) << d.Erro.toStdString();
    }
}

// A stop commits what was submitted before it, ends the thread within its bound, and refuses
// later submissions.
TEST_F(TEscritorDiarioTest, StopCommitsWhatWasSubmittedAndRefusesMore)
{
    TMainThreadExecutor executor;
    TEscritorDiario escritor(Pasta(), executor);
    std::atomic<int> desfechos{0};
    for (int i = 0; i < 20; ++i)
        escritor.Submete(Pesagem("1"), [&](const TDesfechoDiario&) { ++desfechos; });
    EXPECT_TRUE(escritor.Para(std::chrono::milliseconds(60000)));
    EXPECT_FALSE(escritor.Submete(Pesagem("2"), [](const TDesfechoDiario&) {}));
    ASSERT_TRUE(WaitUntil([&] { return desfechos == 20; }));
    EXPECT_EQ(TVerificacaoDiario(Pasta()).Verifica().Registros, 20);
}
