/*
 * Tests how TPesoEstavel turns raw scale text into a stored weight. A table of raw texts,
 * expressions, cut positions, lengths and tolerances is traced through LimpaPeso, checking the
 * stored weight, the zero flag, the new-weight events and how many log records were written. A
 * recording handler is wired to the PESOCRU logger through a krlog.config file written into a
 * temporary directory, and it collects records into a global vector that each check clears first.
 * The fixture fixes the log clock so a file handler's name and stamps are predictable. A
 * parameterised suite repeats the bounded-backtracking check with the JIT allowed and with it
 * refused.
 */
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>
#include <vector>

#include "Log/TKrClassRegistry.h"
#include "Log/TKrHandler.h"
#include "Log/TKrLogClock.h"
#include "Log/TKrLogRecord.h"
#include "Log/UKrLog.h"
#include "scale/TPesoEstavel.h"
#include "scale/TextoZero.h"
#include "support/RecordingWarnings.h"

namespace {

// One entry per published log record: the source method, the message and the parameter text.
struct TPesoRecord {
    QString Method, Message, Params;
};
// Global because the logging system builds the handler from its class name, so the test cannot
// hand it a member; each test clears it before counting.
std::vector<TPesoRecord> gRecords;

// Registered under the name "TPesoRecorder", so a config line naming that class sends PESOCRU
// records here.
class TPesoRecorder : public TKrHandler {
public:
    using TKrHandler::TKrHandler;
    QString ClassName() const override { return QStringLiteral("TPesoRecorder"); }
    void publish(const TKrLogRecord& rec) override
    {
        gRecords.push_back({rec.SourceMethodName(), rec.Message(), rec.GetParameters()});
    }
};

// Five or more digits in a row.
const QString kDefault = QStringLiteral("\\d\\d\\d\\d\\d+");

class TPesoEstavelTest : public ::testing::Test {
protected:
    // Each call writes a fresh config, restarts logging from that directory and registers the
    // recorder. Records left from startup are then dropped so that counts only cover what the test
    // does next.
    void Start(const QByteArray& config)
    {
        ASSERT_TRUE(FDir.isValid());
        QFile file(FDir.filePath(QStringLiteral("krlog.config")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        file.close();
        startLogging(FDir.path());
        TKrClassRegistry::RegisterHandlerClass<TPesoRecorder>(QStringLiteral("TPesoRecorder"));
        gRecords.clear();
    }
    void SetUp() override
    {
        // A fixed clock makes the CSV file name and the stamps checked in
        // TheThreeRecordsReachAFile known in advance.
        TKrLogClock::SetFixed(QDateTime(QDate(2024, 1, 15), QTime(9, 30, 12)));
        Start("PESOCRU.handlers=TPesoRecorder");
    }
    void TearDown() override
    {
        shutdownLogging();
        // Gives the log clock an empty source so the fixed time does not reach tests outside this
        // fixture.
        TKrLogClock::SetSource({});
    }
    // Holds the config file and the log folder. QTemporaryDir removes it when the fixture is
    // destroyed.
    QTemporaryDir FDir;
};

QString Repeat(const QString& telegram, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += telegram;
    return text;
}

}  // namespace

TEST_F(TPesoEstavelTest, ExtractionCases)
{
    const QString digits = QStringLiteral("\\d+");
    const QString kg = QStringLiteral("  000123 kg  000123 kg  000124 kg  000123 kg");
    // Each case gives the raw text, the expression, the start position, the cut length, the
    // tolerance and the tracking switch, then the expected weight, zero flag, event count and
    // record count.
    const struct {
        QString raw; QString expr; int pos; int len; double tol; bool tracking;
        const char* weight; bool flag; int events; size_t records;
    } cases[] = {
        // Before each case: weight "77", flag false.
        {QString(), kDefault, 1, 0, 0, true, "77", false, 0, 0},
        {kTextoZero, kDefault, 1, 0, 0, true, "0", true, 1, 3},
        {kTextoZero, kDefault, 1, 0, 0, false, "0", false, 1, 3},
        {QStringLiteral("11111 11111 11111"), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {QStringLiteral("11111 11111 11111 11111"), kDefault, 1, 0, 0, true, "11111", false, 1, 3},
        {QStringLiteral("5000 100 100 100 100"), digits, 1, 0, 0, true, "5000", false, 1, 3},
        {QStringLiteral("100 101 100 101"), digits, 1, 0, 0, true, "77", false, 0, 2},
        {QStringLiteral("100 101 100 101"), digits, 1, 0, 1, true, "100", false, 1, 3},
        {kg, kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {kg, kDefault, 1, 0, 1, true, "123", false, 1, 3},
        {Repeat(QStringLiteral("12.345 "), 4), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {Repeat(QStringLiteral("00012345 "), 4), kDefault, 3, 4, 0, true, "123", false, 1, 3},
        {Repeat(QStringLiteral("00012345 "), 4), kDefault, 9, 4, 0, true, "77", false, 0, 2},
        {Repeat(QStringLiteral("00012345 "), 4), kDefault, 0, 3, 0, true, "0", true, 1, 3},
        {Repeat(QStringLiteral("2147483648 "), 4), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {Repeat(QStringLiteral("2147483647 "), 4), kDefault, 1, 0, 0, true, "2147483647", false, 1, 3},
        {QStringLiteral("99999999999 100000 100000 100000 100000"), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {QStringLiteral("00005 00003 00004 00005"), kDefault, 1, 0, 5, true, "5", true, 1, 3},
        {QStringLiteral("00005 00003 00004 00005"), kDefault, 1, 0, 1, true, "77", false, 0, 2},
        // An expression that takes the empty first piece: reading 0 is no number, nothing is stored.
        {QStringLiteral(" 00009 00009 00009 00009"), QStringLiteral("\\d*"), 1, 0, 0, true, "77", false, 0, 2},
        {QString::fromUtf16(u"\0 12345\u00ff12345\u008012345\u00e912345", 25), kDefault, 1, 0, 0, true, "12345", false, 1, 3},
        {Repeat(QString::fromUtf16(u"\u0661\u0662\u0663\u0664\u0665 "), 4), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {QString(65536, QLatin1Char('7')), kDefault, 1, 0, 0, true, "77", false, 0, 2},
        {Repeat(QStringLiteral("1,"), 500000), QStringLiteral("\\d"), 1, 0, 0, true, "1", false, 1, 3},
        {QString(1000000, QLatin1Char(';')), kDefault, 1, 0, 0, true, "77", false, 0, 2},
    };
    // Numbers the cases for SCOPED_TRACE, so a failure names the table row it came from.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << index++);
        // A fresh extractor for every case, so no readings, weight or flag carry over from the
        // case before.
        TPesoEstavel peso(QStringLiteral("Bascula1"), c.tracking, c.expr);
        peso.SetPosicaoInicial(c.pos);
        peso.SetTamanhoString(c.len);
        peso.SetTolerancia(c.tol);
        // The weight "77" and a false flag mark "nothing stored": a case that leaves them
        // unchanged stored no weight, while a stored zero shows as "0".
        peso.SetPesoEstavel(QStringLiteral("77"));
        peso.SetPassouZero(false);
        int events = 0;
        peso.SetOnNovoPeso([&](TPesoEstavel* sender) {
            EXPECT_EQ(sender, &peso);
            ++events;
        });
        gRecords.clear();
        // Three readings of 11111 give two records and no event, while four give three records and
        // the weight 11111. For "5000 100 100 100 100" the table expects 5000, the first reading.
        // With tolerance 1, "100 101 100 101" keeps 100, and a reading of 2147483648 stores
        // nothing while 2147483647 is kept.
        peso.LimpaPeso(c.raw);
        EXPECT_EQ(peso.PesoEstavel(), QLatin1String(c.weight));
        EXPECT_EQ(peso.PassouZero(), c.flag);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(gRecords.size(), c.records);
    }
}

// A new extractor starts with weight "0" and its flag reads "S". GetPassouZero renders the flag as
// "S" or "N".
TEST_F(TPesoEstavelTest, WeightAndFlagProperties)
{
    TPesoEstavel peso(QStringLiteral("Bascula2"), true, kDefault);
    EXPECT_EQ(peso.Nome(), QLatin1String("Bascula2"));
    EXPECT_EQ(peso.PesoEstavel(), QLatin1String("0"));
    EXPECT_EQ(peso.GetPassouZero(), QLatin1String("S"));
    EXPECT_EQ(peso.GetPassouZero(), QLatin1String("S"));  // reading does not change it
    peso.SetPassouZero(false);
    EXPECT_EQ(peso.GetPassouZero(), QLatin1String("N"));

    int events = 0;
    // Setting a weight with no handler installed is allowed and simply stores it.
    peso.SetPesoEstavel(QStringLiteral("5"));  // no handler yet
    peso.SetOnNovoPeso([&](TPesoEstavel*) { ++events; });
    // An empty weight is ignored: "5" stays and no event fires.
    peso.SetPesoEstavel(QString());
    EXPECT_EQ(peso.PesoEstavel(), QLatin1String("5"));
    EXPECT_EQ(events, 0);
    // Setting the same value again still fires, which is why two sets give two events.
    peso.SetPesoEstavel(QStringLiteral("5"));
    peso.SetPesoEstavel(QStringLiteral("6"));
    EXPECT_EQ(events, 2);
    EXPECT_EQ(peso.PesoEstavel(), QLatin1String("6"));
}

// An empty or uncompilable expression throws EExpressaoRegular out of LimpaPeso, and the weight
// stays at its starting "0".
TEST_F(TPesoEstavelTest, FailuresReachTheCallerAndLeaveTheWeight)
{
    for (const QString& expr : {QString(), QStringLiteral("(")}) {
        TPesoEstavel peso(QStringLiteral("Bascula1"), true, expr);
        EXPECT_THROW(peso.LimpaPeso(kTextoZero), EExpressaoRegular);
        EXPECT_EQ(peso.PesoEstavel(), QLatin1String("0"));
    }
    // A failing new-weight handler is not one of the swallowed pair failures.
    TPesoEstavel peso(QStringLiteral("Bascula1"), true, kDefault);
    peso.SetPassouZero(false);
    int calls = 0;
    peso.SetOnNovoPeso([&](TPesoEstavel*) {
        ++calls;
        throw Exception(QStringLiteral("handler"));
    });
    // The handler's exception leaves LimpaPeso after exactly one call.
    EXPECT_THROW(peso.LimpaPeso(kTextoZero + QStringLiteral("\r000000000")), Exception);
    EXPECT_EQ(calls, 1);
    // The next call starts from empty working lists.
    peso.SetOnNovoPeso({});
    gRecords.clear();
    peso.LimpaPeso(QStringLiteral("11111 11111 11111"));
    ASSERT_EQ(gRecords.size(), 2u);
    // Only this call's three readings appear, one per line with CRLF, so nothing read by the
    // failed call was kept.
    EXPECT_EQ(gRecords[1].Params, QLatin1String("11111\r\n11111\r\n11111\r\n"));
}

// The observer sees each piece beside whether the expression found it, and the readings cut,
// before the weight is stored; the step itself is the same with it as without it.
TEST_F(TPesoEstavelTest, AnalysisObserverSeesEachStepBeforeTheWeight)
{
    // Start 2 and length 3 cut "123" out of each "012345". The raw text splits at '-', ' ' and 'x'
    // into an empty first piece, "12" and four "012345". Only the six-digit pieces match the
    // five-or-more-digit expression, so four readings of "123" remain.
    TPesoEstavel peso(QStringLiteral("Bascula1"), false, kDefault);
    peso.SetPosicaoInicial(2);
    peso.SetTamanhoString(3);
    QStringList ordem;
    std::vector<TPesoEstavel::TAnalise> analises;
    peso.SetOnAnalise([&](const TPesoEstavel::TAnalise& a) {
        analises.push_back(a);
        ordem << QStringLiteral("analysis");
    });
    peso.SetOnNovoPeso([&](TPesoEstavel*) { ordem << QStringLiteral("weight"); });
    const QString cru = QStringLiteral("-12 012345 012345x012345 012345");
    peso.LimpaPeso(cru);
    ASSERT_EQ(analises.size(), 1u);
    EXPECT_EQ(analises[0].Cru, cru);
    EXPECT_EQ(analises[0].Pedacos, QStringList({"", "12", "012345", "012345", "012345", "012345"}));
    EXPECT_EQ(analises[0].Casaram, QList<bool>({false, false, true, true, true, true}));
    EXPECT_EQ(analises[0].Leituras, QStringList({"123", "123", "123", "123"}));
    // The analysis observer runs before the new-weight handler.
    EXPECT_EQ(ordem, QStringList({"analysis", "weight"}));
    EXPECT_EQ(peso.PesoEstavel(), QLatin1String("123"));
    // An empty raw text is no step.
    peso.LimpaPeso(QString());
    EXPECT_EQ(analises.size(), 1u);
}

TEST_F(TPesoEstavelTest, TheThreeRecordsReachAFile)
{
    // Logging is shut down before Start restarts it with a config that points PESOCRU at the CSV
    // file handler.
    shutdownLogging();
    Start("PESOCRU.handlers=TKrCSVFileHandler\r\nTKrCSVFileHandler.formatter=TKrCSVTextFormatter\r\n");
    TPesoEstavel peso(QStringLiteral("Bascula1"), true, kDefault);
    peso.SetTolerancia(1);
    peso.LimpaPeso(QStringLiteral("  000123 kg  000123 kg  000124 kg  000123 kg"));
    shutdownLogging();
    // The file name carries the fixed clock's date and time, set in SetUp.
    QFile file(FDir.filePath(QStringLiteral("log/PESOCRU20240115-093012.CSV")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray prefix = "15/01/2024 09:30:12;PESOCRU;INFO;TPesoEstavel.LimpaPeso;";
    // Three rows: the raw text, the four readings one per line, and the stored weight. 124 agrees
    // with the 123 readings only because the tolerance is 1.
    EXPECT_EQ(file.readAll(),
              "Date;Logger;Level;Class;Method;Msg;Params\r\n" + prefix +
                  "Peso lido direto;PesoCru;  000123 kg  000123 kg  000124 kg  000123 kg;\r\n" + prefix +
                  "PosRegex;LeituraLimpa;000123\r\n000123\r\n000124\r\n000123\r\n;\r\n" + prefix +
                  "LeituraOK;PesoEstavel;123;");
}

namespace {

// The parameter says whether the regular-expression JIT may be used.
class TPesoEstavelLimiteTest : public TPesoEstavelTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TPesoEstavelTest::SetUp();
        TExpressaoRegular::SetJitPermitido(GetParam());
    }
    void TearDown() override
    {
        // Sets the JIT back to allowed, so the parameter does not leak into later tests.
        TExpressaoRegular::SetJitPermitido(true);
        TPesoEstavelTest::TearDown();
    }
};

// Names the instances "Jit" and "Interpretador" instead of 1 and 0.
INSTANTIATE_TEST_SUITE_P(Jit, TPesoEstavelLimiteTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Jit" : "Interpretador"; });

}  // namespace

// A backtracking weight expression costs each call a bounded effort, and the extractor one
// warning however many polls hit the bound: the readings it cannot decide count as not
// matching, the others still give the weight.
TEST_P(TPesoEstavelLimiteTest, BacktrackingExpressionIsBoundedPerCall)
{
    TRecordingWarnings warnings;
    const QString digits28 = QStringLiteral("1234567890123456789012345678\r\n");
    // The nested quantifier backtracks hard on a long digit run with no non-digit after it. The
    // second alternative matches a reading of exactly five digits.
    TPesoEstavel peso(QStringLiteral("Bascula1"), true, QStringLiteral("(\\d+)+\\D|^\\d{5}$"));
    int events = 0;
    peso.SetOnNovoPeso([&](TPesoEstavel*) { ++events; });
    for (int call = 1; call <= 2; ++call) {
        // Twenty 28-digit readings hit the bound and count as not matching. The four "12345"
        // readings still agree and give the weight, and the second call adds no second warning.
        peso.LimpaPeso(Repeat(digits28, 20) + Repeat(QStringLiteral("12345\r\n"), 4));
        EXPECT_EQ(warnings.Lines.size(), 1);
        EXPECT_EQ(events, call);
        EXPECT_EQ(peso.PesoEstavel(), QLatin1String("12345"));
    }
    EXPECT_EQ(warnings.Lines.value(0).toStdString(),
              "TPesoEstavel.LimpaPeso: Bascula1: the weight expression \"(\\d+)+\\D|^\\d{5}$\" "
              "passed its bound of effort on the reading \"1234567890123456789012345678\", "
              "which counts as not matching");
    // Readings the expression decides within the bound leave no warning.
    TPesoEstavel outro(QStringLiteral("Bascula2"), true, QStringLiteral("(\\d+)+\\D|^\\d{5}$"));
    outro.LimpaPeso(Repeat(QStringLiteral("12345 123456789012 "), 4));
    EXPECT_EQ(warnings.Lines.size(), 1);
}
