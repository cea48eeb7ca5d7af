// Values the controls cannot show survive the window: a load and two saves leave the file's
// bytes as they were, and the controls show what they can of them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/TFormServidor.h"
#include "support/FileBytes.h"
#include "support/RecordingUserInterface.h"
#include "ui/TJanelaServidor.h"

namespace {

struct CasoValores {
    const char* Nome;
    // The text written as scale 1's source, and the item the list is expected to show for it.
    const char* Origem1;
    int ItemOrigem1;  // shown in cboTipoLeituraBl1
};

void PrintTo(const CasoValores& c, std::ostream* os) { *os << c.Nome; }

class TJanelaValoresTest : public ::testing::TestWithParam<CasoValores> {};

TEST_P(TJanelaValoresTest, ValuesNoControlCanShowSurviveLoadAndSave)
{
    QTemporaryDir dir;
    TRecordingUserInterface ui;
    const QString ini = dir.filePath("ConfigSerial.ini");
    {
        // The file as the program writes it, then values no control offers.
        TFormServidor form(dir.path(), dir.path());
        // FormCreate loads defaults, and the tab-change handler writes them, giving the file
        // exactly as the program produces it.
        form.FormCreate();
        form.pcGeralChange();
    }
    QByteArray bytes = QByteArray::fromStdString(ReadBytes(ini));
    const std::pair<const char*, QByteArray> trocas[] = {
        {"NBalanca=1", "NBalanca=3"},
        {"UtilizaTolerancia=0", "UtilizaTolerancia=0.5"},
        {"TipoLeituraOrigem_BL1=S", QByteArray("TipoLeituraOrigem_BL1=") + GetParam().Origem1},
        {"PosicaoInicial_BL2=1", "PosicaoInicial_BL2=0"},
    };
    for (const auto& [de, para] : trocas) {
        // Each original must be present, so a change in how the program writes its file fails here
        // and not in a later check.
        ASSERT_TRUE(bytes.contains(de)) << de;
        bytes.replace(de, para);
    }
    const qsizetype secao = bytes.indexOf("[frameConfiguracaoSerialBL2]");
    ASSERT_GE(secao, 0);
    // The search starts at scale 2's section, so only its parity changes; 11 is the length of
    // "Parity=None".
    bytes.replace(bytes.indexOf("Parity=None", secao), 11, "Parity=Weird");
    WriteBytes(ini, bytes);

    TFormServidor form(dir.path(), dir.path());
    TJanelaServidor janela(form);
    janela.Cria();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));
    auto* cbBalancas = janela.findChild<QComboBox*>("cbBalancas");
    // Three scales is not an item, so the list shows no selection.
    EXPECT_EQ(cbBalancas->currentIndex(), -1);
    EXPECT_FALSE(janela.findChild<QTabWidget*>("pcBalancas")->isTabEnabled(1));
    // "Ethernet" shows item 1, while lower-case "s" matches no item and shows none.
    EXPECT_EQ(janela.findChild<QComboBox*>("cboTipoLeituraBl1")->currentIndex(), GetParam().ItemOrigem1);
    // The serial inputs of a scale that is not serial are never shown enabled.
    QWidget* serial1 = janela.findChild<QWidget*>("frameConfiguracaoSerialBL1");
    EXPECT_FALSE(serial1->findChild<QWidget*>("cbPort")->isEnabled());
    auto* paridade = janela.findChild<QWidget*>("frameConfiguracaoSerialBL2")->findChild<QComboBox*>("cbParity");
    EXPECT_EQ(paridade->currentIndex(), -1);
    // The unknown parity has no item, so it is shown as placeholder text.
    EXPECT_EQ(paridade->placeholderText(), "Weird");
    // A stored 0 is shown as 1, as the edit does when a user types 0.
    EXPECT_EQ(janela.findChild<QLineEdit*>("edPosInicial_b2")->text(), "1");

    QTabBar* abas = janela.findChild<QTabWidget*>("pcGeral")->tabBar();
    QTest::mouseClick(abas, Qt::LeftButton, {}, abas->tabRect(1).center());
    QTest::mouseClick(abas, Qt::LeftButton, {}, abas->tabRect(0).center());
    // Two tab changes mean two saves, yet every byte, including the four odd values, is unchanged.
    EXPECT_EQ(ReadBytes(ini), bytes.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Janela, TJanelaValoresTest,
                         ::testing::Values(CasoValores{"EthernetSpelledOut", "Ethernet", 1},
                                           CasoValores{"LowerCaseSerial", "s", -1}),
                         [](const auto& info) { return std::string(info.param.Nome); });

}  // namespace
