// The window's journal tab on the offscreen platform, over real journals in temporary program
// folders: the newest records, finding one, the verification, and what a tab change saves.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "app/TFormServidor.h"
#include "journal/DiarioFixture.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/RecordingUserInterface.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "ui/TJanelaServidor.h"
#include "ui/TPainelPesagens.h"

namespace {

constexpr int kAbaPesagens = 2;

// The program folder is the journal's folder; the core and its window are built in it.
class TPainelPesagensTest : public DiarioFixture {
protected:
    ~TPainelPesagensTest() override
    {
        FJanela.reset();
        FForm.reset();
    }

    void Abre()
    {
        FForm = std::make_unique<TFormServidor>(Pasta(), Pasta());
        FUi.Watch(*FForm);
        FJanela = std::make_unique<TJanelaServidor>(*FForm);
        FJanela->TemBandeja = [] { return true; };
        FJanela->OnFechar = [] {};
        ASSERT_TRUE(FJanela->Cria());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FJanela.get()));
    }

    template <class T = QWidget>
    T* W(const char* nome)
    {
        T* w = FJanela->findChild<T*>(QLatin1String(nome));
        EXPECT_TRUE(w) << nome;
        return w;
    }
    // A click on a tab, as the user changes tabs.
    void Aba(int index)
    {
        QTabBar* barra = W<QTabWidget>("pcGeral")->tabBar();
        QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(index).center());
        ASSERT_EQ(W<QTabWidget>("pcGeral")->currentIndex(), index);
    }
    void Clica(const char* nome)
    {
        auto* botao = W<QPushButton>(nome);
        ASSERT_TRUE(botao && botao->isEnabled()) << nome;
        QTest::mouseClick(botao, Qt::LeftButton);
    }
    QTableWidget* Tabela() { return W<QTableWidget>("tbPesagens"); }
    QString Celula(int linha, int coluna)
    {
        const QTableWidgetItem* item = Tabela()->item(linha, coluna);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Waits for the table to show this many rows with this number on top.
    bool TabelaAte(int linhas, const QString& primeiro)
    {
        return WaitUntil([&] { return Tabela()->rowCount() == linhas && Celula(0, 0) == primeiro; }, 30000);
    }
    // The record the find field shows for this text, once it came.
    QString Busca(const QString& texto)
    {
        auto* registro = W<QPlainTextEdit>("txtRegistro");
        registro->setPlainText(QStringLiteral("..."));
        auto* numero = W<QLineEdit>("edNumeroRegistro");
        numero->setFocus();
        QTest::keyClick(numero, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(numero, texto);
        QTest::keyClick(numero, Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([&] { return registro->toPlainText() != QStringLiteral("..."); }, 30000));
        return registro->toPlainText();
    }
    // Verificar, to its verdict: the button is off while it runs.
    QString Verifica()
    {
        Clica("btnVerificar");
        auto* botao = W<QPushButton>("btnVerificar");
        EXPECT_FALSE(botao->isEnabled());
        EXPECT_TRUE(WaitUntil([&] { return botao->isEnabled(); }, 60000));
        auto* barra = W<QProgressBar>("pbVerificacao");
        EXPECT_EQ(barra->value(), barra->maximum());
        return W<QLabel>("lblVeredicto")->text();
    }

    TRecordingUserInterface FUi;
    std::unique_ptr<TFormServidor> FForm;
    std::unique_ptr<TJanelaServidor> FJanela;
};

TEST_F(TPainelPesagensTest, TableShowsTheNewestRecordsAndFollowsNewOnes)
{
    // A zone without daylight saving, three hours behind UTC.
    TScopedEnv zona("TZ", "BRT3");
    Abre();
    Aba(kAbaPesagens);
    ASSERT_TRUE(TabelaAte(0, QStringLiteral("<none>")));
    EXPECT_EQ(W<QLabel>("lblPesagens")->text(), QStringLiteral("Aún no hay ningún pesaje registrado."));

    TRegistroPesagem segunda = Pesagem("3450", 1700000002000, 2);
    segunda.Quem = "http 127.0.0.1";
    segunda.Referencia = "ALB-2023/0042";
    Registra({Pesagem("1520", 1700000000000), Configuracao(1700000001000), segunda});
    Q_EMIT FForm->RegistroGravado(3);
    ASSERT_TRUE(TabelaAte(3, QStringLiteral("3")));
    const QStringList esperadas[] = {
        {"3", "14/11/2023 19:13:22", "pesaje", "2", "3450", "http 127.0.0.1", "ALB-2023/0042"},
        {"2", "14/11/2023 19:13:21", "configuración", "1", "", "start", ""},
        {"1", "14/11/2023 19:13:20", "pesaje", "1", "1520", "tcp 127.0.0.1:40000", ""},
    };
    for (int linha = 0; linha < 3; ++linha)
        for (int coluna = 0; coluna < esperadas[linha].size(); ++coluna) {
            EXPECT_EQ(Celula(linha, coluna), esperadas[linha][coluna]) << linha << "," << coluna;
            EXPECT_FALSE(Tabela()->item(linha, coluna)->flags() & Qt::ItemIsEditable);
        }
    EXPECT_EQ(Tabela()->editTriggers(), QAbstractItemView::NoEditTriggers);

    Registra({Pesagem("1600")});
    Q_EMIT FForm->RegistroGravado(4);
    ASSERT_TRUE(TabelaAte(4, QStringLiteral("4")));
    EXPECT_EQ(Celula(0, 4), QStringLiteral("1600"));

    // Written by another process while another tab shows, without a signal: seen at the return.
    Aba(0);
    Registra({Pesagem("1700")});
    Aba(kAbaPesagens);
    ASSERT_TRUE(TabelaAte(5, QStringLiteral("5")));
}

TEST_F(TPainelPesagensTest, TableHoldsOnlyTheNewestRecords)
{
    RegistraEmMassa(TPainelPesagens::kLinhas + 30);
    Abre();
    Aba(kAbaPesagens);
    ASSERT_TRUE(TabelaAte(TPainelPesagens::kLinhas, QString::number(TPainelPesagens::kLinhas + 30)));
    EXPECT_EQ(Celula(TPainelPesagens::kLinhas - 1, 0), QStringLiteral("31"));
}

TEST_F(TPainelPesagensTest, UnreadableJournalIsSaidAndTheTableStaysEmpty)
{
    TArquivoIlegivel arquivo(TArquivoIlegivel::TTipo::Fifo, Caminho("pesagens.db"));
    Abre();
    Aba(kAbaPesagens);
    ASSERT_TRUE(WaitUntil([&] { return W<QLabel>("lblPesagens")->text().startsWith("No se puede leer el diario"); },
                          30000))
        << W<QLabel>("lblPesagens")->text().toStdString();
    EXPECT_EQ(Tabela()->rowCount(), 0);
    EXPECT_TRUE(Verifica().contains(QStringLiteral("No se puede leer el diario: ")));
}

TEST_F(TPainelPesagensTest, FindByNumberShowsTheRecordAndItsChecks)
{
    Abre();
    Aba(kAbaPesagens);
    EXPECT_EQ(Busca("1"), QStringLiteral("Registro 1 no encontrado."));  // no journal yet
    const std::vector<TRegistroPesagem> feitos = RegistraPesagens(3);
    const QString segundo = Busca("2");
    EXPECT_TRUE(segundo.startsWith(QStringLiteral("record 2\nkind weighing\n"))) << segundo.toStdString();
    EXPECT_TRUE(segundo.contains(QStringLiteral("\nweight 1002\n")));
    EXPECT_TRUE(segundo.contains(QStringLiteral("hash %1 (holds)").arg(feitos[1].HashHex())));
    EXPECT_TRUE(segundo.contains(QStringLiteral(" (holds)\nsignature ")));
    EXPECT_TRUE(segundo.endsWith(QStringLiteral(" (holds)")));
    EXPECT_EQ(Busca("4"), QStringLiteral("Registro 4 no encontrado."));
    EXPECT_EQ(Busca("dos"), QStringLiteral("Escriba el número de un registro."));

    ASSERT_EQ(Sql("UPDATE registros SET peso = '9002' WHERE numero = 2"), "");
    const QString alterado = Busca("2");
    EXPECT_TRUE(alterado.contains(QStringLiteral("\nweight 9002\n")));
    EXPECT_TRUE(alterado.contains(QStringLiteral(" (does not match the fields)"))) << alterado.toStdString();
}

TEST_F(TPainelPesagensTest, VerificarGivesTheVerdictOfTheWholeJournal)
{
    Abre();
    Aba(kAbaPesagens);
    EXPECT_EQ(Verifica(), QStringLiteral("Aún no hay ningún pesaje registrado."));
    const std::vector<TRegistroPesagem> feitos = RegistraPesagens(3);
    EXPECT_EQ(Verifica(), QStringLiteral("Diario íntegro: 3 registros, del 1 al 3. head 3 ") + feitos[2].HashHex());
    // Edited by hand, as someone with a SQLite tool would.
    ASSERT_EQ(Sql("UPDATE registros SET peso = '9002' WHERE numero = 2"), "");
    EXPECT_EQ(Verifica(), QStringLiteral("Diario alterado: el registro 2 fue modificado (record 2 changed)."));
}

// A long walk running while the window goes: its end waits for no walk, and nothing the walk
// still sends reaches the panel that went.
TEST_F(TPainelPesagensTest, ClosingWhileVerifyingEndsTheWalk)
{
    RegistraEmMassa(150000);
    Abre();
    Aba(kAbaPesagens);
    Clica("btnVerificar");
    auto* barra = W<QProgressBar>("pbVerificacao");
    auto* botao = W<QPushButton>("btnVerificar");
    // Under way: the bar has moved, or (a fast machine) the verdict came already.
    ASSERT_TRUE(WaitUntil([&] { return barra->value() > 0; }, 60000));
    const bool aindaCorria = !botao->isEnabled();
    FJanela.reset();
    RunEventsFor(300);
    EXPECT_TRUE(FUi.Boxes.empty());
    if (!aindaCorria)
        GTEST_SKIP() << "the verification ended before the window went";
}

// Only the change between the first two tabs saves, as it always did.
TEST_F(TPainelPesagensTest, TabChangesToAndFromPesajesSaveNothing)
{
    Abre();
    const QString ini = Caminho("ConfigSerial.ini");
    Aba(1);
    auto* porta = W<QLineEdit>("edPortaHost");
    porta->setFocus();
    QTest::keyClick(porta, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(porta, "9393");
    const std::string antes = ReadBytes(ini);
    ASSERT_EQ(antes.find("PortaHost=9393"), std::string::npos);
    Aba(kAbaPesagens);
    EXPECT_EQ(ReadBytes(ini), antes);
    Aba(1);
    EXPECT_EQ(ReadBytes(ini), antes);
    Aba(kAbaPesagens);
    Aba(0);
    EXPECT_EQ(ReadBytes(ini), antes);
    Aba(kAbaPesagens);
    EXPECT_EQ(ReadBytes(ini), antes);
    Aba(1);  // from Pesajes: still nothing
    EXPECT_EQ(ReadBytes(ini), antes);
    Aba(0);  // the old change saves
    EXPECT_NE(ReadBytes(ini).find("PortaHost=9393"), std::string::npos);
    EXPECT_TRUE(FUi.Boxes.empty());
}

}  // namespace
