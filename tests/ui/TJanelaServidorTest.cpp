// The real window on the offscreen platform, driven with clicks and keys; widgets found by
// their names, boxes through the recorder.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "app/TFormServidor.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/LoopbackListener.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/Wait.h"
#include "ui/TJanelaServidor.h"
#include "ui/TMemoStatus.h"

namespace {

const QString kAtivado = QStringLiteral("Servidor ::> Servidor Activado!");
// The exact entry the core records when the server stops; the Cerrar test checks it never appears.
const QString kDesativado = QStringLiteral("Servidor ::> Servidor Desactivado!");

// A program folder that is also the working directory, the core and its window.
class Janela {
public:
    // FForm is still null here, so Status() yields FStatusAntes, and the recorder watches that log
    // until Abre also gives it the form.
    Janela() { FUi.Watch(Status()); }
    ~Janela()
    {
        // The window goes first, then the form it was built on. Both go before the folder,
        // pseudo-terminal and recorder that are declared above them.
        FJanela.reset();
        FForm.reset();
    }

    QString Ini() const { return FDir.filePath("ConfigSerial.ini"); }
    // GERAL with the given keys (a free loopback port unless given), then the panels' sections.
    void Configura(QByteArray geral, const QByteArray& paineis = {})
    {
        // Each default is added only when the given text lacks the key as a substring. For
        // example, "Inicializar=0\r\n" becomes Inicializar=0, PortaHost=<FPorta>, both
        // TipoLeituraOrigem keys =S and TempoLeituraCom=200, each ending in CRLF.
        if (!geral.contains("PortaHost"))
            geral += "PortaHost=" + QByteArray::number(FPorta) + "\r\n";
        if (!geral.contains("TipoLeituraOrigem_BL1"))
            geral += "TipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n";
        if (!geral.contains("TempoLeituraCom"))
            geral += "TempoLeituraCom=200\r\n";
        // Panel sections are appended after GERAL as given, so callers pass complete sections such
        // as PainelSerial's.
        WriteBytes(Ini(), "[GERAL]\r\n" + geral + paineis);
    }
    QByteArray PainelSerial(int balanca) const
    {
        // This section points a scale's serial panel at this fixture's pseudo-terminal at 9600
        // baud, so the test can feed it telegrams.
        return "[frameConfiguracaoSerialBL" + QByteArray::number(balanca) + "]\r\nPort=" +
               FPty.DevicePath().toUtf8() + "\r\nBaudRate=9600\r\n";
    }

    // The window's creation sequence, as the program runs it; false: the program must end.
    bool Abre()
    {
        // The temporary folder serves as both arguments, so every file the core reads or writes
        // stays inside FDir.
        FForm = std::make_unique<TFormServidor>(FDir.path(), FDir.path());
        // From here on the recorder also sees the form's boxes and entries. That is why a box
        // raised during Cria is in FUi.Boxes.
        FUi.Watch(*FForm);
        FJanela = std::make_unique<TJanelaServidor>(*FForm);
        // The hook reads FBandeja each time it is asked, so a test sets FBandeja before Abre to
        // run without a notification area.
        FJanela->TemBandeja = [this] { return FBandeja; };
        // Each call of OnFechar is counted in FFechado, so tests can tell whether a close ended
        // the program or only hid the window.
        FJanela->OnFechar = [this] { ++FFechado; };
        const bool criada = FJanela->Cria();
        // Exposure is awaited only for a shown window: a start that goes to the tray leaves it
        // hidden, and waiting would fail.
        if (FJanela->isVisible()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(FJanela.get()));
        }
        return criada;
    }

    // Before Abre this gives the fixture's own log. After Abre it gives the form's log.
    TStatusLog& Status() { return FForm ? FForm->Status : FStatusAntes; }
    TFormServidor& Form() { return *FForm; }
    TJanelaServidor& J() { return *FJanela; }

