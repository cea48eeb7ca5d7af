/*
 * Tests how TKrLogger makes a record for each call and hands it to handlers: first its own, then
 * those of its parents up to the root. The record's level is checked against the logger's level
 * and against each handler's level. The fixture's recording handler keeps what it receives in
 * SeenRecords, which cases clear before acting.
 */
#include <functional>

#include "LogFixture.h"
#include "platform/Warnings.h"

namespace {
// The root still records through its handler although its own level is OFF, so each of PESOCRU's
// records reaches two recording handlers.
const QStringList kRecordingConfig = {
    QStringLiteral("root.handlers=TRecordingHandler"),
    QStringLiteral("root.level=OFF"),
    QStringLiteral("PESOCRU.handlers=TRecordingHandler"),
};
}  // namespace

using TKrLoggerTest = LogTest;

TEST_F(TKrLoggerTest, EveryOperationMakesItsRecord)
{
    StartLines(kRecordingConfig);
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    const QString src = QStringLiteral("TFormServidor"), met = QStringLiteral("IniciaServidor");
    const QVariantList pair{QStringLiteral("a"), 1};
    // Each call, with the level, class, method, message and parameter text its record must carry.
    // fine, finer, finest, info, severe and warning all record at FINE, entering uses the message
    // ENTRY and exiting uses RETURN.
    const struct {
        std::function<void()> call;
        const char* level; const char* cls; const char* method; const char* msg; const char* params;
    } cases[] = {
        {[&] { log->log(TKrLogLevel::WARNING, QStringLiteral("m")); }, "WARNING", "", "", "m", ""},
        {[&] { log->log(TKrLogLevel::SEVERE, src, met, QStringLiteral("m")); }, "SEVERE", "TFormServidor", "IniciaServidor", "m", ""},
        {[&] { log->log(TKrLogLevel::INFO, src, met, QStringLiteral("m"), QVariant(QStringLiteral("12,5"))); }, "INFO", "TFormServidor", "IniciaServidor", "m", "12,5"},
        {[&] { log->log(TKrLogLevel::INFO, src, met, QStringLiteral("m"), pair); }, "INFO", "TFormServidor", "IniciaServidor", "m", "{'a', 1}"},
        {[&] { log->log(TKrLogLevel::INFO, src, met, QStringLiteral("m"), QVariantList{}); }, "INFO", "TFormServidor", "IniciaServidor", "m", "{}"},
        {[&] { log->fine(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->finer(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->finest(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->info(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->severe(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->warning(QStringLiteral("f")); }, "FINE", "", "", "f", ""},
        {[&] { log->entering(src, met); }, "FINE", "TFormServidor", "IniciaServidor", "ENTRY", ""},
        {[&] { log->entering(src, met, QVariant(7)); }, "FINE", "TFormServidor", "IniciaServidor", "ENTRY", "7"},
        {[&] { log->entering(src, met, pair); }, "FINE", "TFormServidor", "IniciaServidor", "ENTRY", "{'a', 1}"},
        {[&] { log->exiting(src, met); }, "FINE", "TFormServidor", "IniciaServidor", "RETURN", ""},
        {[&] { log->exiting(src, met, QVariant(QStringLiteral("x"))); }, "FINE", "TFormServidor", "IniciaServidor", "RETURN", "x"},
        {[&] { log->exiting(src, met, pair); }, "FINE", "TFormServidor", "IniciaServidor", "RETURN", "{'a', 1}"},
    };
    // Clearing per case makes each count refer to that call alone.
    for (const auto& c : cases) {
        SeenRecords().clear();
        c.call();
        // The logger's own handler, then the root's, both with the logger's name.
        ASSERT_EQ(SeenRecords().size(), 2u) << c.msg;
        for (const TSeenRecord& seen : SeenRecords()) {
            EXPECT_EQ(seen.LoggerName, QLatin1String("PESOCRU"));
            EXPECT_EQ(seen.Level, QLatin1String(c.level)) << c.msg;
            EXPECT_EQ(seen.Class, QLatin1String(c.cls));
            EXPECT_EQ(seen.Method, QLatin1String(c.method));
            EXPECT_EQ(seen.Message, QLatin1String(c.msg));
            EXPECT_EQ(seen.Params, QLatin1String(c.params)) << c.msg;
        }
        // Handler holds the name of the logger the handler was made for, so PESOCRU's handler
        // comes first and the root's second.
        EXPECT_EQ(SeenRecords()[0].Handler, QLatin1String("PESOCRU"));
        EXPECT_EQ(SeenRecords()[1].Handler, QLatin1String("root"));
    }
}

namespace {

// A record passes when its value is at least the level's value, for the logger and the handler
// alike, and a level of OFF passes nothing, not even an OFF record. For example, INFO (5) drops
// FINE (2) and keeps SEVERE (6), and a SEVERE handler keeps WARNING (7) while a WARNING handler
// drops SEVERE.
const struct { const TKrLogLevel* logger; const TKrLogLevel* handler; const TKrLogLevel* record; bool passes; } kFiltros[] = {
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::FINE, false},
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::FINER, false},
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::FINEST, false},
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::INFO, true},
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::SEVERE, true},
    {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::WARNING, true},
    {&TKrLogLevel::FINE, &TKrLogLevel::ALL, &TKrLogLevel::FINEST, true},  // FINEST ranks above FINE
    {&TKrLogLevel::WARNING, &TKrLogLevel::ALL, &TKrLogLevel::OFF, true},
    {&TKrLogLevel::OFF, &TKrLogLevel::ALL, &TKrLogLevel::OFF, false},
    {&TKrLogLevel::ALL, &TKrLogLevel::ALL, &TKrLogLevel::ALL, true},
    {&TKrLogLevel::ALL, &TKrLogLevel::SEVERE, &TKrLogLevel::WARNING, true},
    {&TKrLogLevel::ALL, &TKrLogLevel::WARNING, &TKrLogLevel::SEVERE, false},
    {&TKrLogLevel::ALL, &TKrLogLevel::WARNING, &TKrLogLevel::OFF, true},
    {&TKrLogLevel::ALL, &TKrLogLevel::OFF, &TKrLogLevel::OFF, false},
    {&TKrLogLevel::ALL, &TKrLogLevel::OFF, &TKrLogLevel::WARNING, false},
};

}  // namespace

