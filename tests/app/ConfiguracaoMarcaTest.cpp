#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/TFormServidor.h"
#include "support/FileBytes.h"
#include "support/RecordingUserInterface.h"
#include "support/RecordingWarnings.h"

// A settings file an editor saved with a UTF-8 byte-order mark keeps its first section: the
// server gets its port and its scale, and a save keeps the mark.
TEST(ConfiguracaoMarca, AFileWithAUtf8MarkKeepsItsFirstSection)
{
    QTemporaryDir dir;
    TRecordingUserInterface ui;
    TRecordingWarnings warnings;
    TFormServidor form(dir.path(), dir.path());
    const QString ini = dir.filePath("ConfigSerial.ini");
    WriteBytes(ini, "\xEF\xBB\xBF[GERAL]\r\nPortaHost=9292\r\nTipoLeituraOrigem_BL1=S\r\n"
                    "[frameConfiguracaoSerialBL1]\r\nPort=/dev/ttyUSB0\r\n");
    form.CarregaConfiguracaoGeral();
    EXPECT_EQ(form.ConfiguracaoGeral.PortaHost, "9292");
    ASSERT_TRUE(form.Tcom1());
    EXPECT_EQ(form.Tcom1()->Port(), "/dev/ttyUSB0");
    form.GravaConfiguracaoGeral();
    EXPECT_EQ(ReadBytes(ini).substr(0, 22), "\xEF\xBB\xBF[GERAL]\r\nPortaHost=");
    EXPECT_EQ(warnings.Lines.size(), 1);
    EXPECT_TRUE(ui.Boxes.empty());
}
