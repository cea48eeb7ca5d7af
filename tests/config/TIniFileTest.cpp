/*
 * Tests for TIniFile: how integers, booleans and floats are parsed, with the default returned for
 * anything unreadable; that each write goes straight to disk by replacing the file; that failed
 * writes throw and leave the file unchanged; and how files with a byte-order mark or a repeated
 * first section are handled. Each case writes the file with WriteBytes and reads it through a
 * fresh TIniFile, so no earlier object's state takes part. The fixture gives each test its own
 * temporary directory and restores the default RegionalSettings afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "config/TIniFile.h"
#include "platform/ByteOrderMark.h"
#include "platform/RegionalSettings.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/RecordingWarnings.h"

namespace {

class TIniFileTest : public ::testing::Test {
protected:
    // Restores the default settings so a test that switches to a comma decimal separator cannot
    // change how later tests parse floats.
    void TearDown() override { RegionalSettings::SetCurrent(RegionalSettings{}); }
    QString Path() const { return FDir.filePath("ConfigSerial.ini"); }
    // A one-key file read back through a fresh object, as each operation does.
    TIniFile With(const QByteArray& value)
    {
        // The value is inserted raw, so quotes, spaces or an empty value reach the parser
        // unchanged.
        WriteBytes(Path(), "[S]\r\nK=" + value + "\r\n");
        return TIniFile(Path());
    }
    // Removed with its contents when the fixture is destroyed, so every test starts from an empty
    // folder.
    QTemporaryDir FDir;
};

struct IntCase {
    const char* Value;
    int Expected;  // with the default 7
};

// Signed decimals and 0x/0X hex are accepted, and surrounding double quotes are stripped ("\"12\""
// gives 12). Fractions, words, embedded spaces, a bare prefix and anything past 2147483647 give
// the default; 0x80000000 is 2147483648, one past that limit.
const IntCase kInteiros[] = {
    {"16", 16},   {"-3", -3},      {"+4", 4},       {"0x10", 16},     {"0X1f", 31},
    {"0x", 7},    {"0xg", 7},      {"2.5", 7},      {"2,5", 7},       {"yes", 7},
    {"", 7},      {"1 2", 7},      {"\"12\"", 12},  {"2147483647", 2147483647},
    {"2147483648", 7}, {"0x80000000", 7}, {"-", 7}, {"$10", 7},
};

TEST_F(TIniFileTest, IntegerAndBooleanForms)
{
    for (const IntCase& c : kInteiros) {
        TIniFile ini = With(c.Value);
        EXPECT_EQ(ini.ReadInteger("S", "K", 7), c.Expected) << c.Value;
    }
    // Any nonzero integer reads as true, "2" included.
    EXPECT_TRUE(With("2").ReadBool("S", "K", false));
    EXPECT_FALSE(With("0").ReadBool("S", "K", true));
    EXPECT_TRUE(With("yes").ReadBool("S", "K", true));  // unreadable: keeps the current value
    EXPECT_EQ(TIniFile(Path()).ReadInteger("S", "Missing", 5), 5);
}

TEST_F(TIniFileTest, NumbersFollowTheRegionalDecimalSeparator)
{
    RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    struct {
        const char* Value;
        bool Comma;
        double Expected;  // with the default 9
    } cases[] = {
        {"0.5", false, 0.5}, {"0,5", false, 9}, {"0,5", true, 0.5}, {"0.5", true, 9},
        {"2", false, 2},     {"", false, 9},    {"abc", false, 9},  {"1E3", false, 1000},
    };
    for (const auto& c : cases) {
        // The separator is set before the file is read, so "0,5" gives 0.5 only under a comma
        // separator and falls back to 9 under a dot. The exponent form "1E3" reads as 1000 in
        // either case.
        RegionalSettings::SetCurrent(c.Comma ? comma : RegionalSettings{});
        EXPECT_EQ(With(c.Value).ReadFloat("S", "K", 9), c.Expected) << c.Value << c.Comma;
    }

    // The last loop case left K=1E3 in the file; the new keys are appended after it in section S.
    RegionalSettings::SetCurrent(comma);
    TIniFile ini(Path());
    ini.WriteFloat("S", "A", 0.5);
    ini.WriteFloat("S", "B", 1);
    ini.WriteFloat("S", "C", 0.1 + 0.2);
    // 0.1 + 0.2 is stored as 0.30000000000000004 yet written as "0,3", so written floats are
    // shorter than a full double. A whole number is written with no fraction.
    EXPECT_EQ(ReadBytes(Path()), "[S]\r\nK=1E3\r\nA=0,5\r\nB=1\r\nC=0,3\r\n");
}

TEST_F(TIniFileTest, WritesGoToDiskAtOnceAndReplaceTheFile)
{
    // LF line endings and a comment line, used to show that a write preserves lines it does not
    // touch.
    WriteBytes(Path(), "; kept\n[S]\nK=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
    const QString link = FDir.filePath("link.ini");
    // Writing through a symlink must change the target file and keep the link a link.
    ASSERT_TRUE(QFile::link(Path(), link));

    TIniFile ini(link);
    ini.WriteInteger("S", "K", 2);
    EXPECT_EQ(ReadBytes(Path()), "; kept\n[S]\nK=2\n");  // the file the link names
    ini.WriteBool("T", "B", true);
    // The existing lines keep their LF endings, while the newly appended section uses CRLF.
    EXPECT_EQ(ReadBytes(Path()), "; kept\n[S]\nK=2\n[T]\r\nB=1\r\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The 0640 mode set above survives the file's replacement.
    EXPECT_EQ(QFileInfo(Path()).permissions() & 0x7777, QFileDevice::ReadOwner |
              QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
              QFileDevice::ReadGroup);
    // No temporary file stays behind.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
}

TEST_F(TIniFileTest, AFailedWriteNamesTheFileAndChangesNothing)
{
    // Three paths that cannot be written: one with a missing parent folder, one below a regular
    // file, and an existing directory.
    const QString missingFolder = FDir.filePath("missing/ConfigSerial.ini");
    const QString underFile = Path() + "/ConfigSerial.ini";
    const QString folder = FDir.filePath("folder.ini");
    WriteBytes(Path(), "[S]\r\nK=1\r\n");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {missingFolder, underFile, folder}) {
        TIniFile ini(path);
        try {
            ini.WriteString("S", "K", "2");
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + path);
        }
        EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");  // reading never fails
    }
    EXPECT_EQ(ReadBytes(Path()), "[S]\r\nK=1\r\n");
    // A failed write does not create the missing parent folder.
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath("missing")));
}

// A file that exists but cannot be read as settings is never taken for an empty one: a load is
// told why, a key still reads its default, and a write leaves the file as it was.
TEST_F(TIniFileTest, AFileThatCannotBeReadIsNamedWithTheReasonAndNeverWrittenOver)
{
    for (const auto tipo : TArquivoIlegivel::Todos()) {
        QTemporaryDir dir;
        const QString path = dir.filePath("ConfigSerial.ini");
        TArquivoIlegivel arquivo(tipo, path);
        SCOPED_TRACE(arquivo.Nome());
        // The state is captured before any use and compared at the end, so neither the read, the
        // load check nor the failed write may alter the file.
        const QByteArray antes = arquivo.Estado();
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("GERAL", "TipoLeituraOrigem_BL1", "d"), "d");
        try {
            // Reading a key falls back to the default without an error; only CheckReadable reports
            // the problem.
            ini.CheckReadable();
            ADD_FAILURE() << "no error";
        } catch (const EIniFileReadError& e) {
            EXPECT_EQ(e.Message(), "Unable to read " + path + ": " + arquivo.Razao());
        }
        EXPECT_THROW(TIniFile(path).WriteString("GERAL", "PortaHost", "9191"), EIniFileException);
        EXPECT_EQ(arquivo.Estado(), antes);
    }
    // UTF-16 text holds NUL bytes and is read as before; a missing file is no error.
    WriteBytes(Path(), "\xFF\xFE" + EncodeUtf16(u"[S]\r\nK=1\r\n", false));
    TIniFile utf16(Path());
    EXPECT_NO_THROW(utf16.CheckReadable());
    EXPECT_EQ(utf16.ReadString("S", "K", "d"), "1");
    // A missing file counts as empty, not as unreadable.
    EXPECT_NO_THROW(TIniFile(FDir.filePath("missing.ini")).CheckReadable());
}

// A file saved with a byte-order mark is Unicode text, read and written in its own encoding
// with its mark; the first use of it leaves one warning and one notice line naming it.
TEST_F(TIniFileTest, FilesWithAByteOrderMarkKeepTheirEncoding)
{
    TRecordingWarnings warnings;
    QStringList notices;
    SetNoticeSink([&](const QString& line) { notices << line; });
    const QString text = QString::fromUtf16(u"[GERAL]\r\nPortaHost=9292\r\nNome=B\u00e1scula \u20ac1\r\n[frameConfiguracaoSerialBL1]\r\nPort=/dev/ttyUSB0\r\n");
    // PortaHost is replaced in place, the new key goes at the end of GERAL before the next
    // section, and the new section is appended at the end of the file.
    const QString written = QString::fromUtf16(u"[GERAL]\r\nPortaHost=9393\r\nNome=B\u00e1scula \u20ac1\r\nC\u00f3digo=\u0394\r\n[frameConfiguracaoSerialBL1]\r\nPort=/dev/ttyUSB0\r\n[Novo]\r\nK=\u00e9\r\n");
    const struct {
        TByteOrderMark Mark;
        QByteArray (*Encode)(const QString&);
    } cases[] = {
        {TByteOrderMark::Utf8, [](const QString& t) { return t.toUtf8(); }},
        {TByteOrderMark::Utf16LE, [](const QString& t) { return EncodeUtf16(t, false); }},
        {TByteOrderMark::Utf16BE, [](const QString& t) { return EncodeUtf16(t, true); }},
    };
    for (const auto& c : cases) {
        const QString encoding = ByteOrderMarkName(c.Mark);
        SCOPED_TRACE(encoding.toStdString());
        const QString path = FDir.filePath(encoding + ".ini");
        const QByteArray mark = ByteOrderMarkBytes(c.Mark).toByteArray();
        WriteBytes(path, mark + c.Encode(text));
        // Cleared for each encoding, so the single expected line belongs to this file only, even
        // though two objects read it and three writes follow.
        warnings.Lines.clear();
        notices.clear();
        {
            TIniFile ini(path);
            EXPECT_EQ(ini.ReadInteger("GERAL", "PortaHost", 9191), 9292);
            // Section lookup ignores case: "geral" finds [GERAL].
            EXPECT_EQ(ini.ReadString("geral", "Nome", ""), QString::fromUtf16(u"B\u00e1scula \u20ac1"));
            EXPECT_EQ(ini.ReadString("frameConfiguracaoSerialBL1", "Port", ""), "/dev/ttyUSB0");
        }
        TIniFile ini(path);
        ini.WriteInteger("GERAL", "PortaHost", 9393);
        ini.WriteString("GERAL", QString::fromUtf16(u"C\u00f3digo"), QString::fromUtf16(u"\u0394"));
        ini.WriteString("Novo", "K", QString::fromUtf16(u"\u00e9"));
        EXPECT_EQ(ReadBytes(path), (mark + c.Encode(written)).toStdString());
        // Key lookup ignores case as well, including the accented key.
        EXPECT_EQ(TIniFile(path).ReadString("GERAL", QString::fromUtf16(u"c\u00f3digo"), ""), QString::fromUtf16(u"\u0394"));

        const QString expected = QStringLiteral("TIniFile.Read: %1 begins with a %2 byte-order mark: the file is read as %2 text and written back so, with its mark").arg(path, encoding);
        EXPECT_EQ(warnings.Lines, QStringList{expected});
        ASSERT_EQ(notices.size(), 1);
        // The notice is the warning without its "TIniFile.Read: " prefix.
        EXPECT_EQ(QStringLiteral("TIniFile.Read: ") + notices[0], expected);
    }
    // Removes the sink, whose lambda refers to the local notices list.
    SetNoticeSink(nullptr);
}

// A UTF-8 file whose first section appears again was written by a program that missed the
// first one behind the mark: it is read and written byte for byte as before.
TEST_F(TIniFileTest, AUtf8FileWithItsFirstSectionRepeatedIsReadAsBefore)
{
    TRecordingWarnings warnings;
    QStringList notices;
    SetNoticeSink([&](const QString& line) { notices << line; });
    // The mark sits at the start of the first [GERAL] line; [geral] repeats that section further
    // down.
    const QByteArray before = "\xEF\xBB\xBF[GERAL]\r\nPortaHost=1111\r\nNBalanca=2\r\n[x]\r\n[geral]\r\nPortaHost=2222\r\nNome=B\xE1scula\r\n";
    WriteBytes(Path(), before);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("GERAL", "PortaHost", 9191), 2222);
    // NBalanca exists only in the first block and reads as its default, so that block is not read
    // as [GERAL]. Nome shows that each byte becomes one character, with 0xE1 giving á.
    EXPECT_EQ(ini.ReadInteger("GERAL", "NBalanca", 1), 1);
    EXPECT_EQ(ini.ReadString("GERAL", "Nome", ""), QString::fromUtf16(u"B\u00e1scula"));
    ini.WriteInteger("GERAL", "PortaHost", 3333);
    ini.WriteString("GERAL", "Nome", QString::fromUtf16(u"\u00e9"));
    QByteArray after = before;
    // Only values in the later [geral] change, and é is written back as the single byte 0xE9; the
    // first block keeps PortaHost=1111.
    after.replace("2222", "3333").replace("B\xE1scula", "\xE9");
    EXPECT_EQ(ReadBytes(Path()), after.toStdString());
    const QString expected = QStringLiteral("%1 begins with a UTF-8 byte-order mark, but its first section [GERAL] appears again further down: the file is read byte for byte as before, and the later [GERAL] holds its settings").arg(Path());
    EXPECT_EQ(warnings.Lines, QStringList{QStringLiteral("TIniFile.Read: ") + expected});
    EXPECT_EQ(notices, QStringList{expected});

    // Files without a mark say nothing.
    warnings.Lines.clear();
    WriteBytes(Path(), "[GERAL]\r\nPortaHost=1111\r\n");
    EXPECT_EQ(TIniFile(Path()).ReadInteger("GERAL", "PortaHost", 9191), 1111);
    EXPECT_TRUE(warnings.Lines.isEmpty());
    SetNoticeSink(nullptr);
}

}  // namespace
