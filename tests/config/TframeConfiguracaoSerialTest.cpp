/*
 * Tests the serial settings frame: saving its fields into an INI file in the working folder,
 * loading a named section into a new port configuration, falling back to defaults for unusable
 * text, and refreshing its controls and port list. Each fixture test gets its own temporary
 * folder, and the frame is built on that folder's path. The regional settings are global, so every
 * test that changes them relies on TearDown to put the defaults back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include "config/TIniFile.h"
#include "config/TframeConfiguracaoSerial.h"
#include "platform/RegionalSettings.h"
#include "support/FileBytes.h"
#include "support/PseudoTerminal.h"

namespace {

class TframeConfiguracaoSerialTest : public ::testing::Test {
protected:
    // Restores the default regional settings after each test, so the comma separator set by the
    // first test cannot reach later ones.
    void TearDown() override { RegionalSettings::SetCurrent(RegionalSettings{}); }
    QString Ini() const { return FDir.filePath("ConfigSerial.ini"); }
    QTemporaryDir FDir;
    // Members are built in declaration order, so FDir already exists when the frame takes its
    // path.
    TframeConfiguracaoSerial FFrame{"frameConfiguracaoSerialBL1", FDir.path()};
};

TEST_F(TframeConfiguracaoSerialTest, InitialFieldsSaveAsTheDefaultsInTheWorkingDirectory)
{
    RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    RegionalSettings::SetCurrent(comma);
    // Index 1 of the stop-bits list is saved as "1.5" with a dot, even though the current decimal
    // separator is a comma.
    FFrame.cbStopBits.SetItemIndex(1);
    FFrame.Gravar();
    EXPECT_EQ(FFrame.CaminhoArquivo(), FDir.path() + "/ConfigSerial.ini");
    // Lines end in CRLF, and every key is written, with empty strings for the start and stop
    // texts.
    EXPECT_EQ(ReadBytes(Ini()),
              "[frameConfiguracaoSerialBL1]\r\nPort=COM1\r\nBaudRate=9600\r\nDataBits=8\r\n"
              "StopBits=1.5\r\nParity=None\r\nFlowControl=None\r\nStartString=\r\nStopString=\r\n");
    // Saving creates just the INI file in the folder and nothing else.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(TframeConfiguracaoSerialTest, LoadBuildsThePortFromTheSection)
{
    TIniFile ini(Ini());
    // The section and key are written in other letter cases and still found, so lookup ignores
    // case.
    ini.WriteString("FRAMECONFIGURACAOSERIALBL1", "port", "/dev/ttyUSB0");
    ini.WriteString("frameConfiguracaoSerialBL1", "BaudRate", "115200");
    ini.WriteString("frameConfiguracaoSerialBL1", "Parity", "Even");
    ini.WriteString("frameConfiguracaoSerialBL1", "FlowControl", "Hardware");
    // A quoted value keeps its inner spaces ("  "), while the unquoted spaces below are trimmed to
    // an empty string.
    ini.WriteString("frameConfiguracaoSerialBL1", "StartString", "\"  \"");
    ini.WriteString("frameConfiguracaoSerialBL1", "StopString", "   ");
    // Written under the other scale's section, so the load must not pick it up.
    ini.WriteString("frameConfiguracaoSerialBL2", "DataBits", "5");

    std::shared_ptr<TConfiguracaoSerial> porta = FFrame.Carregar("frameConfiguracaoSerialBL1");
    ASSERT_TRUE(porta);
    EXPECT_EQ(porta->Port(), "/dev/ttyUSB0");
    EXPECT_EQ(porta->BaudRate(), 115200);
    EXPECT_EQ(porta->DataBits(), 8);  // the other scale's section is not read
    EXPECT_EQ(porta->StopBits(), TStopBits::sbOneStopBit);
    EXPECT_EQ(porta->Parity().Bits, TParityBits::prEven);
    EXPECT_EQ(porta->FlowControl(), TConfiguracaoSerial::parseFlowControl(0));
    EXPECT_EQ(porta->startString(), "  ");
    EXPECT_EQ(porta->stopString(), "");
    // Loading builds the configuration but does not open the port.
    EXPECT_FALSE(porta->Connected());
}

TEST_F(TframeConfiguracaoSerialTest, MissingOrUnknownValuesKeepTheFieldsAndGiveTheDefaults)
{
    FFrame.cbBaudRate.SetText("19200");
    // With no file, the field keeps its typed text and the load does not create the file.
    FFrame.Carregar("frameConfiguracaoSerialBL1");  // no file at all
    EXPECT_EQ(FFrame.cbBaudRate.Text(), "19200");
    EXPECT_FALSE(QFile::exists(Ini()));

    // Text that is not a number is shown in the field as it is, while the built port falls back to
    // 9600.
    TIniFile(Ini()).WriteString("frameConfiguracaoSerialBL1", "BaudRate", "fast");
    std::shared_ptr<TConfiguracaoSerial> porta = FFrame.Carregar("frameConfiguracaoSerialBL1");
    EXPECT_EQ(FFrame.cbBaudRate.Text(), "fast");
    EXPECT_EQ(porta->BaudRate(), 9600);
    FFrame.Gravar();  // written back as it was read
    EXPECT_EQ(TIniFile(Ini()).ReadString("frameConfiguracaoSerialBL1", "BaudRate", ""), "fast");
}

// --check names these for a list text the load cannot use.
TEST(TframeConfiguracaoSerial, NamesWhatTheLoadUsesForNoChoice)
{
    // Each pair is a list key and the value the load uses when that key's text cannot be used.
    const std::pair<const char*, const char*> casos[] = {
        {"BaudRate", "9600"}, {"DataBits", "8"},          {"StopBits", "1"},
        {"Parity", "None"},   {"FlowControl", "no handshake"},
    };
    for (const auto& [chave, usado] : casos)
        EXPECT_EQ(TframeConfiguracaoSerial::UsadoSemEscolha(chave), usado) << chave;
}

TEST_F(TframeConfiguracaoSerialTest, EachReadGivesANewObjectAndRefreshOnlyEnables)
{
    // Each call builds a separate object, so the pointers differ even though the values match.
    std::shared_ptr<TConfiguracaoSerial> a = FFrame.ConfiguracaoPorta();
    std::shared_ptr<TConfiguracaoSerial> b = FFrame.ConfiguracaoPorta();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Port(), b->Port());
    EXPECT_EQ(a->BaudRate(), b->BaudRate());
    EXPECT_EQ(a->FlowControl(), b->FlowControl());

    int changes = 0;
    // Counts Alterado signals to show that one refresh emits exactly one.
    QObject::connect(&FFrame, &TframeConfiguracaoSerial::Alterado, [&] { ++changes; });
    FFrame.RefreshComponents(false);
    for (const TCampoPainel* campo : {&FFrame.cbPort, &FFrame.cbBaudRate, &FFrame.cbDataBits,
                                      &FFrame.cbStopBits, &FFrame.cbParity, &FFrame.cbFlowControl,
                                      &FFrame.edtStartString, &FFrame.edtStopString})
        EXPECT_FALSE(campo->Enabled());
    EXPECT_EQ(FFrame.cbPort.Text(), "COM1");
    // Disabling leaves the port text unchanged, and the single signal confirms one notification
    // per refresh.
    EXPECT_EQ(changes, 1);
    FFrame.RefreshComponents(true);
    EXPECT_TRUE(FFrame.edtStopString.Enabled());
}

// The port list is read when asked, never at construction: COM1 to COM17, the stable links of
// a by-id folder, then every port the system enumerates (here a real built-in UART, if any).
// A saved or typed text stays as it is while devices come and go.
TEST_F(TframeConfiguracaoSerialTest, ThePortListIsReadAgainAtEachRefreshAndKeepsTheText)
{
    QStringList com;
    for (int i = 1; i <= 17; ++i)
        com << QStringLiteral("COM%1").arg(i);
    // Before any refresh the list holds only COM1 to COM17, so construction does not enumerate
    // devices.
    EXPECT_EQ(FFrame.cbPort.Items(), com);
    FFrame.cbPort.AtualizaItens();
    EXPECT_EQ(FFrame.cbPort.Items(), TframeConfiguracaoSerial::PortasDisponiveis());

    QTemporaryDir byId;
    // The two pseudo-terminals give real device nodes for the by-id links to point at.
    TPseudoTerminal adaptador, outro;
    const QString link = byId.filePath("usb-Maker_Scale_A1-if00-port0");
    ASSERT_TRUE(QFile::link(adaptador.DevicePath(), link));
    // Replaces the item source so the by-id folder is the temporary one and not the system's.
    FFrame.cbPort.SetFonteItens([&] { return TframeConfiguracaoSerial::PortasDisponiveis(byId.path()); });
    FFrame.cbPort.SetText("/dev/ttyUSB7");
    FFrame.cbPort.AtualizaItens();
    const QStringList itens = FFrame.cbPort.Items();
    // The first 18 entries are the 17 COM names followed by the one link.
    EXPECT_EQ(itens.mid(0, 18), com + QStringList{link});
    for (const QSerialPortInfo& porta : QSerialPortInfo::availablePorts())
        EXPECT_TRUE(itens.contains(porta.systemLocation())) << porta.systemLocation().toStdString();
    EXPECT_EQ(FFrame.cbPort.Text(), "/dev/ttyUSB7");
    // The typed text matches no item, so no item is selected.
    EXPECT_EQ(FFrame.cbPort.ItemIndex(), -1);

    // Plugged in later: there at the next refresh, before the first link by name.
    const QString novo = byId.filePath("usb-Maker_Scale_A0-if00-port0");
    ASSERT_TRUE(QFile::link(outro.DevicePath(), novo));
    FFrame.cbPort.SetText(link);
    FFrame.cbPort.AtualizaItens();
    EXPECT_EQ(FFrame.cbPort.Items().mid(17, 2), QStringList({novo, link}));
    // The text now equals the link at position 18, so that item is selected.
    EXPECT_EQ(FFrame.cbPort.ItemIndex(), 18);
    // Unplugged: gone from the list, still the saved text.
    ASSERT_TRUE(QFile::remove(link));
    FFrame.cbPort.AtualizaItens();
    EXPECT_FALSE(FFrame.cbPort.Items().contains(link));
    EXPECT_EQ(FFrame.cbPort.Text(), link);
    EXPECT_EQ(FFrame.cbPort.ItemIndex(), -1);
}

}  // namespace
