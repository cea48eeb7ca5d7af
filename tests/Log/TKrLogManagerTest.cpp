/*
 * Tests how the log manager turns a krlog.config into loggers and handlers, through the LogTest
 * fixture's Start, which takes either no configuration (nullopt) or the configuration's bytes. A
 * logger is made on its first getLogger, reading its level, its handlers and the handlers'
 * formatters and levels from the properties. The root is made before any other logger. Cases in a
 * loop call shutdownLogging before the next Start.
 */
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

#include "Log/EAssertionFailed.h"
#include "Log/TKrFileHandlerNULL.h"
#include "LogFixture.h"
#include "support/ArquivoIlegivel.h"

using TKrLogManagerTest = LogTest;

// With no configuration the manager uses the 23 default lines. The root is at OFF with one
// TKrFileHandlerNULL, the other loggers are at ALL with no handler of their own, and no log folder
// appears even after two log calls.
TEST_F(TKrLogManagerTest, WithoutConfigurationNothingIsWritten)
{
    Start(std::nullopt);
    EXPECT_EQ(TKrLogManager::getLogManager()->properties(), getDefaultLogConfiguration());
    EXPECT_EQ(getDefaultLogConfiguration().size(), 23);
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    log->log(TKrLogLevel::OFF, QStringLiteral("c"), QStringLiteral("m"), QStringLiteral("x"), QVariant(1));
    TKrLogger::getLogger(QStringLiteral("TKrJsonFileHandler"))->info(QStringLiteral("x"));

    const auto loggers = TKrLogManager::getLogManager()->Loggers();
    // Three loggers: the root, which comes first, and the two asked for.
    ASSERT_EQ(loggers.size(), 3u);
    TKrLogger* root = loggers[0];
    EXPECT_EQ(root->LoggerName(), QLatin1String("root"));
    EXPECT_EQ(root->Level(), &TKrLogLevel::OFF);
    ASSERT_EQ(root->Handlers().size(), 1u);
    EXPECT_NE(dynamic_cast<TKrFileHandlerNULL*>(root->Handlers()[0]), nullptr);
    EXPECT_EQ(log->Level(), &TKrLogLevel::ALL);
    EXPECT_TRUE(log->Handlers().empty());
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("log"))));
}

// An empty file is a configuration of no lines, unlike an absent one. There are no defaults, so
// every logger, the root included, is at ALL without handlers.
TEST_F(TKrLogManagerTest, EmptyConfigurationGivesAllAndNoHandlers)
{
    Start(QByteArray());
    EXPECT_TRUE(TKrLogManager::getLogManager()->properties().isEmpty());
    TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    for (TKrLogger* logger : TKrLogManager::getLogManager()->Loggers()) {
        EXPECT_EQ(logger->Level(), &TKrLogLevel::ALL);
        EXPECT_TRUE(logger->Handlers().empty());
    }
}

namespace {

// Keys are found ignoring case, and the first line with the key wins even when its value is empty
// or is no level name. Such a value leaves the logger at ALL. Each entry pairs a configuration
// with PESOCRU's expected level.
const struct { const char* lines; const TKrLogLevel* level; } kLinhasDoNivel[] = {
    {"pesocru.LEVEL=INFO\nPESOCRU.level=WARNING", &TKrLogLevel::INFO},  // case, first wins
    {"PESOCRU.level = INFO", &TKrLogLevel::ALL},                         // blanks are part of the key
    {"PESOCRU.level= INFO", &TKrLogLevel::ALL},                          // ... and of the value
    {"PESOCRU.level=", &TKrLogLevel::ALL},
    {"PESOCRU.level=\nPESOCRU.level=INFO", &TKrLogLevel::ALL},          // the empty first line counts
    {"PESOCRU.level=NADA", &TKrLogLevel::ALL},
    {"PESOCRU.level", &TKrLogLevel::ALL},
    {"PESOCRU.level\nPESOCRU.level=SEVERE", &TKrLogLevel::SEVERE},       // lines without "=" skipped
    {"#PESOCRU.level=OFF\r\nPESOCRU.level=OFF=x", &TKrLogLevel::ALL},    // value is all after the "="
    {"x=y\rPESOCRU.level=FINER", &TKrLogLevel::FINER},                   // CR alone ends a line
};

}  // namespace

