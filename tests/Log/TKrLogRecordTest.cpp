/*
 * Tests TKrLogRecord: how the value given to SetParameters becomes the text of GetParameters under
 * the current regional settings, and what a newly made record holds.
 */
#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

#include "Log/TKrLogRecord.h"
#include "platform/RegionalSettings.h"

namespace {
QVariantList List(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

// With a decimal comma, no value and KrNullValue give empty text, numbers use the comma, booleans
// give True or False and dates dd/MM/yyyy. A list is written in braces with ", " between items,
// with strings and date-times in single quotes without escaping and nested lists in their own
// braces.
const struct { QVariant value; const char* text; } kParametros[] = {
    {QVariant(), ""},
    {KrNullValue(), ""},
    {QVariant(QStringLiteral("12,5")), "12,5"},
    {QVariant(QStringLiteral("1,5")), "1,5"},
    {QVariant(qint64(-42)), "-42"},
    {QVariant(quint64(18446744073709551615ULL)), "18446744073709551615"},
    {QVariant(2.5), "2,5"},
    {QVariant(true), "True"},
    {QVariant(QDate(2024, 1, 15)), "15/01/2024"},
    {QVariant(QVariantList()), "{}"},
    {QVariant(List({QString()})), "{''}"},
    {QVariant(List({1, 2})), "{1, 2}"},
    {QVariant(List({QStringLiteral("a"), 1})), "{'a', 1}"},
    {QVariant(List({QStringLiteral("abc"), 12, List({QStringLiteral("x"), 3})})),
     "{'abc', 12, {'x', 3}}"},
    {QVariant(List({QVariant(), KrNullValue(), QStringLiteral("it's"), 1.5, false})),
     "{'', '', 'it's', 1,5, False}"},
    {QVariant(List({QDateTime(QDate(2024, 1, 15), QTime(9, 30, 12))})), "{'15/01/2024 09:30:12'}"},
    {QVariant(List({QVariantList()})), "{{}}"},
};

}  // namespace

TEST(TKrLogRecord, GetParametersPlainAndArrayText)
{
    // The comma separator is set for the whole process and put back to the defaults at the end, so
    // later tests are unaffected.
    RegionalSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    RegionalSettings::SetCurrent(comma);
    for (const auto& c : kParametros) {
        TKrLogRecord rec(&TKrLogLevel::INFO, {}, {}, {});
        rec.SetParameters(c.value);
        EXPECT_EQ(rec.GetParameters(), QString::fromUtf8(c.text)) << c.text;
    }
    RegionalSettings::SetCurrent(RegionalSettings{});
}

TEST(TKrLogRecord, CreationNumbersRecordsAndLeavesTheRestEmpty)
{
    TKrLogRecord first(&TKrLogLevel::SEVERE, QStringLiteral("C"), QStringLiteral("M"), QStringLiteral("msg"));
    TKrLogRecord second(&TKrLogLevel::INFO, {}, {}, {});
    // Each record takes the next sequence number when it is made.
    EXPECT_EQ(second.SequenceNumber(), first.SequenceNumber() + 1);
    EXPECT_EQ(first.Level(), &TKrLogLevel::SEVERE);
    EXPECT_EQ(first.SourceClassName(), QLatin1String("C"));
    EXPECT_EQ(first.SourceMethodName(), QLatin1String("M"));
    EXPECT_EQ(first.Message(), QLatin1String("msg"));
    // Parameters, logger name and exception stay empty until set.
    EXPECT_FALSE(first.Parameters().isValid());
    EXPECT_TRUE(first.LoggerName().isEmpty());
    EXPECT_FALSE(first.Exception());
}
