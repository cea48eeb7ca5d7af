// The window's message boxes: real modal boxes with a single OK button, the caption, text and
// icon given; without a parent while the window is not shown, so they still appear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/ApplicationErrors.h"
#include "ui/TJanelaUserInterface.h"

namespace {

// One case: whether the parent window is shown, the caption passed, the icon passed, and the Qt
// icon expected.
struct CasoCaixa {
    const char* Nome;
    bool JanelaVisivel;
    const char* Caption;
    TMsgIcon Icone;
    QMessageBox::Icon IconeQt;
};

// gtest prints a case by its name, instead of its bytes.
void PrintTo(const CasoCaixa& c, std::ostream* os) { *os << c.Nome; }

class TJanelaUserInterfaceTest : public ::testing::TestWithParam<CasoCaixa> {};

TEST_P(TJanelaUserInterfaceTest, ShowsAModalBoxWithOneOkButton)
{
    const CasoCaixa& caso = GetParam();
    QWidget janela;
    if (caso.JanelaVisivel)
        janela.show();
    TJanelaUserInterface ui;
    ui.SetJanela(&janela);

    QString titulo, texto;
    // Starts as non-null, so a box that is never inspected fails the parentless case.
    QWidget* pai = &janela;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    int botoes = -1;
    bool modal = false;
    // A zero timer fires inside the box's own modal event loop, after MessageBox has begun to
    // block.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // ASSERT here returns only from the lambda, and the limit timer below then closes the box.
        ASSERT_TRUE(box);
        titulo = box->windowTitle();
        texto = box->text();
        pai = box->parentWidget();
        icone = box->icon();
        botoes = int(box->buttons().size());
        modal = box->isModal() && box->isVisible();
        // Clicking OK ends the modal loop, so MessageBox returns and the checks run.
        box->button(QMessageBox::Ok)->click();
    });
    // Bounded: a box the check above missed is closed all the same.
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    limite.start(10000);
    ui.MessageBox(QString::fromUtf8("Atención el programa ya está abierto!"), QString::fromUtf8(caso.Caption), caso.Icone);

    EXPECT_TRUE(modal);
    EXPECT_EQ(texto, QString::fromUtf8("Atención el programa ya está abierto!"));
    // An empty caption gives kApplicationTitle.
    EXPECT_EQ(titulo, *caso.Caption ? QString::fromUtf8(caso.Caption) : kApplicationTitle);
    EXPECT_EQ(icone, caso.IconeQt);
    EXPECT_EQ(botoes, 1);
    // The box is parented only to a shown window; otherwise it has no parent.
    EXPECT_EQ(pai, caso.JanelaVisivel ? &janela : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Janela, TJanelaUserInterfaceTest,
    ::testing::Values(
        CasoCaixa{"BeforeTheWindowIsShown", false, "Atención", TMsgIcon::Information, QMessageBox::Information},
        CasoCaixa{"OverTheShownWindow", true, "Error de configuración", TMsgIcon::Error, QMessageBox::Critical},
        CasoCaixa{"WithoutCaptionOrIcon", true, "", TMsgIcon::None, QMessageBox::NoIcon}),
    [](const auto& info) { return std::string(info.param.Nome); });

}  // namespace