TEST_F(TKrLogManagerTest, KeyLookup)
{
    for (const auto& c : kLinhasDoNivel) {
        // Each case starts anew and shuts down, so the logger is made again from that case's lines
        // alone.
        Start(QByteArray(c.lines));
        EXPECT_EQ(TKrLogger::getLogger(QStringLiteral("PESOCRU"))->Level(), c.level) << c.lines;
        shutdownLogging();
    }
}

// getLogger finds a logger ignoring case, and the logger keeps the spelling of its first request.
// The count of two is the root plus PESOCRU.
TEST_F(TKrLogManagerTest, LoggersAreFoundIgnoringCase)
{
    Start(std::nullopt);
    TKrLogger* first = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    EXPECT_EQ(TKrLogger::getLogger(QStringLiteral("pesocru")), first);
    EXPECT_EQ(first->LoggerName(), QLatin1String("PESOCRU"));
    EXPECT_EQ(TKrLogManager::getLogManager()->Loggers().size(), 2u);
}

TEST_F(TKrLogManagerTest, HandlerItemsThatFailAnAssertion)
{
    // A registered class that is no handler, so "tplataforma" is found ignoring case and then
    // refused as not descending from TKrHandler.
    TKrClassRegistry::RegisterClass({QStringLiteral("TPlataforma"), {}, {}});
    // Handler items are split on single blanks, so two blanks in a row or a leading blank give an
    // empty item, whose class is not found. madeBefore counts the handlers made from the items
    // before the failing one: 1 for "TRecordingHandler  TRecordingHandler", 0 for "
    // TRecordingHandler".
    const struct { const char* handlers; const char* message; size_t madeBefore; } cases[] = {
        {"TRecordingHandler  TRecordingHandler",
         "No encontrada clase  para PESOCRU (source\\Log\\UKrLogManager, line 343)", 1},
        {" TRecordingHandler", "No encontrada clase  para PESOCRU (source\\Log\\UKrLogManager, line 343)", 0},
        {"TRecordingHandler TNada TRecordingHandler",
         "No encontrada clase TNada para PESOCRU (source\\Log\\UKrLogManager, line 343)", 1},
        {"TRecordingHandler TKrJsonTextFormatter",
         "Clase handler TKrJsonTextFormatter para PESOCRU no desciende de TKrHandler "
         "(source\\Log\\UKrLogManager, line 344)", 1},
        {"tplataforma",
         "Clase handler tplataforma para PESOCRU no desciende de TKrHandler "
         "(source\\Log\\UKrLogManager, line 344)", 0},
    };
    for (const auto& c : cases) {
        // The level line lets the checks below see that the level was already set when the
        // handlers failed.
        Start(QByteArray("PESOCRU.level=SEVERE\nPESOCRU.handlers=") + c.handlers);
        try {
            TKrLogger::getLogger(QStringLiteral("PESOCRU"));
            ADD_FAILURE() << "no failure for " << c.handlers;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
        // Registered with its level and the handlers made before the failing item; no new try.
        TKrLogger* log = TKrLogger::getLogger(QStringLiteral("pesocru"));
        EXPECT_EQ(log->Level(), &TKrLogLevel::SEVERE);
        EXPECT_EQ(log->Handlers().size(), c.madeBefore) << c.handlers;
        // Handlers made before the failure stay among the manager's loaded handlers, with no extra
        // ones.
        EXPECT_EQ(TKrLogManager::getLogManager()->loadedHandlers().size(), c.madeBefore + 0);
        shutdownLogging();
    }
}

// Each handler item makes a new instance, with its class found ignoring case and the name of the
// logger it belongs to.
TEST_F(TKrLogManagerTest, EveryItemMakesItsOwnHandler)
{
    Start(QByteArray("PESOCRU.handlers=TRecordingHandler trecordinghandler \n"
                     "root.handlers=TRecordingHandler"));
    TKrLogger* log = TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    ASSERT_EQ(log->Handlers().size(), 2u);  // a single trailing blank gives no item
    EXPECT_NE(log->Handlers()[0], log->Handlers()[1]);
    EXPECT_EQ(log->Handlers()[0]->loggerName(), QLatin1String("PESOCRU"));
    // The root's handler was made first, with the root's name.
    const auto handlers = TKrLogManager::getLogManager()->loadedHandlers();
    // Two handlers for PESOCRU plus one for the root.
    ASSERT_EQ(handlers.size(), 3u);
    EXPECT_EQ(handlers[0]->loggerName(), QLatin1String("root"));
}

TEST_F(TKrLogManagerTest, FormatterAndLevelOfAHandler)
{
    // A handler's formatter comes from the logger's key "PESOCRU.formatter" before the class key
    // "TRecordingHandler.formatter". A logger key naming an unknown class falls back to the class
    // key. An unknown class, or one that is no formatter, leaves none, and a name in other case
    // gives the class under its registered spelling. The handler's level comes from the class key,
    // read ignoring case, with ALL for an unknown name.
    const struct { const char* lines; const char* formatter; const TKrLogLevel* level; } cases[] = {
        {"", nullptr, &TKrLogLevel::ALL},
        {"TRecordingHandler.formatter=TKrCSVTextFormatter\nTRecordingHandler.level=info",
         "TKrCSVTextFormatter", &TKrLogLevel::INFO},
        {"PESOCRU.formatter=TKrCSVTextFormatter2\nTRecordingHandler.formatter=TKrCSVTextFormatter",
         "TKrCSVTextFormatter2", &TKrLogLevel::ALL},
        {"TRecordingHandler.formatter=TNada\nTRecordingHandler.level=NADA", nullptr, &TKrLogLevel::ALL},
        {"TRecordingHandler.formatter=TKrJsonFileHandler", nullptr, &TKrLogLevel::ALL},
        {"PESOCRU.formatter=TNada\nTRecordingHandler.formatter=tkrjsontextformatter",
         "TKrJsonTextFormatter", &TKrLogLevel::ALL},
    };
    for (const auto& c : cases) {
        Start(QByteArray("PESOCRU.handlers=TRecordingHandler\n") + c.lines);
        TKrHandler* handler = TKrLogger::getLogger(QStringLiteral("PESOCRU"))->Handlers().at(0);
        EXPECT_EQ(handler->Level(), c.level) << c.lines;
        if (c.formatter) {
            ASSERT_NE(handler->Formatter(), nullptr) << c.lines;
            EXPECT_EQ(handler->Formatter()->ClassName(), QLatin1String(c.formatter));
        } else {
            EXPECT_EQ(handler->Formatter(), nullptr) << c.lines;
        }
        shutdownLogging();
    }
}

namespace {

// Encodes text as UTF-32, four bytes per code point, most significant byte first for big-endian
// and reversed otherwise. For example, "P" (0x50) gives 00 00 00 50 big-endian or 50 00 00 00
// little-endian.
QByteArray Utf32(const QString& text, bool bigEndian)
{
    QByteArray bytes;
    for (const char32_t u : text.toUcs4()) {
        const char units[] = {char(u >> 24), char(u >> 16 & 0xFF), char(u >> 8 & 0xFF), char(u & 0xFF)};
        for (int i = 0; i < 4; ++i)
            bytes += units[bigEndian ? i : 3 - i];
    }
    return bytes;
}

}  // namespace

// The same lines must read alike in each encoding. Without a mark the bytes are read as
// Windows-1252, and a mark selects UTF-8, UTF-16 LE or UTF-32. CR LF, LF and CR each end a line,
// an empty line is kept, and a final line end adds no empty line.
TEST_F(TKrLogManagerTest, ConfigurationEncodings)
{
    const QStringList expected = {QStringLiteral("PESOCRU.level=INFO"), QStringLiteral("a=\u00e9\u20ac"),
                                  QString(), QStringLiteral("b")};
    const struct { QByteArray bytes; const char* what; } cases[] = {
        {QByteArray("PESOCRU.level=INFO\r\na=\xE9\x80\r\n\r\nb\r\n"), "Windows-1252"},
        {QByteArray("\xEF\xBB\xBFPESOCRU.level=INFO\na=\xC3\xA9\xE2\x82\xAC\n\nb"), "UTF-8 mark"},
        {QByteArray("\xFF\xFEP\0E\0S\0O\0C\0R\0U\0.\0l\0e\0v\0e\0l\0=\0I\0N\0F\0O\0\r\0a\0=\0\xE9\0\xAC\x20\r\0\r\0b\0", 2 + 2 * 26), "UTF-16 LE mark"},
        // Its mark begins with the UTF-16 one.
        {QByteArray("\xFF\xFE\0\0", 4) + Utf32(QStringLiteral("PESOCRU.level=INFO\na=\u00e9\u20ac\n\nb"), false), "UTF-32 LE mark"},
        {QByteArray("\0\0\xFE\xFF", 4) + Utf32(QStringLiteral("PESOCRU.level=INFO\na=\u00e9\u20ac\n\nb"), true), "UTF-32 BE mark"},
    };
    for (const auto& c : cases) {
        Start(c.bytes);
        // The properties are the decoded lines, and the level read from them is INFO in every
        // encoding.
        EXPECT_EQ(TKrLogManager::getLogManager()->properties(), expected) << c.what;
        EXPECT_EQ(TKrLogger::getLogger(QStringLiteral("PESOCRU"))->Level(), &TKrLogLevel::INFO) << c.what;
        shutdownLogging();
    }
}

// A krlog.config that is no regular file is never opened (a FIFO would hold the start-up for
// ever, a device would be acted on): the defaults, and one line that names it.
TEST_F(TKrLogManagerTest, UnreadableConfigurationGivesTheDefaultsAndOneLine)
{
    // A folder, a FIFO and a device named krlog.config, each in turn.
    for (const auto tipo : {TArquivoIlegivel::TTipo::Pasta, TArquivoIlegivel::TTipo::Fifo,
                            TArquivoIlegivel::TTipo::Dispositivo}) {
        QTemporaryDir pasta;
        TArquivoIlegivel arquivo(tipo, pasta.filePath(QStringLiteral("krlog.config")));
        SCOPED_TRACE(arquivo.Nome());
        // Standard error goes to a file for the duration of the start-up.
        const QString errPath = pasta.filePath(QStringLiteral("stderr.txt"));
        // Flushing before the swap keeps earlier buffered output out of the capture. dup keeps the
        // real standard error so dup2 can put it back afterwards.
        std::fflush(stderr);
        const int saved = ::dup(2);
        FILE* capture = std::fopen(QFile::encodeName(errPath).constData(), "w");
        ASSERT_NE(capture, nullptr);
        ::dup2(::fileno(capture), 2);
        startLogging(pasta.path());
        // Flushed again before restoring, so the start-up's line lands in the file and not on the
        // real standard error.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(capture);

        EXPECT_EQ(TKrLogManager::getLogManager()->properties(), getDefaultLogConfiguration());
        QFile err(errPath);
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(err.readAll());
        // Exactly one line, naming the configuration file and the reason it was not read.
        EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(getLogConfigFileName())) << text.toStdString();
        EXPECT_TRUE(text.contains(arquivo.Razao())) << text.toStdString();
        shutdownLogging();
    }
}

// Reset discards the manager and its loggers. The next getLogManager gives a manager with no
// properties and no loggers, because no Start has run since.
TEST_F(TKrLogManagerTest, ResetDiscardsTheManager)
{
    Start(std::nullopt);
    TKrLogManager* first = TKrLogManager::getLogManager();
    TKrLogger::getLogger(QStringLiteral("PESOCRU"));
    TKrLogManager::Reset();
    TKrLogManager::Reset();  // nothing left to do
    TKrLogManager* second = TKrLogManager::getLogManager();
    EXPECT_TRUE(second->properties().isEmpty());
    EXPECT_TRUE(second->Loggers().empty());
    (void)first;
}
