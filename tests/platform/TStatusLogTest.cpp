/*
 * Checks that the status log splits an added text into lines only at CR LF, stays within a line
 * count and a character bound by dropping its oldest lines, and reports entries and clears to a
 * watching interface.
 */
#include <gtest/gtest.h>

#include "platform/TStatusLog.h"
#include "support/RecordingUserInterface.h"

TEST(TStatusLog, CrLfMakesTwoLinesAndTheEntryReachesTheInterface)
{
    TRecordingUserInterface ui;
    TStatusLog log;
    ui.Watch(log);
    log.Add("Error al abrir la puerta COM3\r\nPor favor, revise la configuración de los puertos serial");
    log.Add("lone\nLF and lone\rCR");
    // Lone LF and CR do not split, so the two adds give three lines but only two interface
    // entries.
    ASSERT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.Line(1), QString::fromUtf8("Por favor, revise la configuración de los puertos serial"));
    EXPECT_EQ(log.Line(2), "lone\nLF and lone\rCR");
    EXPECT_EQ(ui.Entries.size(), 2);
    log.Clear();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(ui.Clears, 1);
}

TEST(TStatusLog, KeepsOnlyTheMostRecentLines)
{
    TStatusLog log(3);
    for (int i = 0; i < 5; ++i)
        log.Add(QString::number(i));
    EXPECT_EQ(log.Lines(), QStringList({"2", "3", "4"}));
}

TEST(TStatusLog, KeepsItsCharactersWithinTheBoundDroppingTheOldestLines)
{
    TStatusLog log(5, 10);
    log.Add("aaaa");
    log.Add("bbbb\r\ncc");
    EXPECT_EQ(log.Lines(), QStringList({"aaaa", "bbbb", "cc"}));
    // Ten characters are held, so "d" makes eleven; "aaaa" goes and seven remain.
    log.Add("d");
    EXPECT_EQ(log.Lines(), QStringList({"bbbb", "cc", "d"}));
    log.Add("0123456789");
    EXPECT_EQ(log.Lines(), QStringList({"0123456789"}));
    // A line the bound cannot hold on its own leaves nothing.
    log.Add("0123456789A");
    EXPECT_EQ(log.Count(), 0u);
    log.Add("e");
    EXPECT_EQ(log.Lines(), QStringList({"e"}));
    EXPECT_EQ(TStatusLog().MaxChars(), 16 * 1024 * 1024);
}