    template <class T = QWidget>
    T* W(const QString& nome, QWidget* dentro = nullptr)
    {
        // findChild searches recursively by objectName, within the given widget or else the whole
        // window.
        T* w = (dentro ? dentro : FJanela.get())->findChild<T*>(nome);
        // A missing widget is recorded as a failure naming it, and the helper still returns null.
        EXPECT_TRUE(w) << nome.toStdString();
        return w;
    }
    QAction* Acao(const char* menu, const char* nome)
    {
        // The menu is found among the window's children by name, then the action inside that menu.
        QAction* a = W<QMenu>(QLatin1String(menu))->findChild<QAction*>(QLatin1String(nome));
        EXPECT_TRUE(a) << nome;
        return a;
    }
    // As a user chooses a menu entry: it must exist and be enabled.
    void Escolhe(const char* menu, const char* nome)
    {
        QAction* a = Acao(menu, nome);
        // ASSERT in a void helper ends only the helper: a disabled or hidden entry fails the test,
        // but the caller's following lines still run.
        ASSERT_TRUE(a && a->isEnabled() && a->isVisible()) << nome;
        a->trigger();
    }
    void Clica(const QString& nome, QWidget* dentro = nullptr)
    {
        QWidget* w = W(nome, dentro);
        ASSERT_TRUE(w && w->isEnabled()) << nome.toStdString();
        // A real mouse click, so the button reacts through its own signal as it would for a user.
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // A click on a tab of a page control, as the user changes tabs.
    void Aba(const char* control, int index)
    {
        QTabBar* barra = W<QTabWidget>(QLatin1String(control))->tabBar();
        // The click lands on the tab's centre in the bar, so the tab change arrives as a user's
        // would, and the save tied to it runs.
        QTest::mouseClick(barra, Qt::LeftButton, {}, barra->tabRect(index).center());
    }
    int AbaAtual(const char* control) { return W<QTabWidget>(QLatin1String(control))->currentIndex(); }
    bool AbaHabilitada(const char* control, int index)
    {
        return W<QTabWidget>(QLatin1String(control))->isTabEnabled(index);
    }
    // The user picks an item of a list with the keyboard.
    void EscolheItem(const QString& nome, int index, QWidget* dentro = nullptr)
    {
        auto* lista = W<QComboBox>(nome, dentro);
        ASSERT_TRUE(lista);
        lista->setFocus();
        // Home then Down index times is a keyboard choice. For example, index 1 is Home to item 0,
        // then one Down. The ASSERT confirms the list really moved there.
        QTest::keyClick(lista, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(lista, Qt::Key_Down);
        ASSERT_EQ(lista->currentIndex(), index);
    }
    // Replaces an edit's text with keys.
    void Digita(const QString& nome, const QString& texto, QWidget* dentro = nullptr)
    {
        auto* edit = W<QLineEdit>(nome, dentro);
        ASSERT_TRUE(edit);
        edit->setFocus();
        // Ctrl+A selects everything and Delete clears it, then the text is typed key by key, so
        // any mask or validator judges each character.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, texto);
    }
    QString Botao() { return W<QPushButton>("btnServidor")->text(); }
    // ImageIndex is a dynamic property on the widget; it reads as 0 when unset.
    int ImagemBotao() { return W<QPushButton>("btnServidor")->property("ImageIndex").toInt(); }
    int ImagemTray() { return J().TrayIcon()->property("ImageIndex").toInt(); }
    // Lines are split on '\n' only, as the view separates its blocks.
    QStringList Linhas() { return W<TMemoStatus>("Status")->toPlainText().split('\n'); }
    // A weight arrives from the pseudo-terminal scale, over and over, until the condition holds.
    bool PesaAte(const QByteArray& telegrama, const std::function<bool()>& condicao)
    {
        QElapsedTimer desde;
        desde.start();
        return WaitUntil([&] {
            // The telegram is written again once 20 ms have passed since the last write, and the
            // condition is checked on every poll. The result is false after 30 s.
            if (desde.hasExpired(20)) {
                FPty.Write(telegrama);
                desde.restart();
            }
            return condicao();
        }, 30000);
    }

    // The program folder and working directory; it is deleted when the fixture is destroyed.
    QTemporaryDir FDir;
    // Chosen once per fixture, so Configura's default PortaHost is the same on every call.
    int FPorta = FreeLoopbackPort();
    TPseudoTerminal FPty;
    TRecordingUserInterface FUi;
    // What TemBandeja answers; true means a notification area is available.
    bool FBandeja = true;
    // How many times the window asked the program to end through OnFechar.
    int FFechado = 0;

private:
    // This log stands in until a form exists, so the constructor can start the recorder's watch.
    TStatusLog FStatusAntes;
    std::unique_ptr<TFormServidor> FForm;
    std::unique_ptr<TJanelaServidor> FJanela;
};

// Each test builds the core and its window in a folder of its own.
class TJanelaServidorTest : public ::testing::Test {
protected:
    // A fresh fixture for every test: its own folder, port, pseudo-terminal and recorder.
    Janela j;
};

TEST_F(TJanelaServidorTest, AutomaticStartOffOpensOnTheServerTabStopped)
{
    j.Configura("Inicializar=0\r\n");
    // A snapshot of the file before the window exists. It is compared byte for byte after Cria.
    const std::string antes = ReadBytes(j.Ini());
    j.Abre();
    // Building the window changed tabs, but no user did: nothing was saved.
    EXPECT_EQ(ReadBytes(j.Ini()), antes);
    EXPECT_TRUE(j.J().isVisible());
    EXPECT_EQ(j.AbaAtual("pcGeral"), 0);
    EXPECT_EQ(j.Botao(), "Iniciar el Servidor");
    EXPECT_EQ(j.ImagemBotao(), 0);
    EXPECT_TRUE(j.AbaHabilitada("pcGeral", 1));
    // Without an automatic start the window is shown, so the tray icon stays hidden.
    EXPECT_FALSE(j.J().TrayIcon()->isVisible());
    EXPECT_FALSE(j.Form().Iniciado());
    EXPECT_TRUE(j.FUi.Boxes.empty());
}

TEST_F(TJanelaServidorTest, ASettingsFileThatCannotBeReadEndsTheProgramAfterItsBox)
{
    // Running on defaults instead, the first tab change would save them over the file.
    TArquivoIlegivel fifo(TArquivoIlegivel::TTipo::Fifo, j.Ini());
    EXPECT_FALSE(j.Abre());
    ASSERT_EQ(j.FUi.Boxes.size(), 1u);
    // The whole text is checked: the path and the reason that the FIFO is not a regular file.
    EXPECT_EQ(j.FUi.Boxes[0].Text, "Unable to read " + j.Ini() + ": Not a regular file (a FIFO)");
    // The program ends after the box, so the window is never shown and the server never started.
    EXPECT_FALSE(j.J().isVisible());
    EXPECT_FALSE(j.Form().S_Server.Active());
}

TEST_F(TJanelaServidorTest, AutomaticStartOnGoesToTheTrayStarted)
{
    // Scale 1 is serial on the pseudo-terminal, so this automatic start does succeed.
    j.Configura("Inicializar=1\r\n", j.PainelSerial(1));
    j.Abre();
    EXPECT_FALSE(j.J().isVisible());
    EXPECT_TRUE(j.J().TrayIcon()->isVisible());
    EXPECT_EQ(j.ImagemTray(), 0);
    EXPECT_TRUE(j.Form().S_Server.Active());
    // Restored by a double click on the icon: normal, in front, the icon gone.
    Q_EMIT j.J().TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(j.J().isVisible());
    EXPECT_FALSE(j.J().isMinimized());
    EXPECT_FALSE(j.J().TrayIcon()->isVisible());
    EXPECT_EQ(j.Botao(), "Parar Servidor");
    EXPECT_EQ(j.ImagemBotao(), 1);
    // While the server runs, the settings tab and the port test button are disabled.
    EXPECT_FALSE(j.AbaHabilitada("pcGeral", 1));
    EXPECT_FALSE(j.W("btnTestaB1")->isEnabled());
    EXPECT_TRUE(j.FUi.Boxes.empty());
}

TEST_F(TJanelaServidorTest, FailingAutomaticStartReportsBeforeAnyWindowAndSitsInTheTray)
{
    // The non-numeric port makes the automatic start fail and raise its box.
    j.Configura("Inicializar=1\r\nPortaHost=91a\r\n");
    bool visivel = true;
    // The window's visibility is captured at the moment the box appears. False proves the report
    // came before any window was shown.
    j.FUi.OnBox = [&](const RecordedBox&) { visivel = j.J().isVisible(); };
    j.Abre();
    ASSERT_EQ(j.FUi.Boxes.size(), 1u);
    EXPECT_TRUE(j.FUi.Boxes[0].Text.startsWith("Error de inicialización del Servidor '91a'"));
    EXPECT_FALSE(visivel);
    EXPECT_FALSE(j.J().isVisible());
    EXPECT_TRUE(j.J().TrayIcon()->isVisible());
    // Tray picture 1 marks the failed start, where a successful start at 316 shows 0.
    EXPECT_EQ(j.ImagemTray(), 1);
    // The tray's Configurar entry brings the window back, still stopped after the failed start.
    j.Escolhe("PopupMenuTray", "Configurar");
    EXPECT_TRUE(j.J().isVisible());
    EXPECT_EQ(j.Botao(), "Iniciar el Servidor");
    EXPECT_EQ(j.ImagemBotao(), 0);
    EXPECT_TRUE(j.AbaHabilitada("pcGeral", 1));
}

TEST_F(TJanelaServidorTest, CloseHidesToTheTrayAndTheServerRunsOn)
{
    j.Abre();
    j.Clica("btnServidor");
    ASSERT_TRUE(j.Form().S_Server.Active());
    // close() answers false because the close event is ignored: the window hides to the tray
    // instead.
    EXPECT_FALSE(j.J().close());
    EXPECT_FALSE(j.J().isVisible());
    EXPECT_TRUE(j.J().TrayIcon()->isVisible());
    EXPECT_TRUE(j.Form().S_Server.Active());
    EXPECT_EQ(j.FFechado, 0);
    // With a tray available, the log's Cerrar entry is hidden.
    EXPECT_FALSE(j.Acao("PopupMenuForm", "PmFechar")->isVisible());
}

TEST_F(TJanelaServidorTest, WithoutANotificationAreaCloseMinimisesAndTheLogOffersCerrar)
{
    // This must be set before Abre, since the window asks TemBandeja during its creation and
    // close.
    j.FBandeja = false;
    j.Abre();
    EXPECT_FALSE(j.J().close());
    EXPECT_TRUE(j.J().isVisible());
    EXPECT_TRUE(j.J().isMinimized());
    EXPECT_FALSE(j.J().TrayIcon()->isVisible());
    // Without a tray, close only minimises, so this menu entry is the way to end the program.
    j.Escolhe("PopupMenuForm", "PmFechar");
    EXPECT_EQ(j.FFechado, 1);
}

TEST_F(TJanelaServidorTest, CerrarWithTheServerStartedStopsNothingAndSavesNothing)
{
    j.Configura("", j.PainelSerial(1));
    j.Abre();
    j.Clica("btnServidor");
    ASSERT_TRUE(j.Form().S_Server.Active());
    j.Aba("pcGeral", 1);  // saves; the edits below are not saved
    const std::string salvo = ReadBytes(j.Ini());
    j.Aba("pcGeral", 0);
    // Typed after the last save, so the tray's Fechar must not write it.
    j.Digita("txtEpxReg", "\\d+");
    j.Escolhe("PopupMenuTray", "Fechar");
    EXPECT_EQ(j.FFechado, 1);
    // The file still holds what the tab change saved, so Cerrar saved nothing.
    EXPECT_EQ(ReadBytes(j.Ini()), salvo);
    // No port was suspended and no stop was logged, so the server was left as it was.
    EXPECT_FALSE(j.FUi.Entries.join('\n').contains("Suspendiendo puerta "));
    EXPECT_FALSE(j.FUi.Entries.contains(kDesativado));
}

TEST_F(TJanelaServidorTest, EveryTabChangeSavesInBothDirections)
{
    j.Abre();
    j.Aba("pcGeral", 1);
    ASSERT_EQ(j.AbaAtual("pcGeral"), 1);
    j.Digita("edPortaHost", "9393");
    j.EscolheItem("cboTipoLeituraBl1", 1);
    j.Digita("maskIP", "10.0.0.7", j.W("frameConfiguracaoSocketBl1"));
    // Typing alone writes nothing; only the tab change below saves.
    EXPECT_EQ(ReadBytes(j.Ini()).find("PortaHost=9393"), std::string::npos);
    j.Aba("pcGeral", 0);
    EXPECT_NE(ReadBytes(j.Ini()).find("PortaHost=9393"), std::string::npos);
    // The IP typed in scale 1's socket panel is saved along with the general port.
    EXPECT_NE(ReadBytes(j.Ini()).find("IpOrigem=10.0.0.7"), std::string::npos);
    j.Clica("chbVisualizarLeituras");
    j.Aba("pcGeral", 1);
    EXPECT_NE(ReadBytes(j.Ini()).find("VisualizarLeituras=1"), std::string::npos);
    // The request keys appear only once set.
    EXPECT_EQ(ReadBytes(j.Ini()).find("Comando"), std::string::npos);
    // The text has literal backslashes: S, I, backslash, r, backslash, n. At 411 it is expected
    // stored exactly so, followed by the file's real CRLF.
    j.Digita("edComando_b1", "SI\\r\\n");
    j.Digita("edIntervaloComando_b1", "500");
    j.Aba("pcGeral", 0);
    EXPECT_NE(ReadBytes(j.Ini()).find("ComandoLeitura_BL1=SI\\r\\n\r\n"), std::string::npos);
    EXPECT_NE(ReadBytes(j.Ini()).find("IntervaloComando_BL1=500\r\n"), std::string::npos);
    // Only scale 1's request was set, so no scale 2 command key appears.
    EXPECT_EQ(ReadBytes(j.Ini()).find("_BL2=SI"), std::string::npos);
}

TEST_F(TJanelaServidorTest, MuestraLecturasAddsOneLinePerNewWeightOnlyWhenChecked)
{
    j.Configura("", j.PainelSerial(1));
    j.Abre();
    j.Clica("btnServidor");
    ASSERT_TRUE(j.Form().S_Server.Active());
    // The core's stable weight must read 1520 for the telegram's 001520, with the leading zeros
    // gone.
    ASSERT_TRUE(j.PesaAte("  001520 kg\r\n", [&] { return j.Form().PesoB1()->PesoEstavel() == "1520"; }))
        << j.Linhas().join('|').toStdString();
    // The box is unchecked, so weights are read but no Bascula1 line reaches the log.
    EXPECT_FALSE(j.Linhas().join('\n').contains("Bascula1"));
    j.Clica("chbVisualizarLeituras");
    // The click updates the core's settings at once, without a tab change.
    EXPECT_TRUE(j.Form().ConfiguracaoGeral.VisualizarLeituras);
    ASSERT_TRUE(j.PesaAte("  002000 kg\r\n", [&] { return j.Linhas().contains("Bascula1 2000"); }));
    // The telegram was sent many times, but the log holds one line: only a new weight adds one.
    EXPECT_EQ(j.Linhas().count("Bascula1 2000"), 1);
}

TEST_F(TJanelaServidorTest, TheListsEnableTheSecondScaleAndThePanels)
{
    j.Abre();
    j.Aba("pcGeral", 1);
    EXPECT_FALSE(j.AbaHabilitada("pcBalancas", 1));
    j.EscolheItem("cbBalancas", 1);
    // List item 1 means two scales, which enables the second scale's tab.
    EXPECT_EQ(j.Form().ConfiguracaoGeral.NBalanca, 2);
    EXPECT_TRUE(j.AbaHabilitada("pcBalancas", 1));
    j.EscolheItem("cbBalancas", 0);
    EXPECT_FALSE(j.AbaHabilitada("pcBalancas", 1));

    QWidget* serial = j.W("frameConfiguracaoSerialBL1");
    QWidget* socket = j.W("frameConfiguracaoSocketBl1");
    EXPECT_FALSE(j.W("maskIP", socket)->isEnabled());
    j.EscolheItem("cboTipoLeituraBl1", 1);
    // Item 1 of the source list is stored as "E".
    EXPECT_EQ(j.Form().ConfiguracaoGeral.TipoLeituraOrigem_BL1, "E");
    for (const char* campo : {"cbPort", "cbBaudRate", "cbDataBits", "cbStopBits", "cbParity",
                              "cbFlowControl", "edtStartString", "edtStopString"})
        EXPECT_FALSE(j.W(campo, serial)->isEnabled()) << campo;
    EXPECT_TRUE(j.W("maskIP", socket)->isEnabled());
    EXPECT_TRUE(j.W("maskPorta", socket)->isEnabled());
    EXPECT_TRUE(j.W("btnTestaB1")->isEnabled());
    for (QLabel* rotulo : serial->findChildren<QLabel*>())
        EXPECT_TRUE(rotulo->isEnabled());
    j.EscolheItem("cboTipoLeituraBl1", 0);
    EXPECT_TRUE(j.W("cbPort", serial)->isEnabled());
    EXPECT_FALSE(j.W("maskIP", socket)->isEnabled());
    // The port test button stays enabled in both modes.
    EXPECT_TRUE(j.W("btnTestaB1")->isEnabled());
}

TEST_F(TJanelaServidorTest, ATrayStopLeavesTheButtonPictureAndTheTabBehind)
{
    j.Abre();
    j.Clica("btnServidor");
    EXPECT_EQ(j.ImagemBotao(), 1);
    EXPECT_FALSE(j.AbaHabilitada("pcGeral", 1));
    // The tray's stop resets the button text only: the picture stays 1 and the tab stays disabled.
    j.Escolhe("PopupMenuTray", "Parar1");
    EXPECT_FALSE(j.Form().S_Server.Active());
    // This text differs from the start-up "Iniciar el Servidor" checked at 291.
    EXPECT_EQ(j.Botao(), "Iniciar Servidor");
    EXPECT_EQ(j.ImagemBotao(), 1);
    EXPECT_FALSE(j.AbaHabilitada("pcGeral", 1));
    // This click starts the server; the next click at 475 is the stop that restores picture 0 and
    // the tab.
    j.Clica("btnServidor");  // starts again
    EXPECT_TRUE(j.Form().S_Server.Active());
    EXPECT_FALSE(j.AbaHabilitada("pcGeral", 1));
    j.Clica("btnServidor");
    EXPECT_FALSE(j.Form().S_Server.Active());
    EXPECT_EQ(j.ImagemBotao(), 0);
    EXPECT_TRUE(j.AbaHabilitada("pcGeral", 1));
    // And the tray's start leaves them as they are too.
    j.Escolhe("PopupMenuTray", "Inicializar");
    // The tray's start changes the button text but leaves picture 0 and the enabled tab.
    EXPECT_EQ(j.Botao(), "Parar Servidor");
    EXPECT_EQ(j.ImagemBotao(), 0);
    EXPECT_TRUE(j.AbaHabilitada("pcGeral", 1));
}

TEST_F(TJanelaServidorTest, EveryLoadShowsTheSavedSettingsAgain)
{
    j.Configura("", j.PainelSerial(1));
    j.Abre();
    j.Aba("pcGeral", 1);
    j.Digita("edPortaHost", "1234");
    QWidget* serial = j.W("frameConfiguracaoSerialBL1");
    // An unsaved change of speed to the first item.
    j.EscolheItem("cbBaudRate", 0, serial);
    // The port test reloads its panel: the saved port is tested, the saved speed shown.
    j.Clica("btnTestaB1");
    ASSERT_EQ(j.FUi.Boxes.size(), 1u);
    EXPECT_EQ(j.FUi.Boxes[0].Text, "Test ejecutado satisfactoriamente.");
    // The reload put back the saved 9600 over the unsaved choice.
    EXPECT_EQ(j.W<QComboBox>("cbBaudRate", serial)->currentText(), "9600");
    // The general settings were not reloaded: the port edit keeps its unsaved 1234.
    EXPECT_EQ(j.W<QLineEdit>("edPortaHost")->text(), "1234");
    // A start reloads the general settings (the tab change saved the edit first).
    j.Digita("edPortaHost", "77x");
    j.Aba("pcGeral", 0);
    j.Clica("btnServidor");
    // The start reloaded the saved "77x" into the edit, and failed on it.
    EXPECT_EQ(j.W<QLineEdit>("edPortaHost")->text(), "77x");
    EXPECT_FALSE(j.Form().S_Server.Active());
    ASSERT_EQ(j.FUi.Boxes.size(), 2u);
    // The first box is the port test's, so the start's failure is the second.
    EXPECT_TRUE(j.FUi.Boxes[1].Text.startsWith("Error de inicialización del Servidor '77x'"));
}

TEST_F(TJanelaServidorTest, LimpiarEmptiesTheLogAndLaterLinesStartAtTheTop)
{
    j.Abre();
    j.Form().Status.Add("uno");
    // The CRLF inside one entry makes two view lines, "dos" and "tres".
    j.Form().Status.Add("dos\r\ntres");
    // The view updates on the event loop, so the test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return j.Linhas() == QStringList({"uno", "dos", "tres"}); }));
    j.Escolhe("PopupMenuForm", "PmLimpar");
    // Limpiar empties the core's log as well as the view.
    EXPECT_EQ(j.Form().Status.Count(), 0u);
    EXPECT_EQ(j.W<TMemoStatus>("Status")->toPlainText(), "");
    j.Form().Status.Add("cuatro");
    // After the clear, the new line is the view's first and only line.
    ASSERT_TRUE(WaitUntil([&] { return j.Linhas() == QStringList({"cuatro"}); }));
}

TEST_F(TJanelaServidorTest, ThePanelsTakeOnlyWhatTheirMasksAndListsAllow)
{
    j.Abre();
    j.Aba("pcGeral", 1);
    j.EscolheItem("cboTipoLeituraBl1", 1);
    QWidget* socket = j.W("frameConfiguracaoSocketBl1");
    j.Digita("maskIP", "300.1x.2.3", socket);
    // The mask drops the x and keeps 30 of 300, so both the widget and the core read 30.1.2.3.
    EXPECT_EQ(j.W<QLineEdit>("maskIP", socket)->text(), "30.1.2.3");
    EXPECT_EQ(j.Form().frameConfiguracaoSocketBl1.maskIP.Text(), "30.1.2.3");
    j.Digita("maskPorta", "4a001", socket);
    // The letter is dropped, and the core's text keeps a leading space before 4001.
    EXPECT_EQ(j.Form().frameConfiguracaoSocketBl1.maskPorta.Text(), " 4001");
    bool puerto = false;
    for (QLabel* rotulo : socket->findChildren<QLabel*>())
        puerto = puerto || rotulo->text() == "Puerto";
    EXPECT_TRUE(puerto);

    j.EscolheItem("cboTipoLeituraBl1", 0);
    QWidget* serial = j.W("frameConfiguracaoSerialBL1");
    auto* baud = j.W<QComboBox>("cbBaudRate", serial);
    EXPECT_FALSE(baud->isEditable());
    // A fixed list of 12 speeds with no typing; item 9 is 115200.
    EXPECT_EQ(baud->count(), 12);
    j.EscolheItem("cbBaudRate", 9, serial);
    EXPECT_EQ(j.Form().frameConfiguracaoSerialBL1.cbBaudRate.Text(), "115200");
    auto* porta = j.W<QComboBox>("cbPort", serial);
    EXPECT_TRUE(porta->isEditable());
    // The port list is editable, and its seventeenth entry, at index 16, is COM17.
    EXPECT_EQ(porta->itemText(16), "COM17");
    porta->setFocus();
    porta->lineEdit()->selectAll();
    // A path that is not in the list is typed in, and the core takes it as typed.
    QTest::keyClicks(porta->lineEdit(), j.FPty.DevicePath());
    EXPECT_EQ(j.Form().frameConfiguracaoSerialBL1.cbPort.Text(), j.FPty.DevicePath());
    j.Digita("edTolerancia", "");
    QTest::keyClick(j.W("edTolerancia"), Qt::Key_Tab);
    // An emptied tolerance becomes 0 once focus leaves it.
    EXPECT_EQ(j.W<QLineEdit>("edTolerancia")->text(), "0");
    j.Digita("edPosInicial_b1", "0");
    QTest::keyClick(j.W("edPosInicial_b1"), Qt::Key_Tab);
    // A starting position of 0 is shown as 1 on leaving, and the core stores 1.
    EXPECT_EQ(j.W<QLineEdit>("edPosInicial_b1")->text(), "1");
    EXPECT_EQ(j.Form().ConfiguracaoGeral.PosicaoInicial_BL1, 1.0);
    j.Digita("edTamanhoString_b1", "1,5");
    // The comma is not kept: "1,5" is stored as 15.
    EXPECT_EQ(j.Form().ConfiguracaoGeral.TamanhoString_BL1, 15.0);
}

TEST_F(TJanelaServidorTest, ThePortListIsReadAgainEachTimeItOpens)
{
    j.Configura("", j.PainelSerial(1));
    j.Abre();
    j.Aba("pcGeral", 1);
    QTemporaryDir byId;
    // The list's items now come from a temporary folder in place of the system's, so the test
    // controls which devices exist.
    j.Form().frameConfiguracaoSerialBL1.cbPort.SetFonteItens(
        [&] { return TframeConfiguracaoSerial::PortasDisponiveis(byId.path()); });
    auto* porta = j.W<QComboBox>("cbPort", j.W("frameConfiguracaoSerialBL1"));
    auto abre = [&] {
        // As the user opens the list: Alt+Down.
        porta->setFocus();
        // Alt+Down opens the popup. The items are collected while it is open, and the popup is
        // then closed.
        QTest::keyClick(porta, Qt::Key_Down, Qt::AltModifier);
        EXPECT_TRUE(porta->view()->isVisible());
        // The popup is at least as wide as its widest entry needs.
        EXPECT_GE(porta->view()->viewport()->width(), porta->view()->sizeHintForColumn(0));
        QStringList itens;
        for (int i = 0; i < porta->count(); ++i)
            itens << porta->itemText(i);
        porta->hidePopup();
        return itens;
    };
    // A scale plugged in while the window is open.
    TPseudoTerminal adaptador;
    const QString link = byId.filePath("usb-Maker_Scale_A1-if00-port0");
    ASSERT_TRUE(QFile::link(adaptador.DevicePath(), link));
    QStringList itens = abre();
    EXPECT_EQ(itens, TframeConfiguracaoSerial::PortasDisponiveis(byId.path()));
    // The linked device follows the 17 COM entries at indexes 0 to 16, so it sits at index 17.
    EXPECT_EQ(itens.value(17), link);
    // The saved path stays the current text although the list does not contain it.
    EXPECT_EQ(porta->currentText(), j.FPty.DevicePath());  // the saved port, not in the list

    ASSERT_TRUE(QFile::remove(link));
    itens = abre();
    // Reopening the list reads the folder again, so the removed link is gone.
    EXPECT_FALSE(itens.contains(link));
    EXPECT_EQ(itens.value(16), "COM17");
    EXPECT_EQ(porta->currentText(), j.FPty.DevicePath());
    EXPECT_EQ(j.Form().frameConfiguracaoSerialBL1.cbPort.Text(), j.FPty.DevicePath());
}

}  // namespace
