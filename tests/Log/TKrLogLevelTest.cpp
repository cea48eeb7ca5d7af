/*
 * Checks TKrLogLevel's level table. Parse maps a name to one of the shared level objects, compared
 * by pointer, and each level's name and value are fixed.
 */
#include <gtest/gtest.h>

#include "Log/TKrLogLevel.h"

namespace {

const struct { const char16_t* name; const TKrLogLevel* level; } kNomes[] = {
    {u"info", &TKrLogLevel::INFO},   {u"INFO", &TKrLogLevel::INFO},
    {u"Info", &TKrLogLevel::INFO},   {u"all", &TKrLogLevel::ALL},
    {u"finest", &TKrLogLevel::FINEST}, {u"Warning", &TKrLogLevel::WARNING},
    {u"off", &TKrLogLevel::OFF},     {u" INFO", nullptr},
    {u"INFO ", nullptr},             {u"", nullptr},
    {u"DEBUG", nullptr},             {u"INF", nullptr},
    {u"\u0130NFO", nullptr},  // no case folding beyond a to z
};

}  // namespace

TEST(TKrLogLevel, ParseIgnoresAsciiCaseOnly)
{
    for (const auto& c : kNomes)
        EXPECT_EQ(TKrLogLevel::Parse(QStringView(c.name)), c.level) << QString::fromUtf16(c.name).toStdString();
}

namespace {

// Values follow the names' alphabetical order, from ALL at 0 to WARNING at 7, with OFF apart at
// 100. Filtering elsewhere compares these values.
const struct { const TKrLogLevel* level; const char* name; quint16 value; } kNiveis[] = {
    {&TKrLogLevel::ALL, "ALL", 0},       {&TKrLogLevel::CONFIG, "CONFIG", 1},
    {&TKrLogLevel::FINE, "FINE", 2},     {&TKrLogLevel::FINER, "FINER", 3},
    {&TKrLogLevel::FINEST, "FINEST", 4}, {&TKrLogLevel::INFO, "INFO", 5},
    {&TKrLogLevel::SEVERE, "SEVERE", 6}, {&TKrLogLevel::WARNING, "WARNING", 7},
    {&TKrLogLevel::OFF, "OFF", 100},
};

}  // namespace

TEST(TKrLogLevel, TheNineLevelsRankByValue)
{
    for (const auto& c : kNiveis) {
        EXPECT_EQ(c.level->Name(), QLatin1String(c.name));
        EXPECT_EQ(c.level->Value(), c.value) << c.name;
        // Name and Parse round-trip for every level.
        EXPECT_EQ(TKrLogLevel::Parse(c.level->Name()), c.level) << c.name;
    }
}
