#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/TVerificacaoConfiguracao.h"
#include "support/FileBytes.h"

namespace {

struct Caso {
    const char* Nome;
    QByteArray Arquivo;  // empty: no file
    bool Ok;
    QStringList Linhas;  // lines the report must hold
};

// The report names each value the program will not use as written with its section, says
// which panel sections are unused, and never writes the file.
TEST(TVerificacaoConfiguracaoTest, NamesEveryValueNotUsedAsWritten)
{
    const Caso casos[] = {
        {"baud rate and origin",
         "[GERAL]\r\nTipoLeituraOrigem_BL1=s\r\n[frameConfiguracaoSerialBL1]\r\nPort=/dev/null\r\nBaudRate=96000\r\n",
         false,
         {"[GERAL] TipoLeituraOrigem_BL1=s: begins with neither \"S\" (serial) nor \"E\" (Ethernet), with case: "
          "this scale has no origin",
          "[frameConfiguracaoSerialBL1] is not used by the current origins",
          "[frameConfiguracaoSerialBL1] BaudRate=96000: not one of 1200, 2400, 4800, 9600, 14400, 19200, 38400, "
          "56000, 57600, 115200, 128000, 256000; 9600 is used",
          "2 value(s) will not be used as written."}},
        {"sound",
         "[GERAL]\r\nPortaHost=9191\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
         "[frameConfiguracaoSerialBL1]\r\nPort=/dev/null\r\nBaudRate=9600\r\nParity=even\r\n",
         true,
         {"Every value is used as written."}},
        {"numbers, ports, expression and device",
         "[GERAL]\r\nPortaHost=70000\r\nTempoLeituraCom=5\r\nExpRegular=(\\d\r\nNBalanca=2\r\n"
         "UtilizaTolerancia=x\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=E\r\n"
         "IntervaloComando_BL1=5\r\nComandoLeitura_BL2=W\\q\r\n"
         "[frameConfiguracaoSerialBL1]\r\nPort=COM3\r\nStopBits=1.5\r\n"
         "[frameConfiguracaoSocketBl2]\r\nIpOrigem=10.0.0.300\r\nPortaOrigem=0\r\n",
         false,
         {"[GERAL] PortaHost=70000: not a port number from 1 to 65535: the server does not start",
          "[GERAL] TempoLeituraCom=5: below 10 ms; 10 ms is used",
          "[GERAL] UtilizaTolerancia=x: not a number in the regional form; the default is used",
          "[GERAL] IntervaloComando_BL1=5: below 20 ms; 20 ms is used",
          "[GERAL] ComandoLeitura_BL2=W\\q: unknown escape \\q: sent as written",
          "[frameConfiguracaoSerialBL1] StopBits=1.5: Linux serial drivers have no 1.5 stop bits: the port does not open",
          "[frameConfiguracaoSerialBL1] Port=COM3: a Windows port name: on Linux give the device, such as /dev/ttyS0, "
          "/dev/ttyUSB0, /dev/ttyACM0 or a stable /dev/serial/by-id/... name",
          "[frameConfiguracaoSocketBl2] IpOrigem=10.0.0.300: not an IPv4 address in dotted decimal",
          "[frameConfiguracaoSocketBl2] PortaOrigem=0: not a port number from 1 to 65535: the scale cannot be reached"}},
        {"no file", {}, true, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        const QString arquivo = dir.filePath("ConfigSerial.ini");
        if (!c.Arquivo.isEmpty())
            WriteBytes(arquivo, c.Arquivo);
        TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
        EXPECT_EQ(verificacao.Executa(), c.Ok) << verificacao.Linhas().join('\n').toStdString();
        for (const QString& linha : c.Linhas)
            EXPECT_TRUE(verificacao.Linhas().contains(linha))
                << linha.toStdString() << "\n--- report:\n" << verificacao.Linhas().join('\n').toStdString();
        if (c.Arquivo.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(arquivo));
            EXPECT_TRUE(verificacao.Linhas().value(0).endsWith("does not exist: the first start writes it with the defaults"));
        } else {
            EXPECT_EQ(ReadBytes(arquivo), c.Arquivo.toStdString());
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.Arquivo.isEmpty() ? 0 : 1);
    }
}

}  // namespace
