// The extractor with a telegram format: what each step stores, the zero flag and the unit.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "scale/TPesoEstavel.h"
#include "support/PrintQString.h"

namespace {

// A step's bytes, and what the extractor holds after it.
struct TPasso {
    // Bytes fed in one step; they need not end on a telegram boundary, so a telegram can span
    // steps.
    QByteArray Bytes;
    QString Peso;        // PSB's weight after the step
    bool PassouZero;     // the flag after the step
    // Expected unit-mismatch flag; most steps leave it at false.
    bool UnidadeDiferente = false;
};

struct TCaso {
    const char* Nome;
    // Formato and Expressao go to DefineFormato; only the expressao case has a non-empty
    // expression.
    const char* Formato;
    const char* Expressao;
    // Passed to SetTolerancia; only the stgs case uses a nonzero value, 5, under which a gross
    // 0.004 kg counts as zero and sets the flag.
    double Tolerancia;
    std::vector<TPasso> Passos;
};

// gtest names a failing case by its name rather than its bytes.
void PrintTo(const TCaso& c, std::ostream* os) { *os << c.Nome; }

// STX that opens every toledo telegram in the table.
const QByteArray kStx("\x02");

// Each case runs its steps on one extractor, so a step's expected weight can carry over from
// earlier steps, as 1520 does past the motion and busy step.
const TCaso kCasos[] = {
    {"sics stable at once, with sign", "sics", "", 0,
     {{"S S      1.520 kg\r\n", "1520", false},
      {"S S     -0.120 kg\r\n", "-120", true},
      {"S S      2.000 kg\r\n", "2000", true}}},
    {"motion, busy, overload and underload store nothing", "sics", "", 0,
     {{"S S      1.520 kg\r\n", "1520", false},
      {"S D      0.000 kg\r\nS I\r\nS +\r\nS -\r\n", "1520", false}}},
    {"a zero inside one step sets the flag; the step's last stable weight is kept", "sics", "", 0,
     {{"S S      0.000 kg\r\nS D      0.800 kg\r\nS S      0.900 kg\r\n", "900", true}}},
    {"a telegram split across steps is read when it ends", "sics", "", 0,
     {{"S S      1.5", "0", false}, {"20 kg\r\n", "1520", false}}},
    {"another unit stores nothing and is told", "sics", "", 0,
     {{"S S      1.520 kg\r\n", "1520", false},
      {"S S       1520 g\r\n", "1520", false, true},
      {"S S     1.5200 kg\r\n", "1520", false, true},
      {"S S      1.530 kg\r\n", "1530", false, false}}},
    {"a net zero (a tare) leaves the flag; a gross zero sets it", "stgs", "", 5,
     {{"ST,GS,+0001.520kg\r\n", "1520", false},
      {"ST,NT,+0000.000kg\r\n", "0", false},
      {"ST,GS,+0000.004kg\r\n", "4", true}}},
    {"toledo: dummy zeros, motion bit, negative bit", "toledo", "", 0,
     {{kStx + "\"p0" + "001520000000\r", "1520", false},
      {kStx + "\"x0" + "000900000000\r", "1520", false},
      {kStx + "\"r0" + "000120000000\r", "-120", true},
      {kStx + "!p0" + "001520000000\r", "15200", true},
      {kStx + "#p0" + "001520000000\r", "15200", true, true}}},
    {"expression without motion keeps the four-readings rule, newest weight", "expressao",
     "(?<negative>-)?(?<weight>\\d+)", 0,
     {{"100\r\n100\r\n100\r\n", "0", false},
      {"100\r\n100\r\n100\r\n-7\r\n", "0", false},
      {"100\r\n-7\r\n-7\r\n-7\r\n-7\r\n", "-7", true}}},
};

class LeituraFormatoTest : public ::testing::TestWithParam<TCaso> {};

TEST_P(LeituraFormatoTest, StoresWhatTheScaleSays)
{
    const TCaso& c = GetParam();
    TPesoEstavel peso(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
    peso.SetTolerancia(c.Tolerancia);
    peso.DefineFormato(QLatin1String(c.Formato), QString::fromUtf8(c.Expressao));
    // The zero flag starts cleared, so every true a step expects comes from that case's bytes.
    peso.SetPassouZero(false);
    int passo = 0;
    for (const TPasso& p : c.Passos) {
        ++passo;
        // The step number in each message points at the failing step within a case.
        peso.LeTelegramas(p.Bytes);
        EXPECT_EQ(peso.PesoEstavel(), p.Peso) << "step " << passo;
        EXPECT_EQ(peso.PassouZero(), p.PassouZero) << "step " << passo;
        EXPECT_EQ(peso.UnidadeDiferente(), p.UnidadeDiferente) << "step " << passo;
    }
}

// Cases are named caso0 to caso7 by index, since their Nome texts hold spaces, which gtest names
// do not allow.
INSTANTIATE_TEST_SUITE_P(Casos, LeituraFormatoTest, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return "caso" + std::to_string(info.index); });

TEST(LeituraFormato, LatestTelegramAndStoringTelegramAreKeptApart)
{
    TPesoEstavel peso(QStringLiteral("Bascula1"), false, QString());
    peso.DefineFormato(QStringLiteral("stgs"));
    // A stable net telegram, then one in motion: the second becomes the latest reading but is not
    // stored.
    peso.LeTelegramas("ST,NT,+0001.520kg\r\nUS,GS,+0002.000kg\r\n");
    EXPECT_EQ(peso.PesoEstavel(), "1520");
    EXPECT_TRUE(peso.LeituraGuardada().Liquido);
    EXPECT_TRUE(peso.UltimaLeitura().Movimento);
    // The stored raw bytes keep their CR LF.
    EXPECT_EQ(peso.CruGuardado(), "ST,NT,+0001.520kg\r\n");
    EXPECT_EQ(peso.PesosGuardados(), 1u);
    // An empty step stores nothing: a silent scale said no weight.
    peso.LeTelegramas({});
    EXPECT_EQ(peso.PesosGuardados(), 1u);
}

// Steps follow the bytes, many a period: an unchanged weight is told once a period, a new one
// at once, and every store still counts for how current the weight is.
TEST(LeituraFormato, AnUnchangedWeightIsToldOnceAPeriod)
{
    TPesoEstavel peso(QStringLiteral("Bascula1"), false, QString());
    peso.DefineFormato(QStringLiteral("sics"));
    // With a 60 s minimum between tellings, the back-to-back steps here never re-tell an unchanged
    // weight.
    peso.SetAvisoMinimoMs(60000);
    QStringList ditos;
    peso.SetOnNovoPeso([&](TPesoEstavel* p) { ditos << p->PesoEstavel(); });
    for (int i = 0; i < 5; ++i)
        peso.LeTelegramas("S S      1.520 kg\r\n");
    peso.LeTelegramas("S S      1.530 kg\r\n");
    peso.LeTelegramas("S S      1.530 kg\r\n");
    // Five 1520 steps tell once, two 1530 steps once more, yet all seven steps count as stores.
    EXPECT_EQ(ditos, (QStringList{"1520", "1530"}));
    EXPECT_EQ(peso.PesosGuardados(), 7u);
}

TEST(LeituraFormato, AnUnusableFormatReadsNothing)
{
    TPesoEstavel peso(QStringLiteral("Bascula1"), false, QString());
    EXPECT_THROW(peso.DefineFormato(QStringLiteral("expressao"), QStringLiteral("(\\d+)")), EFormatoTelegrama);
    // The refused expression still leaves TemFormato true, yet neither a sics telegram nor a bare
    // number gives a weight: it stays 0 and the latest reading is invalid.
    EXPECT_TRUE(peso.TemFormato());
    peso.LeTelegramas("S S      1.520 kg\r\n00001520\r\n");
    EXPECT_EQ(peso.PesoEstavel(), "0");
    EXPECT_FALSE(peso.UltimaLeitura().Valido);
}

}  // namespace