TEST_F(TKrLoggerTest, LoggerAndHandlerLevelsFilterByValue)
{
    StartLines({QStringLiteral("PESOCRU.handlers=TRecordingHandler")});
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    TKrHandler* handler = log->Handlers().at(0);
    for (const auto& c : kFiltros) {
        // Levels are changed in place on the same logger and handler for each row.
        log->SetLevel(c.logger);
        handler->SetLevel(c.handler);
        SeenRecords().clear();
        log->log(*c.record, QStringLiteral("x"));
        EXPECT_EQ(SeenRecords().size(), c.passes ? 1u : 0u)
            << c.logger->Name().toStdString() << "/" << c.handler->Name().toStdString() << " "
            << c.record->Name().toStdString();
    }
}

// info() records at FINE, so a logger at INFO (5) drops it while ALL, CONFIG and FINE (0, 1, 2)
// let it through.
TEST_F(TKrLoggerTest, InfoLogsAtFine)
{
    StartLines({QStringLiteral("PESOCRU.handlers=TRecordingHandler")});
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("pesocru"));
    for (const TKrLogLevel* level : {&TKrLogLevel::INFO, &TKrLogLevel::ALL, &TKrLogLevel::CONFIG, &TKrLogLevel::FINE}) {
        SeenRecords().clear();
        log->SetLevel(level);
        log->info(QStringLiteral("i"));
        EXPECT_EQ(SeenRecords().size(), level == &TKrLogLevel::INFO ? 0u : 1u) << level->Name().toStdString();
    }
}

