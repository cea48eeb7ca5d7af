/*
 * Tests how TFormServidor loads and saves ConfigSerial.ini. The first load writes the defaults
 * when no file exists. CarregaConfiguracaoGeral reads the first GERAL section and builds one
 * origin per scale, serial (Tcom) or socket (Tsok), chosen by the first letter of
 * TipoLeituraOrigem. GravaConfiguracaoGeral rewrites only its own keys and leaves the rest of the
 * file byte for byte. GERAL lives in the program folder and the panel sections in the working
 * directory. Values that cannot be read keep the current setting, and a file that cannot be read
 * or created stops the load. Each test gets a fresh temporary folder, and TearDown restores the
 * regional settings.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/TFormServidor.h"
#include "config/TIniFile.h"
#include "platform/RegionalSettings.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/RecordingUserInterface.h"

namespace {

// The exact bytes a first load writes: CRLF line ends, only the GERAL section, keys in this order,
// and backslashes in ExpRegular written as they are. Several tests compare the whole file with
// this byte for byte.
const char kDefaults[] =
    "[GERAL]\r\nInicializar=0\r\nPortaHost=9191\r\nExpRegular=\\d\\d\\d\\d\\d+\r\n"
    "TempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=0\r\nUtilizaTolerancia=0\r\n"
    "PassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
    "PosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n";

// FDir is declared before FForm, so the folder exists when its path reaches FForm's constructor.
// Here one folder serves as both the program folder and the working directory, so GERAL and the
// panel sections share one file.
class TFormServidorTest : public ::testing::Test {
protected:
    // One test switches the decimal separator to a comma. Without this reset, later tests would
    // parse decimals with a comma.
    void TearDown() override { RegionalSettings::SetCurrent(RegionalSettings{}); }
    // The single settings file, holding both GERAL and the panels because the two folders are the
    // same.
    QString Ini() const { return FDir.filePath("ConfigSerial.ini"); }
    // GERAL holding the given lines, as an existing installation wrote it.
    void WriteGeral(const QByteArray& lines) { WriteBytes(Ini(), "[GERAL]\r\n" + lines); }

    // Removed with its contents when the fixture ends.
    QTemporaryDir FDir;
    // The tests read the message boxes the form shows from FUi.Boxes.
    TRecordingUserInterface FUi;
    // The program folder and the working directory are the same path.
    TFormServidor FForm{FDir.path(), FDir.path()};
};

TEST_F(TFormServidorTest, FirstLoadWritesTheDefaultsAndBuildsTwoSerialOrigins)
{
    // Before any load the form has not started and has no origin type.
    EXPECT_FALSE(FForm.Iniciado());
    EXPECT_TRUE(FForm.TipoLeituraBL1().isEmpty());
    FForm.CarregaConfiguracaoGeral();

    // With no file present, the load creates it holding exactly the defaults.
    EXPECT_EQ(ReadBytes(Ini()), kDefaults);
    // Exactly one file in the folder, hidden and system entries included, so the save leaves no
    // temporary or backup file behind.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
    // The defaults written match a default-constructed TConfiguracaoGeral.
    EXPECT_EQ(FForm.ConfiguracaoGeral, TConfiguracaoGeral{});
    EXPECT_EQ(FForm.TipoLeituraBL1(), "S");
    EXPECT_EQ(FForm.TipoLeituraBL2(), "S");
    // Each scale gets its own serial origin with COM1, 9600 baud, 8 data bits, one stop bit and
    // default parity and flow control.
    for (const auto& porta : {FForm.Tcom1(), FForm.Tcom2()}) {
        ASSERT_TRUE(porta);
        EXPECT_EQ(porta->Port(), "COM1");
        EXPECT_EQ(porta->BaudRate(), 9600);
        EXPECT_EQ(porta->DataBits(), 8);
        EXPECT_EQ(porta->StopBits(), TStopBits::sbOneStopBit);
        EXPECT_EQ(porta->Parity(), TComParity{});
        EXPECT_EQ(porta->FlowControl(), TComFlowControl{});
    }
    // Two distinct objects, not one shared by both scales.
    EXPECT_NE(FForm.Tcom1(), FForm.Tcom2());
    // Both origins are serial, so neither scale has a socket.
    EXPECT_FALSE(FForm.Tsok1());
    EXPECT_FALSE(FForm.Tsok2());
    EXPECT_TRUE(FUi.Boxes.empty());
}

TEST_F(TFormServidorTest, AnInstallationsFileIsReadAndASaveChangesOnlyItsKeys)
{
    // An existing file with a comment line holding a byte outside ASCII, a differently cased
    // section and key, spaces and quotes around values, an unknown key, a missing TempoLeituraCom,
    // and panel sections in other cases.
    const QByteArray before =
        "; Configuraci\xF3n del servidor\r\n"
        "[Geral]\r\n"
        "inicializar=1\r\n"
        "PORTAHOST = \"9292\"\r\n"
        "ExpRegular='\\d+'\r\n"
        "Obsoleto=xyz\r\n"
        "NBalanca=2\r\n"
        "UtilizaTolerancia=0.5\r\n"
        "TipoLeituraOrigem_BL1=Ethernet\r\n"
        "TipoLeituraOrigem_BL2=S\r\n"
        "PosicaoInicial_BL1=3\r\n"
        "\r\n"
        "[frameConfiguracaoSocketBl1]\r\n"
        "IpOrigem=192.168.0.20\r\n"
        "PortaOrigem= 4001\r\n"
        "[FRAMECONFIGURACAOSERIALBL2]\r\n"
        "Port=COM3\r\n"
        "StartString=\xD3K\r\n"
        "[Otra]\r\n"
        "Clave=\xD3\r\n";
    WriteBytes(Ini(), before);
    FForm.CarregaConfiguracaoGeral();

    const TConfiguracaoGeral& c = FForm.ConfiguracaoGeral;
    // "inicializar=1" matches the key without regard to case.
    EXPECT_TRUE(c.Inicializar);
    // The spaces around '=' and the double quotes are dropped.
    EXPECT_EQ(c.PortaHost, "9292");
    EXPECT_EQ(c.ExpRegular, "\\d+");
    // An absent key takes its default.
    EXPECT_EQ(c.TempoLeituraCom, "1000");
    EXPECT_EQ(c.NBalanca, 2);
    EXPECT_EQ(c.UtilizaTolerancia, 0.5);
    // "Ethernet" starts with E, so scale 1 gets a socket origin built from
    // frameConfiguracaoSocketBl1.
    EXPECT_EQ(c.TipoLeituraOrigem_BL1, "Ethernet");
    EXPECT_EQ(c.PosicaoInicial_BL1, 3);
    ASSERT_TRUE(FForm.Tsok1());
    EXPECT_EQ(FForm.Tsok1()->Address(), "192.168.0.20");
    // The leading space in "PortaOrigem= 4001" does not stop the number being read.
    EXPECT_EQ(FForm.Tsok1()->Port(), 4001);
    EXPECT_FALSE(FForm.Tcom1());
    // The section "[FRAMECONFIGURACAOSERIALBL2]" is found despite its case, so section names also
    // match without case.
    ASSERT_TRUE(FForm.Tcom2());
    EXPECT_EQ(FForm.Tcom2()->Port(), "COM3");
    EXPECT_EQ(FForm.Tcom2()->startString(), QString::fromUtf8("ÓK"));
    // Scale 1 is Ethernet, so its serial panel is not read and keeps COM1.
    EXPECT_EQ(FForm.frameConfiguracaoSerialBL1.cbPort.Text(), "COM1");  // not loaded

    FForm.ConfiguracaoGeral.PassaZero = true;
    FForm.GravaConfiguracaoGeral();
    // Present keys stay where they are, with the file's spelling of the name and the value
    // rewritten plainly (no quotes, no spaces). Obsoleto stays. The known keys that were missing
    // go at the end of the section, before its blank line, in kDefaults order: TempoLeituraCom,
    // VisualizarLeituras, PassaZero, TamanhoString_BL1, PosicaoInicial_BL2, TamanhoString_BL2.
    // Every other section stays byte for byte, including "PortaOrigem= 4001".
    EXPECT_EQ(ReadBytes(Ini()),
              "; Configuraci\xF3n del servidor\r\n"
              "[Geral]\r\n"
              "inicializar=1\r\n"
              "PORTAHOST=9292\r\n"
              "ExpRegular=\\d+\r\n"
              "Obsoleto=xyz\r\n"
              "NBalanca=2\r\n"
              "UtilizaTolerancia=0.5\r\n"
              "TipoLeituraOrigem_BL1=Ethernet\r\n"
              "TipoLeituraOrigem_BL2=S\r\n"
              "PosicaoInicial_BL1=3\r\n"
              "TempoLeituraCom=1000\r\n"
              "VisualizarLeituras=0\r\n"
              "PassaZero=1\r\n"
              "TamanhoString_BL1=0\r\n"
              "PosicaoInicial_BL2=1\r\n"
              "TamanhoString_BL2=0\r\n"
              "\r\n"
              "[frameConfiguracaoSocketBl1]\r\n"
              "IpOrigem=192.168.0.20\r\n"
              "PortaOrigem= 4001\r\n"
              "[FRAMECONFIGURACAOSERIALBL2]\r\n"
              "Port=COM3\r\n"
              "StartString=\xD3K\r\n"
              "[Otra]\r\n"
              "Clave=\xD3\r\n");
}

// Each row gives one GERAL line, whether the decimal separator is a comma, and a test the loaded
// setting must pass. Each load starts from a fresh form, so "kept" means the constructor's
// default. Examples: "Inicializar=2" counts as true, "yes" leaves false. "0x2" and "0x10" are read
// as hexadecimal, 2 and 16. "2.5" and "2,5" are not whole numbers, so the position stays 1. "0,5"
// gives 0.5 only when the separator is a comma. An all-blank PortaHost becomes empty, and quotes
// around "500" are dropped.
const struct {
    const char* Line;
    bool Comma;
    std::function<bool(const TConfiguracaoGeral&)> Holds;
} kValoresIlegiveis[] = {
    {"Inicializar=2", false, [](auto& c) { return c.Inicializar; }},
    {"Inicializar=yes", false, [](auto& c) { return !c.Inicializar; }},
    {"NBalanca=0x2", false, [](auto& c) { return c.NBalanca == 2; }},
    {"NBalanca=dos", false, [](auto& c) { return c.NBalanca == 1; }},
    {"PosicaoInicial_BL1=0x10", false, [](auto& c) { return c.PosicaoInicial_BL1 == 16; }},
    {"PosicaoInicial_BL1=2.5", false, [](auto& c) { return c.PosicaoInicial_BL1 == 1; }},
    {"PosicaoInicial_BL1=2,5", true, [](auto& c) { return c.PosicaoInicial_BL1 == 1; }},
    {"UtilizaTolerancia=0,5", false, [](auto& c) { return c.UtilizaTolerancia == 0; }},
    {"UtilizaTolerancia=0,5", true, [](auto& c) { return c.UtilizaTolerancia == 0.5; }},
    {"UtilizaTolerancia=", false, [](auto& c) { return c.UtilizaTolerancia == 0; }},
    {"PortaHost=  ", false, [](auto& c) { return c.PortaHost.isEmpty(); }},
    {"TempoLeituraCom=\"500\"", false, [](auto& c) { return c.TempoLeituraCom == "500"; }},
};

// Each row is written alone under GERAL, loaded into a new form, and checked with its predicate.
TEST_F(TFormServidorTest, ValuesThatCannotBeReadKeepTheCurrentSetting)
{
    RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    for (const auto& c : kValoresIlegiveis) {
        // Chosen per row; TearDown restores the default afterwards.
        RegionalSettings::SetCurrent(c.Comma ? comma : RegionalSettings{});
        WriteGeral(QByteArray(c.Line) + "\r\n");
        TFormServidor form(FDir.path(), FDir.path());
        form.CarregaConfiguracaoGeral();
        // On failure, the message names the line and the separator in use.
        EXPECT_TRUE(c.Holds(form.ConfiguracaoGeral)) << c.Line << " comma " << c.Comma;
    }
}

TEST_F(TFormServidorTest, TheOriginLetterChoosesThePanel)
{
    // Only the first letter decides, with case: 'S' gives a serial origin and 'E' a socket origin.
    // "ethernet", "s", an empty text and "X" give no origin at all.
    struct {
        const char* Bl1;
        const char* Bl2;
        bool Tcom1, Tsok1, Tcom2, Tsok2;
    } cases[] = {
        {"S", "E", true, false, false, true},
        {"Ethernet", "Serial", false, true, true, false},
        {"ethernet", "s", false, false, false, false},
        {"", "X", false, false, false, false},
    };
    for (const auto& c : cases) {
        // Only scale 2 gets a socket section with an address and port. FForm is reused, so each
        // load must replace the previous case's objects.
        WriteGeral(QByteArray("TipoLeituraOrigem_BL1=") + c.Bl1 + "\r\nTipoLeituraOrigem_BL2=" + c.Bl2 +
                   "\r\n[frameConfiguracaoSocketBl2]\r\nIpOrigem=10.0.0.2\r\nPortaOrigem=502\r\n");
        // Cleared first so the count below covers this load alone.
        FUi.Boxes.clear();
        FForm.CarregaConfiguracaoGeral();
        EXPECT_EQ(bool(FForm.Tcom1()), c.Tcom1) << c.Bl1;
        EXPECT_EQ(bool(FForm.Tsok1()), c.Tsok1) << c.Bl1;
        EXPECT_EQ(bool(FForm.Tcom2()), c.Tcom2) << c.Bl2;
        EXPECT_EQ(bool(FForm.Tsok2()), c.Tsok2) << c.Bl2;
        // The origin text is kept as written even when it chooses no origin.
        EXPECT_EQ(FForm.TipoLeituraBL1(), c.Bl1);
        EXPECT_EQ(FForm.ConfiguracaoGeral.TipoLeituraOrigem_BL2, c.Bl2);
        // Scale 1's Ethernet panel holds only its empty initial port.
        EXPECT_EQ(FUi.Boxes.size(), c.Tsok1 ? 1u : 0u) << c.Bl1;
    }
}

TEST_F(TFormServidorTest, EachLoadBuildsNewObjectsAndLeavesTheOldOnesToTheirHolders)
{
    FForm.CarregaConfiguracaoGeral();
    // This shared_ptr keeps the first load's serial object alive after the reload.
    std::shared_ptr<TConfiguracaoSerial> held = FForm.Tcom1();
    // Changes the stored port behind the form's back.
    TIniFile(Ini()).WriteString("frameConfiguracaoSerialBL1", "Port", "COM4");
    FForm.CarregaConfiguracaoGeral();
    ASSERT_TRUE(FForm.Tcom1());
    // The reload builds a new object instead of changing the one already handed out.
    EXPECT_NE(FForm.Tcom1(), held);
    EXPECT_EQ(FForm.Tcom1()->Port(), "COM4");
    // The old object keeps the port it was built with.
    EXPECT_EQ(held->Port(), "COM1");

    // What was typed since the last save is replaced by the stored values.
    FForm.ConfiguracaoGeral.PortaHost = "1234";
    FForm.CarregaConfiguracaoGeral();
    // The reload reads the file, which still holds the default 9191.
    EXPECT_EQ(FForm.ConfiguracaoGeral.PortaHost, "9191");
}

TEST_F(TFormServidorTest, GeneralSectionInTheProgramFolderPanelsInTheWorkingDirectory)
{
    QTemporaryDir work;
    // The trailing slash on the program folder still gives a path with a single separator.
    TFormServidor form(FDir.path() + "/", work.path());
    EXPECT_EQ(form.CaminhoConfiguracao(), FDir.path() + "/ConfigSerial.ini");
    form.CarregaConfiguracaoGeral();
    // The first load writes only GERAL, in the program folder, and creates no file in the working
    // directory.
    EXPECT_FALSE(QFile::exists(work.filePath("ConfigSerial.ini")));

    // A page change: the four panels, then GERAL.
    form.frameConfiguracaoSerialBL1.Gravar();
    form.frameConfiguracaoSerialBL2.Gravar();
    form.frameConfiguracaoSocketBl1.Gravar();
    form.frameConfiguracaoSocketBl2.Gravar();
    form.GravaConfiguracaoGeral();
    // The panel saves did not touch the program folder's file.
    EXPECT_EQ(ReadBytes(Ini()), kDefaults);
    // The working directory's file holds the four panels in the order they were saved, and no
    // GERAL.
    const std::string panels = ReadBytes(work.filePath("ConfigSerial.ini"));
    const auto at = [&](const char* section) { return panels.find(section); };
    EXPECT_LT(at("[frameConfiguracaoSerialBL1]"), at("[frameConfiguracaoSerialBL2]"));
    EXPECT_LT(at("[frameConfiguracaoSerialBL2]"), at("[frameConfiguracaoSocketBl1]"));
    EXPECT_LT(at("[frameConfiguracaoSocketBl1]"), at("[frameConfiguracaoSocketBl2]"));
    EXPECT_EQ(panels.find("[GERAL]"), std::string::npos);
}

TEST_F(TFormServidorTest, AFileThatCannotBeCreatedStopsTheLoadWithItsPath)
{
    // The program folder does not exist, so the first load cannot write its defaults.
    TFormServidor form(FDir.filePath("missing"), FDir.path());
    try {
        form.CarregaConfiguracaoGeral();
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        // The message carries the full path of the file it failed to write.
        EXPECT_EQ(e.Message(), "Unable to write to " + FDir.filePath("missing/ConfigSerial.ini"));
    }
    // The load stops before any origin is built.
    EXPECT_FALSE(form.Tcom1());
}

TEST_F(TFormServidorTest, AnyBytesLoadKeepingWhatCannotBeRead)
{
    // Every byte but NUL, which makes a file that is not text, refused whole (below).
    QByteArray garbage;
    // 131 is odd, so (i*131+7)&0xFF takes each of the 256 byte values once in every 256 steps;
    // 2048 steps give eight rounds. Zero is swapped for 0x01.
    for (int i = 0; i < 2048; ++i)
        garbage.append(char((i * 131 + 7) & 0xFF) ? char((i * 131 + 7) & 0xFF) : '\x01');
    // A key before any section, the garbage, then a GERAL section with lone CR line ends, a later
    // "[geral]" and a third "[GERAL]" with repeated keys and a 10 MiB value. PortaHost coming out
    // as "1" shows that a lone CR ends a line.
    WriteBytes(Ini(), "NBalanca=2\r\n" + garbage + "\n[GERAL]\rPortaHost=1\r[geral]\nNBalanca=2\n" +
                          "[GERAL]\r\nPortaHost=2\r\nPortaHost=3\r\nExpRegular=" +
                          QByteArray(10 * 1024 * 1024, '9'));
    FForm.CarregaConfiguracaoGeral();
    // Only the first GERAL section is read, so the later PortaHost values, the later NBalanca and
    // the huge ExpRegular are not taken.
    EXPECT_EQ(FForm.ConfiguracaoGeral.PortaHost, "1");
    EXPECT_EQ(FForm.ConfiguracaoGeral.NBalanca, 1);  // only the first GERAL counts
    EXPECT_EQ(FForm.ConfiguracaoGeral.ExpRegular, "\\d\\d\\d\\d\\d+");
    // An existing file without origin keys gives no origin at the first load.
    EXPECT_TRUE(FForm.TipoLeituraBL1().isEmpty());
    EXPECT_FALSE(FForm.Tcom1());
}

}  // namespace

TEST_F(TFormServidorTest, TheRequestKeysAreWrittenOnlyOnceTheyDifferOrWerePresent)
{
    // A file from before the keys: loaded and saved, byte for byte the same.
    WriteBytes(Ini(), kDefaults);
    FForm.CarregaConfiguracaoGeral();
    // The request keys are absent, so they take their defaults: an empty command and a 200 ms
    // interval.
    EXPECT_EQ(FForm.ConfiguracaoGeral.ComandoLeitura_BL1, "");
    EXPECT_EQ(FForm.ConfiguracaoGeral.IntervaloComando_BL1, 200);
    FForm.GravaConfiguracaoGeral();
    // Both request keys are absent and at their defaults, so the save adds neither.
    EXPECT_EQ(ReadBytes(Ini()), kDefaults);

    // Set: appended; set back to the default: kept, as the user last wrote it.
    FForm.ConfiguracaoGeral.ComandoLeitura_BL1 = "SI\\r\\n";
    FForm.GravaConfiguracaoGeral();
    // A request key that differs from its default is added at the end of GERAL.
    EXPECT_EQ(ReadBytes(Ini()), std::string(kDefaults) + "ComandoLeitura_BL1=SI\\r\\n\r\n");
    FForm.ConfiguracaoGeral.ComandoLeitura_BL1 = "";
    FForm.GravaConfiguracaoGeral();
    // Once present, the key stays even after going back to the empty default.
    EXPECT_EQ(ReadBytes(Ini()), std::string(kDefaults) + "ComandoLeitura_BL1=\r\n");

    // Present with the default value: kept where it stands.
    WriteGeral("IntervaloComando_BL2=200\r\nComandoLeitura_BL1=\\x02W\\r\\q\r\nIntervaloComando_BL1=5\r\n");
    FForm.CarregaConfiguracaoGeral();
    FForm.GravaConfiguracaoGeral();
    // The keys keep their place and order through a load and a save.
    EXPECT_TRUE(ReadBytes(Ini()).starts_with(
        "[GERAL]\r\nIntervaloComando_BL2=200\r\nComandoLeitura_BL1=\\x02W\\r\\q\r\nIntervaloComando_BL1=5\r\n"));
    // The absent key at its default is still not written.
    EXPECT_EQ(ReadBytes(Ini()).find("ComandoLeitura_BL2"), std::string::npos);

    // The reader gets the bytes, what is no escape as written, and at least 20 ms.
    FForm.inicializaBasculas();
    ASSERT_TRUE(FForm.LeitorB1());
    // "\x02" and "\r" become single bytes, and the unknown "\q" stays as a backslash and a q.
    EXPECT_EQ(FForm.LeitorB1()->Comando(), QByteArray("\x02W\r\\q"));
    // The configured 5 ms is raised to the 20 ms minimum.
    EXPECT_EQ(FForm.LeitorB1()->IntervaloComando(), 20);
    EXPECT_EQ(FForm.LeitorB2()->Comando(), QByteArray());
    // Scale 2 has no request keys, so it gets an empty command and the 200 ms default.
    EXPECT_EQ(FForm.LeitorB2()->IntervaloComando(), 200);
}

namespace {

// A settings file that cannot be read is never taken for an empty one: the load raises with
// the reason and changes nothing, whichever of the two files it is. At the first load no
// defaults are written over it; at a later one the settings and origin objects in use stay.
TEST(TFormServidorLeituraTest, AFileThatCannotBeReadFailsTheLoadAndChangesNothing)
{
    // Valid contents for each file, so a later load has settings that differ from the defaults.
    const QByteArray geral = "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\nPortaHost=4242\r\n";
    const QByteArray paineis = "[frameConfiguracaoSerialBL1]\r\nPort=/dev/ttyS7\r\n";
    // Every kind of unreadable file, in either folder, at a first load and at a later one.
    for (const auto tipo : TArquivoIlegivel::Todos()) {
        for (const bool doPrograma : {true, false}) {
            for (const bool primeira : {true, false}) {
                QTemporaryDir programa;
                QTemporaryDir trabalho;
                // The file that will be made unreadable.
                const QString ruim = (doPrograma ? programa : trabalho).filePath("ConfigSerial.ini");
                WriteBytes(programa.filePath("ConfigSerial.ini"), geral);
                WriteBytes(trabalho.filePath("ConfigSerial.ini"), paineis);
                TRecordingUserInterface ui;
                TFormServidor form(programa.path(), trabalho.path());
                // FormCreate does the earlier load, which takes PortaHost 4242 and scale 1's
                // serial origin from the files.
                if (!primeira)
                    form.FormCreate();
                // Snapshots taken before the failing load, for comparison afterwards.
                const TConfiguracaoGeral antes = form.ConfiguracaoGeral;
                const std::shared_ptr<TConfiguracaoSerial> tcom1 = form.Tcom1();
                // The valid file is removed so TArquivoIlegivel can put its unreadable kind at the
                // same path.
                QFile::remove(ruim);
                TArquivoIlegivel arquivo(tipo, ruim);
                SCOPED_TRACE(std::string(arquivo.Nome()) + (doPrograma ? " in the program folder" : " in the working directory") +
                             (primeira ? ", first load" : ", later load"));
                // The file's state before the load, so the test can show the load did not alter
                // it.
                const QByteArray estado = arquivo.Estado();
                try {
                    form.CarregaConfiguracaoGeral();
                    ADD_FAILURE() << "loaded";
                } catch (const EIniFileReadError& e) {
                    // The message names the path and the reason given by TArquivoIlegivel.
                    EXPECT_EQ(e.Message(), "Unable to read " + ruim + ": " + arquivo.Razao());
                }
                EXPECT_EQ(form.ConfiguracaoGeral, antes);
                // A failed first load keeps the constructor's 9191 and writes no defaults. A
                // failed later load keeps 4242.
                EXPECT_EQ(form.ConfiguracaoGeral.PortaHost, primeira ? "9191" : "4242");
                EXPECT_EQ(form.Tcom1(), tcom1);
                EXPECT_EQ(form.TipoLeituraBL1(), primeira ? "" : "S");
                EXPECT_EQ(arquivo.Estado(), estado);
                // The error is raised to the caller, and no message box is shown.
                EXPECT_TRUE(ui.Boxes.empty());
            }
        }
    }
}

}  // namespace
