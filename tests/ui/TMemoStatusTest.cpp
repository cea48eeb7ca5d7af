// The status log's view against the core's log: the same lines, batched appends, the limit.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/TStatusLog.h"
#include "ui/TMemoStatus.h"

namespace {

QStringList Visiveis(const TMemoStatus& memo) { return memo.toPlainText().split('\n'); }

struct CasoLinhas {
    const char* Entrada;
    QStringList Linhas;
};

TEST(TMemoStatusTest, OnlyCrLfBreaksALineAndOtherControlsShowVisibly)
{
    // Only CRLF splits a line. Other control characters become the Unicode control picture at
    // U+2400 plus their code, for example LF to U+240A and tab to U+2409. A trailing CRLF gives a
    // final empty line, and empty input gives one empty line.
    const CasoLinhas casos[] = {
        {"uno\r\ndos", {"uno", "dos"}},
        {"a\nb", {QString::fromUtf8("a\u240Ab")}},
        {"a\rb", {QString::fromUtf8("a\u240Db")}},
        {"\tx\x01", {QString::fromUtf8("\u2409x\u2401")}},
        {"fin\r\n", {"fin", ""}},
        {"", {""}},
    };
    for (const CasoLinhas& caso : casos)
        EXPECT_EQ(TMemoStatus::Linhas(QString::fromUtf8(caso.Entrada)), caso.Linhas) << caso.Entrada;
    // A Unicode line separator does not break the line either; it is shown as U+2424.
    EXPECT_EQ(TMemoStatus::Linhas(QString(QChar(0x2028)) + "x"), QStringList({QString(QChar(0x2424)) + "x"}));
}

TEST(TMemoStatusTest, ABurstGoesInAtOnceOnTheNextPassWithTheLogsLines)
{
    TStatusLog log;
    log.Add("antes");
    // Lines already in the log appear as soon as the view is made.
    TMemoStatus memo(log);
    EXPECT_EQ(Visiveis(memo), QStringList({"antes"}));
    for (int i = 0; i < 50; ++i)
        log.Add(QStringLiteral("linha %1\r\nsegunda\x07").arg(i));
    // Nothing is drawn line by line: the burst waits for the event loop.
    EXPECT_EQ(memo.blockCount(), 1);
    // Fifty entries with one CRLF each are 100 pending lines, still not drawn.
    EXPECT_EQ(memo.Pendentes(), 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(memo.Pendentes(), 0);
    QStringList esperadas;
    for (const QString& linha : log.Lines())
        esperadas << TMemoStatus::Linhas(linha);
    EXPECT_EQ(Visiveis(memo), esperadas);
    // One earlier line plus 100 new lines makes 101 blocks, added in a single pass.
    EXPECT_EQ(memo.blockCount(), 101);
}

TEST(TMemoStatusTest, KeepsTheLogsMostRecentLinesAndIsReadOnly)
{
    // A log that keeps at most 5 lines.
    TStatusLog log(5);
    TMemoStatus memo(log);
    for (int i = 0; i < 7; ++i)
        log.Add(QString::number(i));
    QCoreApplication::processEvents();
    for (int i = 7; i < 12; ++i)
        log.Add(QString::number(i));
    log.Add("12\r\n13");
    QCoreApplication::processEvents();
    EXPECT_EQ(Visiveis(memo), log.Lines());
    // Fourteen lines were added in all, 0 to 11 plus 12 and 13 from one entry, and the view keeps
    // the last five, as the log does.
    EXPECT_EQ(Visiveis(memo), QStringList({"9", "10", "11", "12", "13"}));
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_TRUE(memo.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(memo.palette().color(QPalette::Text), QColor(0, 244, 0));
    // The background takes the palette's window-text colour.
    EXPECT_EQ(memo.palette().color(QPalette::Base), memo.palette().color(QPalette::WindowText));
    EXPECT_TRUE(memo.font().bold() && memo.font().italic());

    log.Add("perdida");
    // An entry still pending when the log is cleared is never drawn.
    log.Clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(memo.toPlainText(), "");
}

// Long lines in bursts of every size: after each pass the view holds what the log holds, both
// within the characters' bound, also when one burst alone passes it.
TEST(TMemoStatusTest, HoldsTheLogsLinesWithinItsCharacters)
{
    constexpr qsizetype kMaximo = 200;
    // At most 50 lines and kMaximo characters.
    TStatusLog log(50, kMaximo);
    TMemoStatus memo(log);
    // The bursts include an empty one and one of 60, which alone passes the 50-line limit.
    const int rajadas[] = {1, 3, 0, 7, 40, 2, 1, 60, 5};
    int n = 0;
    for (const int rajada : rajadas) {
        for (int i = 0; i < rajada; ++i, ++n)
            log.Add(QString(n % 37, QChar('a' + n % 26)) + (n % 5 == 0 ? "\r\n" + QString::number(n) : ""));
        QCoreApplication::processEvents();
        SCOPED_TRACE(n);
        ASSERT_EQ(Visiveis(memo), log.Lines());
        // The bound counts characters without the two-character CRLF between each pair of lines.
        EXPECT_LE(log.Text().size() - qsizetype(log.Count() - 1) * 2, kMaximo);
    }
    log.Add(QString(kMaximo, 'z'));
    QCoreApplication::processEvents();
    // One line of exactly kMaximo characters fills the bound alone, so every earlier line is
    // dropped.
    EXPECT_EQ(Visiveis(memo), QStringList({QString(kMaximo, 'z')}));
}

}  // namespace