// A logger without lines of its own gets the root as its parent. The root's OFF level drops the
// root's own OFF record but not the child's record, which reaches the root's handler.
TEST_F(TKrLoggerTest, RootAtOffStillServesItsChildren)
{
    StartLines(kRecordingConfig);
    TKrLogger* child = TKrLogger::getLogger(QStringLiteral("STARTUP"));
    TKrLogger* root = TKrLogger::getLogger(QStringLiteral("root"));
    EXPECT_EQ(child->Parent(), root);
    EXPECT_EQ(root->Parent(), nullptr);
    child->log(TKrLogLevel::INFO, QStringLiteral("c"));
    root->log(TKrLogLevel::OFF, QStringLiteral("r"));
    ASSERT_EQ(SeenRecords().size(), 1u);
    EXPECT_EQ(SeenRecords()[0].Handler, QLatin1String("root"));
    EXPECT_EQ(SeenRecords()[0].LoggerName, QLatin1String("STARTUP"));
}

// A record dropped by its logger's level takes no sequence number, while one made by a logger with
// no handler does. The numbers run n, none, n+1, n+2.
TEST_F(TKrLoggerTest, DroppedEventsUseNoSequenceNumber)
{
    StartLines({QStringLiteral("PESOCRU.handlers=TRecordingHandler"), QStringLiteral("PESOCRU.level=INFO")});
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    log->log(TKrLogLevel::INFO, QStringLiteral("1"));
    log->log(TKrLogLevel::FINE, QStringLiteral("dropped"));
    TKrLogger::getLogger(QStringLiteral("OTHER"))->log(TKrLogLevel::INFO, QStringLiteral("no handler"));
    log->log(TKrLogLevel::INFO, QStringLiteral("2"));
    ASSERT_EQ(SeenRecords().size(), 2u);
    // The record of OTHER was made (its level is ALL) and took one number.
    EXPECT_EQ(SeenRecords()[1].Sequence, SeenRecords()[0].Sequence + 2);
}

// The call on FALHA must throw Exception out of log, and no handler, the root's included, may have
// recorded anything.
TEST_F(TKrLoggerTest, AHandlerFailureReachesTheCallerAndStopsTheDispatch)
{
    StartLines({QStringLiteral("root.handlers=TRecordingHandler"),
                QStringLiteral("FALHA.handlers=TRecordingHandler")});
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("FALHA"));
    EXPECT_THROW(log->log(TKrLogLevel::INFO, QStringLiteral("x")), Exception);
    EXPECT_TRUE(SeenRecords().empty());
}

// The system's warnings go to the logger "SERVIDOR" at WARNING while the logging runs, and are
// dropped after its shut-down.
TEST_F(TKrLoggerTest, WarningsAreRecordsOfTheirOwnLogger)
{
    // Warn maps class, method and message onto a record of SERVIDOR at WARNING.
    StartLines({QStringLiteral("SERVIDOR.handlers=TRecordingHandler")});
    Warn(QStringLiteral("TServerSocket"), QStringLiteral("AcceptPending"), QStringLiteral("rests"));
    ASSERT_EQ(SeenRecords().size(), 1u);
    const TSeenRecord& r = SeenRecords()[0];
    EXPECT_EQ(r.LoggerName, "SERVIDOR");
    EXPECT_EQ(r.Level, "WARNING");
    EXPECT_EQ(r.Class, "TServerSocket");
    EXPECT_EQ(r.Method, "AcceptPending");
    EXPECT_EQ(r.Message, "rests");
    shutdownLogging();
    // SeenRecords still holds the earlier record, so a count of one means nothing was added.
    Warn(QStringLiteral("TServerSocket"), QStringLiteral("AcceptPending"), QStringLiteral("after"));
    EXPECT_EQ(SeenRecords().size(), 1u);
}
