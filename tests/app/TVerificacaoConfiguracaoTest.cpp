/*
 * Tests TVerificacaoConfiguracao. Given a program folder and a working directory, it reads
 * ConfigSerial.ini, and Executa returns whether the settings pass, while Linhas holds the report.
 * A value the program will not use as written is named with its section and key. It fails the
 * check when a scale in use reads it, and is only a note otherwise. The files are never written.
 * The tests build files, serial devices (a pseudo terminal) and listening sockets, and hold the
 * report against the program's own parsing functions, so the check and the load agree.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <optional>

#include "app/TFormServidor.h"
#include "app/TVerificacaoConfiguracao.h"
#include "config/TIniFile.h"
#include "platform/TComPort.h"
#include "support/ArquivoIlegivel.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/LoopbackListener.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/ScopedEnv.h"
#include "support/ServidorEmCurso.h"
#include "support/TextosEsperados.h"
#include "support/Wait.h"

namespace {

// A server runs throughout, so the check leaves the ports alone unless a test says otherwise.
class TVerificacaoConfiguracaoTest : public ::testing::Test {
protected:
    // If the fixture's server could not be brought up, the assertion stops the test before its
    // body runs.
    void SetUp() override { ASSERT_TRUE(FServidor.Retido()); }
    TServidorEmCurso FServidor;
};

// One report case: the file contents, the expected result of Executa, and lines that must each
// appear whole in the report. Other lines may appear too.
struct Caso {
    const char* Nome;
    QByteArray Arquivo;  // empty: no file
    bool Ok;
    // Not the whole report; only these lines must be present.
    QStringList Linhas;  // lines the report must hold
};

// The report names each value the program will not use as written with its section, says
// which panel sections are unused, and never writes the file.
TEST_F(TVerificacaoConfiguracaoTest, NamesEveryValueNotUsedAsWritten)
{
    // A real serial device, so that a Port naming it passes and only the value under test is
    // named.
    TPseudoTerminal pty;  // a serial device that exists
    const QByteArray porta = "Port=" + pty.DevicePath().toUtf8() + "\r\n";
    // The first case fails with a count of 2: the lower-case origin and the baud rate. The line
    // about the unused panel is not counted. The "sound" case passes. The third gathers one value
    // per rule. The fourth shows that an unknown format also makes that scale's command unused.
    // The fifth shows that "SICS" is read as the sics preset. The last writes no file.
    const Caso casos[] = {
        {"baud rate and origin",
         "[GERAL]\r\nTipoLeituraOrigem_BL1=s\r\n[frameConfiguracaoSerialBL1]\r\n" + porta + "BaudRate=96000\r\n",
         false,
         {"[GERAL] TipoLeituraOrigem_BL1=s: begins with neither \"S\" (serial) nor \"E\" (Ethernet), with case: "
          "this scale has no origin",
          "[frameConfiguracaoSerialBL1] is not used by the current origins",
          "[frameConfiguracaoSerialBL1] BaudRate=96000: not one of 1200, 2400, 4800, 9600, 14400, 19200, 38400, "
          "56000, 57600, 115200, 128000, 256000; 9600 is used",
          "2 value(s) will not be used as written."}},
        {"sound",
         "[GERAL]\r\nPortaHost=9191\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
         "[frameConfiguracaoSerialBL1]\r\n" + porta + "BaudRate=9600\r\nParity=even\r\n",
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
        {"formats and their commands",
         "[GERAL]\r\nNBalanca=2\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
         "Formato_BL1=mettle\r\nComandoZero_BL1=Z\r\n"
         "Formato_BL2=expressao\r\nExpFormato_BL2=(\\d+)\r\n"
         "[frameConfiguracaoSerialBL1]\r\n" + porta + "[frameConfiguracaoSerialBL2]\r\n" + porta,
         false,
         {"[GERAL] Formato_BL1=mettle: Unknown telegram format 'mettle' (known: toledo, toledo-cks, sics, stgs, "
          "expressao): no weight is ever read",
          "[GERAL] ComandoZero_BL1=Z: commands are written only to a scale with a format; not used",
          "[GERAL] ExpFormato_BL2=(\\d+): The expression '(\\d+)' has no group named 'weight': no weight is ever read"}},
        {"a preset's own command wins over the key",
         "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\nFormato_BL1=SICS\r\nComandoTara_BL1=T\r\n"
         "[frameConfiguracaoSerialBL1]\r\n" + porta,
         false,
         {"[GERAL] ComandoTara_BL1=T: the format sics has its own command; not used"}},
        {"no file", {}, true, {}},
    };
    // Each case gets a fresh folder that serves as both the program folder and the working
    // directory.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        const QString arquivo = dir.filePath("ConfigSerial.ini");
        // An empty Arquivo means no file is written at all.
        if (!c.Arquivo.isEmpty())
            WriteBytes(arquivo, c.Arquivo);
        TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
        // On failure, the whole report is printed.
        EXPECT_EQ(verificacao.Executa(), c.Ok) << verificacao.Linhas().join('\n').toStdString();
        for (const QString& linha : c.Linhas)
            EXPECT_TRUE(verificacao.Linhas().contains(linha))
                << linha.toStdString() << "\n--- report:\n" << verificacao.Linhas().join('\n').toStdString();
        // With no file, the check does not create one, and its first line says the first start
        // will write the defaults.
        if (c.Arquivo.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(arquivo));
            EXPECT_TRUE(verificacao.Linhas().value(0).endsWith("does not exist: the first start writes it with the defaults"));
        } else {
            // The check leaves the file byte for byte as it was.
            EXPECT_EQ(ReadBytes(arquivo), c.Arquivo.toStdString());
        }
        // No other file is left in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.Arquivo.isEmpty() ? 0 : 1);
    }
}

}  // namespace

namespace {

// A port that names no serial device is a problem where a scale uses it; a value no scale in
// use reads is a note that leaves the status alone.
TEST_F(TVerificacaoConfiguracaoTest, NamesPortsThatCannotWorkAndNotesWhatNoScaleUses)
{
    TPseudoTerminal pty;
    const QByteArray serial1 = "[frameConfiguracaoSerialBL1]\r\nPort=" + pty.DevicePath().toUtf8() + "\r\n";
    const QByteArray escala2 = "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\nPosicaoInicial_BL2=x\r\nTipoLeituraOrigem_BL2=q\r\n";
    // Whether this machine has a serial device named COM1. It decides whether the missing-section
    // case passes.
    const bool com1Serial = TComPort::CheckDevice("COM1").Kind == TComPort::TDeviceCheck::TKind::Serial;
    // "/tmp" is a directory and "/dev/null" a mem character device, so neither is a serial port. A
    // missing panel falls back to COM1. With NBalanca at its default 1, scale 2's bad position and
    // bad origin are counted, but as notes, so the check passes. Adding NBalanca=2 into the same
    // GERAL section makes them fail. An unused socket panel with a blank port is still named, but
    // only as a note.
    const Caso casos[] = {
        {"a folder", "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n[frameConfiguracaoSerialBL1]\r\nPort=/tmp\r\n", false,
         {"[frameConfiguracaoSerialBL1] Port=/tmp: not a serial device (a directory)",
          "1 value(s) will not be used as written."}},
        {"/dev/null", "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n[frameConfiguracaoSerialBL1]\r\nPort=/dev/null\r\n", false,
         {"[frameConfiguracaoSerialBL1] Port=/dev/null: not a serial device (a character device of the mem subsystem)"}},
        {"a missing section is COM1", "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n", com1Serial,
         com1Serial ? QStringList{}
                    : QStringList{"[frameConfiguracaoSerialBL1] is missing: the defaults are used (port COM1)",
                                  "[frameConfiguracaoSerialBL1] Port=COM1: a Windows port name: on Linux give the "
                                  "device, such as /dev/ttyS0, /dev/ttyUSB0, /dev/ttyACM0 or a stable "
                                  "/dev/serial/by-id/... name"}},
        {"scale 2's keys with one scale", escala2 + serial1, true,
         {"[GERAL] the keys of scale 2 are not used while NBalanca is not 2",
          "[GERAL] PosicaoInicial_BL2=x: not a whole number; the default is used",
          "[GERAL] TipoLeituraOrigem_BL2=q: begins with neither \"S\" (serial) nor \"E\" (Ethernet), with case: "
          "this scale has no origin",
          "2 value(s) will not be used as written.",
          "2 of them no scale in use reads: notes only, which leave the status alone."}},
        {"scale 2's keys with two scales", escala2 + "NBalanca=2\r\n" + serial1, false,
         {"[GERAL] PosicaoInicial_BL2=x: not a whole number; the default is used",
          "2 value(s) will not be used as written."}},
        {"an unused panel", "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n" + serial1 +
                                "[frameConfiguracaoSocketBl1]\r\nIpOrigem=\r\nPortaOrigem=     \r\n",
         true,
         {"[frameConfiguracaoSocketBl1] is not used by the current origins",
          "[frameConfiguracaoSocketBl1] PortaOrigem=: not a port number from 1 to 65535: the scale cannot be reached"}},
    };
    // Every case here writes a file, even when it is empty.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        WriteBytes(dir.filePath("ConfigSerial.ini"), c.Arquivo);
        TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
        EXPECT_EQ(verificacao.Executa(), c.Ok) << verificacao.Linhas().join('\n').toStdString();
        for (const QString& linha : c.Linhas)
            EXPECT_TRUE(verificacao.Linhas().contains(linha))
                << linha.toStdString() << "\n--- report:\n" << verificacao.Linhas().join('\n').toStdString();
    }
}

// The file exactly as the window saves it (the panels of the origins not in use hold the
// window's empty fields) passes when the scale in use is sound.
TEST_F(TVerificacaoConfiguracaoTest, TheWindowsOwnSavePasses)
{
    TPseudoTerminal pty;
    QTemporaryDir dir;
    {
        // The form and its recording interface exist only inside this block, which ends before the
        // check reads the file.
        TRecordingUserInterface ui;
        TFormServidor form(dir.path(), dir.path());
        // Loads the settings, writing the defaults because no file exists.
        form.FormCreate();
        form.frameConfiguracaoSerialBL1.cbPort.SetText(pty.DevicePath());
        // A page change saves the panels and then GERAL, as the window does.
        form.pcGeralChange();
    }
    TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
    // The save passes the check with only the device path set.
    EXPECT_TRUE(verificacao.Executa()) << verificacao.Linhas().join('\n').toStdString();
    // The unused socket panels were saved with empty fields.
    EXPECT_TRUE(verificacao.Linhas().contains("[frameConfiguracaoSocketBl1] is not used by the current origins"));
    // Those empty fields are reported as notes in the final line, not as failures.
    EXPECT_TRUE(verificacao.Linhas().last().endsWith("notes only, which leave the status alone."))
        << verificacao.Linhas().join('\n').toStdString();
}

// A settings file that exists but cannot be read is named with the reason and fails the check,
// whichever of the two it is; neither is touched.
TEST_F(TVerificacaoConfiguracaoTest, FilesThatCannotBeReadAreNamed)
{
    for (const auto tipo : TArquivoIlegivel::Todos()) {
        for (const bool doPrograma : {true, false}) {
            QTemporaryDir programa;
            QTemporaryDir trabalho;
            const QString caminho = (doPrograma ? programa : trabalho).filePath("ConfigSerial.ini");
            // When the bad file is the working directory's, the program folder holds a valid
            // GERAL, so only the bad file is named. When the bad file is the program folder's, the
            // working directory has no file.
            if (!doPrograma)
                WriteBytes(programa.filePath("ConfigSerial.ini"), "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n");
            TArquivoIlegivel arquivo(tipo, caminho);
            SCOPED_TRACE(std::string(arquivo.Nome()) + (doPrograma ? " in the program folder" : " in the working directory"));
            // The state before the check, compared below to show the check did not touch the file.
            const QByteArray antes = arquivo.Estado();
            TVerificacaoConfiguracao verificacao(programa.path(), trabalho.path());
            EXPECT_FALSE(verificacao.Executa());
            EXPECT_TRUE(verificacao.Linhas().contains("Unable to read " + caminho + ": " + arquivo.Razao()))
                << verificacao.Linhas().join('\n').toStdString();
            EXPECT_EQ(arquivo.Estado(), antes);
        }
    }
}

// One list of texts goes through the program's own use of each key and through the check: the
// check names a value exactly when the program does not use it as written.
TEST_F(TVerificacaoConfiguracaoTest, TheCheckAndTheProgramApplyOneRulebook)
{
    TPseudoTerminal pty;
    TRecordingUserInterface ui;  // the Ethernet panel's box
    // Texts that test each rule: a sign, hexadecimal, a leading space, out of range, zero, below a
    // minimum, empty, not a number, a Windows port name, a directory, a non-serial device,
    // kMissing, a real device, a broken expression, an unknown escape and 1.5.
    const QString textos[] = {"+4001", "0xFA1", " 80",  "4001", "65536", "0",       "5",        "",
                              "x",     "COM3",  "/tmp", "/dev/null", kMissing, pty.DevicePath(), "(\\d",
                              "W\\q",  "1.5"};
    // The file's own integer form, to tell a text the program takes from one it changes.
    auto inteiro = [](const QString& t) { return TIniFile::ParseInteger(t); };
    // A field as a load leaves it, from two different earlier values: the same both times
    // when the text was taken.
    auto carregado = [](const QTemporaryDir& dir, auto campo, auto antes1, auto antes2) {
        // Example: NBalanca=x starting from 7 and 8 comes back as 7 and 8. The values differ, so
        // the text was not taken and the result is nullopt.
        std::optional<decltype(antes1)> valores[2];
        for (int i = 0; i < 2; ++i) {
            TFormServidor form(dir.path(), dir.path());
            // Set through the pointer to member before FormCreate loads the file.
            form.ConfiguracaoGeral.*campo = i == 0 ? antes1 : antes2;
            form.FormCreate();
            valores[i] = form.ConfiguracaoGeral.*campo;
        }
        return valores[0] == valores[1] ? valores[0] : std::nullopt;
    };
    // True when a real open and close of the loaded serial port succeed, false on an EComPort
    // failure.
    auto abre = [](const std::shared_ptr<TConfiguracaoSerial>& porta) {
        try {
            porta->Open();
            porta->Close();
            return true;
        } catch (const EComPort&) {
            return false;
        }
    };
    using C = TConfiguracaoGeral;
    // For each key, a test built from the program's own code that says whether the text is used as
    // written. Contexto adds lines such as a working port or address, so that only the key under
    // test can be named.
    const struct {
        const char* Secao;
        const char* Chave;
        QByteArray Contexto;  // lines before the key in its section, so that the section is in use
        std::function<bool(const QString& lido, const QTemporaryDir& dir)> UsaComoEscrito;
    } chaves[] = {
        {"GERAL", "PortaHost", {},
         [](const QString& t, const QTemporaryDir&) {
             try {
                 // Used as written when PortaServidor accepts the text and gives a positive port.
                 return TFormServidor::PortaServidor(t) > 0;
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"GERAL", "TempoLeituraCom", {},
         [&](const QString& t, const QTemporaryDir&) {
             try {
                 // Used as written when the period equals the plain integer parse. "5" is raised
                 // to 10 ms by PeriodoLeitura, so the two differ.
                 return TFormServidor::PeriodoLeitura(t) == inteiro(t);
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"GERAL", "NBalanca", {},
         [&](const QString&, const QTemporaryDir& dir) {
             // 7 and 8 are outside the allowed range, so a kept earlier value can never pass as 1
             // or 2.
             const auto n = carregado(dir, &C::NBalanca, 7, 8);
             return n == 1 || n == 2;
         }},
        {"GERAL", "PosicaoInicial_BL1", {},
         [&](const QString&, const QTemporaryDir& dir) { return carregado(dir, &C::PosicaoInicial_BL1, 7.0, 8.0).has_value(); }},
        {"GERAL", "UtilizaTolerancia", {},
         [&](const QString&, const QTemporaryDir& dir) { return carregado(dir, &C::UtilizaTolerancia, 0.25, 0.75).has_value(); }},
        {"GERAL", "IntervaloComando_BL1", {},
         [&](const QString&, const QTemporaryDir& dir) {
             const auto v = carregado(dir, &C::IntervaloComando_BL1, 7, 8);
             // The value must be taken from the file and left unchanged by IntervaloUsado. "5"
             // loads as 5 but is used as 20.
             return v && TLeSerial::IntervaloUsado(*v) == *v;
         }},
        {"GERAL", "ExpRegular", {},
         [](const QString& t, const QTemporaryDir&) {
             C c;
             c.ExpRegular = t;
             try {
                 // Builds scale 1's weight with this expression and cleans a sample reading. An
                 // expression that cannot be used throws.
                 TFormServidor::NovoPeso(c, "Bascula1", 1, 0)->LimpaPeso("12345");
                 return true;
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"GERAL", "ComandoLeitura_BL1", {},
         [](const QString& t, const QTemporaryDir&) {
             QString erro;
             // ComandoBalanca reports a problem, such as an unknown escape, through erro.
             ComandoBalanca(t, &erro);
             return erro.isEmpty();
         }},
        {"frameConfiguracaoSerialBL1", "Port", {},
         [&](const QString&, const QTemporaryDir& dir) {
             // Loads the whole file and tries the serial port scale 1 would open.
             TFormServidor form(dir.path(), dir.path());
             form.FormCreate();
             return abre(form.Tcom1());
         }},
        {"frameConfiguracaoSerialBL1", "StopBits", "Port=" + pty.DevicePath().toUtf8() + "\r\n",
         [&](const QString&, const QTemporaryDir& dir) {
             TFormServidor form(dir.path(), dir.path());
             form.FormCreate();
             // ItemIndex below zero means the stop-bits box did not accept the text. The port must
             // also open with it.
             return form.frameConfiguracaoSerialBL1.cbStopBits.ItemIndex() >= 0 && abre(form.Tcom1());
         }},
        {"frameConfiguracaoSocketBl1", "PortaOrigem", "IpOrigem=127.0.0.1\r\n",
         [&](const QString&, const QTemporaryDir& dir) {
             ui.Boxes.clear();
             TFormServidor form(dir.path(), dir.path());
             form.FormCreate();
             // A socket origin with port 0, or one that showed a box, did not take the text.
             return form.Tsok1()->Port() != 0 && ui.Boxes.empty();
         }},
    };
    // Every key is tried with every text.
    for (const auto& chave : chaves) {
        for (const QString& texto : textos) {
            SCOPED_TRACE(QStringLiteral("%1=%2").arg(QLatin1String(chave.Chave), texto).toStdString());
            QTemporaryDir dir;
            const QString arquivo = dir.filePath("ConfigSerial.ini");
            // Scale 1's origin is the panel's kind (serial unless it is the Ethernet panel).
            const QByteArray secao(chave.Secao);
            // Scale 1's origin matches the panel's kind, so the section under test is in use and
            // its values are problems, not notes.
            QByteArray bytes = "[GERAL]\r\nTipoLeituraOrigem_BL1=" + QByteArray(secao.contains("Socket") ? "E" : "S") + "\r\n";
            if (secao != "GERAL")
                bytes += "[" + secao + "]\r\n";
            WriteBytes(arquivo, bytes + chave.Contexto + chave.Chave + "=" + texto.toUtf8() + "\r\n");
            // The value as the ini reader returns it, which is what the program parses.
            const QString lido = TIniFile(arquivo).ReadString(chave.Secao, chave.Chave, QString());

            TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
            verificacao.Executa();
            // For example "[GERAL] PortaHost=". A line starting with it names that key's value.
            const QString prefixo = QStringLiteral("[%1] %2=").arg(QLatin1String(chave.Secao), QLatin1String(chave.Chave));
            const bool nomeado = std::any_of(verificacao.Linhas().begin(), verificacao.Linhas().end(),
                                             [&](const QString& l) { return l.startsWith(prefixo); });
            // The check names a value exactly when the program would not use it as written.
            EXPECT_EQ(nomeado, !chave.UsaComoEscrito(lido, dir)) << verificacao.Linhas().join('\n').toStdString();
        }
    }
    // The load's behaviour wins: the server's port takes a sign and hexadecimal, the scale's does not.
    EXPECT_EQ(TFormServidor::PortaServidor("+9191"), 9191);
    // 0x23E7 is 9191 in hexadecimal, so the server's port accepts this form.
    EXPECT_EQ(TFormServidor::PortaServidor("0x23E7"), 9191);
}

// A key that is none of its section's is named, with the nearest one when it looks like a typo;
// names compare without case, and comment lines are no keys. A key in a section no scale in use
// reads is a note.
TEST_F(TVerificacaoConfiguracaoTest, NamesKeysItDoesNotKnow)
{
    TPseudoTerminal pty;
    const QByteArray geral = "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n";
    const QByteArray serial1 = "[frameConfiguracaoSerialBL1]\r\nPort=" + pty.DevicePath().toUtf8() + "\r\n";
    // A name within a typo of a known key gets a suggestion, and "Volume" is too far from any key
    // for one. The check ignores differences of case and skips comment lines, even indented ones.
    // A section that is neither GERAL nor a panel is not checked. A typo in an unused panel counts
    // as a note and passes.
    const Caso casos[] = {
        {"a typo in GERAL", geral + "PortaHtpp=8080\r\n" + serial1, false,
         {"[GERAL] PortaHtpp is not a key; did you mean PortaHttp?", "1 value(s) will not be used as written."}},
        {"a typo in a panel in use", geral + serial1 + "BaudRat=9600\r\n", false,
         {"[frameConfiguracaoSerialBL1] BaudRat is not a key; did you mean BaudRate?"}},
        {"a swap of letters", geral + "TipoLeituraOrigme_BL2=S\r\n" + serial1, false,
         {"[GERAL] TipoLeituraOrigme_BL2 is not a key; did you mean TipoLeituraOrigem_BL2?"}},
        {"other case, comments and other sections",
         "[geral]\r\ntipoleituraorigem_bl1=S\r\nPORTAHTTP=0\r\n;PortaHtpp=8080\r\n  ; Volume=3\r\n"
         "[FRAMECONFIGURACAOSERIALBL1]\r\nport=" + pty.DevicePath().toUtf8() + "\r\nbaudrate=9600\r\n"
         "[Otra]\r\nVolume=3\r\n",
         true, {"Every value is used as written."}},
        {"far from any key", geral + "Volume=3\r\n" + serial1, false, {"[GERAL] Volume is not a key"}},
        {"a typo in a panel no scale uses", geral + serial1 + "[frameConfiguracaoSocketBl2]\r\nIpOrigen=10.0.0.5\r\n",
         true,
         {"[frameConfiguracaoSocketBl2] is not used by the current origins",
          "[frameConfiguracaoSocketBl2] IpOrigen is not a key; did you mean IpOrigem?",
          "1 of them no scale in use reads: notes only, which leave the status alone."}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        WriteBytes(dir.filePath("ConfigSerial.ini"), c.Arquivo);
        TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
        const bool ok = verificacao.Executa();
        const QString relatorio = verificacao.Linhas().join('\n');
        EXPECT_EQ(ok, c.Ok) << relatorio.toStdString();
        for (const QString& linha : c.Linhas)
            EXPECT_TRUE(verificacao.Linhas().contains(linha)) << linha.toStdString() << "\n--- report:\n" << relatorio.toStdString();
        // Only the key meant, nothing else.
        const bool nomeia = !c.Linhas.filter("is not a key").isEmpty();
        EXPECT_EQ(relatorio.count("is not a key"), nomeia ? 1 : 0) << relatorio.toStdString();
    }
}

// The server's port and the web side's are listened on as the start would: one that another
// program holds, on loopback or on every address, is named with its number and fails the check.
// While a server runs they are its own and are left alone.
TEST_F(TVerificacaoConfiguracaoTest, NamesPortsAnotherProgramHolds)
{
    TPseudoTerminal pty;
    // Another program listening on 127.0.0.1.
    TChild outro;
    // A separate process listens on a loopback port chosen by the system and prints its number,
    // holding the port for the whole test.
    outro.Start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import socket, time\n"
                                                      "s = socket.socket()\n"
                                                      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                                      "s.bind(('127.0.0.1', 0))\n"
                                                      "s.listen()\n"
                                                      "print(s.getsockname()[1], flush=True)\n"
                                                      "time.sleep(600)\n")});
    // Waits until the child has printed a full line holding the port.
    ASSERT_TRUE(WaitUntil([&] { return outro.Out().endsWith('\n'); }));
    const QByteArray portaLoopback = outro.Out().trimmed().toLatin1();
    // This very program listening, as the service does when its lock is in a runtime folder
    // this run does not see.
    TListener proprio;
    // A port held by this test process itself, standing for this program's own server.
    const QByteArray portaPropria = QByteArray::number(proprio.Port());
    // Bound on every address without SO_REUSEADDR and never listening: the port is held, and
    // nothing of the machine's networks can reach it.
    const int todas = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(todas, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    socklen_t tamanho = sizeof endereco;
    ::getsockname(todas, reinterpret_cast<sockaddr*>(&endereco), &tamanho);
    const QByteArray portaTodas = QByteArray::number(ntohs(endereco.sin_port));
    // A port nobody holds, so the web-port cases fail only on PortaHttp.
    const QByteArray livre = QByteArray::number(FreeLoopbackPort());

    const struct {
        const char* Nome;
        QByteArray Geral;
        bool Servidor;  // a server holds the single-instance lock
        QString Linha;  // empty: no port is named
    } casos[] = {
        {"held on loopback", "PortaHost=" + portaLoopback + "\r\n", false,
         "[GERAL] PortaHost=" + portaLoopback + ": port " + portaLoopback +
             " is held by another program: the server does not start"},
        {"held on every address", "PortaHost=" + portaTodas + "\r\n", false,
         "[GERAL] PortaHost=" + portaTodas + ": port " + portaTodas + " is held by another program: the server does not start"},
        {"the web port on its address", "PortaHost=" + livre + "\r\nPortaHttp=" + portaLoopback + "\r\n", false,
         "[GERAL] PortaHttp=" + portaLoopback + ": port " + portaLoopback +
             " on 127.0.0.1 is held by another program: the server does not start"},
        {"the web port on every address",
         "PortaHost=" + livre + "\r\nPortaHttp=" + portaLoopback + "\r\nEnderecoHttp=0.0.0.0\r\n", false,
         "[GERAL] PortaHttp=" + portaLoopback + ": port " + portaLoopback +
             " on 0.0.0.0 is held by another program: the server does not start"},
        {"the web port on another address", "PortaHost=" + livre + "\r\nPortaHttp=" + portaLoopback +
                                                 "\r\nEnderecoHttp=127.0.0.2\r\n", false, {}},
        {"the web side off", "PortaHost=" + livre + "\r\nPortaHttp=0\r\n", false, {}},
        {"a running server's own", "PortaHost=" + portaLoopback + "\r\nPortaHttp=" + portaTodas + "\r\n", true, {}},
        {"this program's server, its lock unseen", "PortaHost=" + portaPropria + "\r\n", false, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        QTemporaryDir dir;
        WriteBytes(dir.filePath("ConfigSerial.ini"), "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n" + c.Geral +
                                                         "[frameConfiguracaoSerialBL1]\r\nPort=" +
                                                         pty.DevicePath().toUtf8() + "\r\n");
        QTemporaryDir runtime;
        // Each case gets its own runtime folder, so the fixture's server lock is not seen there
        // and the lock taken below is the only one.
        const TScopedEnv ambiente("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        std::optional<TInstanceLock> servidor;
        if (c.Servidor)
            servidor.emplace(QStringLiteral("InstanciaIniciada"));
        TVerificacaoConfiguracao verificacao(dir.path(), dir.path());
        const bool ok = verificacao.Executa();
        const QStringList& linhas = verificacao.Linhas();
        // The check fails exactly when a port line is expected.
        EXPECT_EQ(ok, c.Linha.isEmpty()) << linhas.join('\n').toStdString();
        // Counts the GERAL port lines that say the server does not start; at most one is expected.
        const qsizetype nomeadas = std::count_if(linhas.begin(), linhas.end(), [](const QString& l) {
            return l.startsWith("[GERAL] Porta") && l.endsWith("the server does not start");
        });
        EXPECT_EQ(nomeadas, c.Linha.isEmpty() ? 0 : 1) << linhas.join('\n').toStdString();
        if (!c.Linha.isEmpty()) {
            EXPECT_TRUE(linhas.contains(c.Linha)) << linhas.join('\n').toStdString();
            // A failing port check ends the report with this summary.
            EXPECT_EQ(linhas.last(), "1 port(s) cannot be listened on: the server does not start.");
        }
        // With the lock held, the check lists both ports and tries neither.
        const QString nota = "The ports (PortaHost " + portaLoopback + ", PortaHttp " + portaTodas +
                             ") are not tried: the server is running (its single-instance lock is held), and they are its own.";
        EXPECT_EQ(linhas.contains(nota), c.Servidor) << linhas.join('\n').toStdString();
        // The test's own listener is reported with this process's id as the program's running
        // server. The case that uses it still passes.
        const QString propria = "[GERAL] PortaHost=" + portaPropria + ": port " + portaPropria +
                                " is held by this program's running server (pid " + QString::number(::getpid()) +
                                "), whose own port it is";
        EXPECT_EQ(linhas.contains(propria), c.Geral.contains("PortaHost=" + portaPropria + "\r\n"))
            << linhas.join('\n').toStdString();
    }
    ::close(todas);
}

}  // namespace
