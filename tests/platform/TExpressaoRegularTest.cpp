/*
 * Tests the regular expression wrapper. Exec searches for a match anywhere in the text, and Split
 * appends to a list the pieces between matches, including the empty ones at either end. Both raise
 * EExpressaoRegular, quoting the expression, when it cannot be compiled. A parameterised suite
 * runs with and without the JIT and compares results on a grid of expressions and texts against
 * QRegularExpression, using QtSplit as the reference split. Further tests cover the greedy switch,
 * the effort bound and the shared budget set by IniciaOrcamento, and the null or empty values of
 * named groups after each match.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/TExpressaoRegular.h"

namespace {

// Each row gives an expression, a text and whether Exec should find a match; here \d covers only
// ASCII digits, so Arabic-Indic and fullwidth digits fail \d but match \D.
const struct { const char16_t* expr; const char16_t* text; bool found; } kBuscas[] = {
    {u"\\d\\d\\d\\d\\d+", u"000123", true},
    {u"\\d\\d\\d\\d\\d+", u"1234", false},
    {u"\\d\\d\\d\\d\\d+", u"ab12345cd", true},
    {u"\\d\\d\\d\\d\\d+", u"", false},
    {u"\\d+", u"\u0661\u0662\u0663", false},  // other scripts' digits are not \d
    {u"\\d+", u"\uff11", false},
    {u"\\D", u"\u0661", true},
    {u"^12", u"012", false},
    {u"12$", u"0123", false},
    {u"a.c", u"xxabcxx", true},
};

}  // namespace

TEST(TExpressaoRegular, ExecSearchesAnywhere)
{
    for (const auto& c : kBuscas) {
        TExpressaoRegular re;
        re.SetExpression(QString::fromUtf16(c.expr));
        EXPECT_EQ(re.Exec(QString::fromUtf16(c.text)), c.found)
            << QString::fromUtf16(c.expr).toStdString() << " in " << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(TExpressaoRegular, SplitKeepsTheEmptyEnds)
{
    // With \D+ as separator, "  000123 kg  000124 kg" gives an empty piece before the leading
    // spaces, the two numbers, and an empty piece after the trailing " kg"; "abc" is one match
    // covering everything, so two empties; "" gives one empty piece.
    const struct { const char* text; QStringList pieces; } cases[] = {
        {"  000123 kg  000124 kg", {"", "000123", "000124", ""}},
        {"123", {"123"}},
        {"abc", {"", ""}},
        {"", {""}},
        {"12.345", {"12", "345"}},
        {"1\r2\r", {"1", "2", ""}},
    };
    for (const auto& c : cases) {
        TExpressaoRegular re;
        re.SetExpression(QStringLiteral("\\D+"));
        // The list starts with an entry to show that Split appends rather than replacing.
        QStringList pieces{QStringLiteral("kept")};
        re.Split(QString::fromLatin1(c.text), pieces);
        EXPECT_EQ(pieces, QStringList{QStringLiteral("kept")} + c.pieces) << c.text;
    }
}

TEST(TExpressaoRegular, GreedySwitch)
{
    TExpressaoRegular re;
    re.SetExpression(QStringLiteral("\\D+"));
    QStringList greedy, lazy;
    // Greedy \D+ on "a1bb2" matches "a" and "bb", giving "", "1", "2".
    re.Split(QStringLiteral("a1bb2"), greedy);
    re.SetModifierG(false);
    // Ungreedy, \D+ matches each "b" separately, so an empty piece appears between the two b's:
    // "", "1", "", "2".
    re.Split(QStringLiteral("a1bb2"), lazy);
    EXPECT_EQ(greedy, QStringList({"", "1", "2"}));
    EXPECT_EQ(lazy, QStringList({"", "1", "", "2"}));
}

TEST(TExpressaoRegular, UnusableExpressionsFailNamingThem)
{
    // Empty, unbalanced, reversed quantifier range and unterminated class: each must raise on Exec
    // and on Split.
    for (const char* expr : {"", "(", "\\d{2,1}", "[0-"}) {
        TExpressaoRegular re;
        re.SetExpression(QString::fromLatin1(expr));
        try {
            re.Exec(QStringLiteral("123"));
            ADD_FAILURE() << "no failure for " << expr;
        } catch (const EExpressaoRegular& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1Char('"') + QString::fromLatin1(expr) + QLatin1Char('"')))
                << e.Message().toStdString();
        }
        QStringList pieces;
        EXPECT_THROW(re.Split(QStringLiteral("1a2"), pieces), EExpressaoRegular) << expr;
        // A Split that raises adds nothing to the list.
        EXPECT_TRUE(pieces.isEmpty());
    }
    // Setting a valid expression after a failing one makes the same object work again.
    TExpressaoRegular re;  // usable again once mended
    re.SetExpression(QStringLiteral("("));
    EXPECT_THROW(re.Exec(QStringLiteral("x")), EExpressaoRegular);
    re.SetExpression(QStringLiteral("(x)"));
    EXPECT_TRUE(re.Exec(QStringLiteral("x")));
}

namespace {

// Runs a test body once with the JIT and once without, restoring the default.
class TComESemJit : public ::testing::TestWithParam<bool> {
protected:
    // The JIT switch is static, shared by every instance, so it is set per parameter here and put
    // back in TearDown.
    void SetUp() override { TExpressaoRegular::SetJitPermitido(GetParam()); }
    void TearDown() override { TExpressaoRegular::SetJitPermitido(true); }
};

INSTANTIATE_TEST_SUITE_P(Jit, TComESemJit, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Jit" : "Interpretador"; });

// Builds the reference split from QRegularExpression's global match. The text from the end of each
// match to the start of the next becomes a piece, and the tail after the last match is always
// appended. So a text with no match gives one whole piece, and a match at either end gives an
// empty piece there.
QStringList QtSplit(const QRegularExpression& regex, const QString& text)
{
    QStringList pieces;
    qsizetype previous = 0;
    auto it = regex.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        pieces.append(text.mid(previous, match.capturedStart() - previous));
        previous = match.capturedEnd();
    }
    pieces.append(text.mid(previous));
    return pieces;
}

// Includes expressions that can match empty text, lookarounds, line-ending verbs, a backreference,
// a supplementary character and several invalid ones, which take the error branch below.
const char16_t* const kExpressoes[] = {
    u"\\D+", u"\\d*", u"", u"x*", u"\\b", u"(?=1)", u"1|", u"$", u"^", u"\\r?", u"(?<=1)\\d",
    u"(*CRLF)x*", u"(*ANYCRLF)$", u"(?m)^", u"\\d+?", u"(\\d)(?:\\1)", u"\\w+", u"\\s",
    u"[[:digit:]]+", u".", u"\\D", u"(?i)KG", u"\U0001F600?", u"\\p{Nd}", u"a{2,", u"(",
    u"\\d{2,1}", u"[0-", u"(?<=\\d+)x", u"\\", u"*",
};

const char16_t* const kTextos[] = {
    u"", u"1", u"000123 kg  000124 kg", u"12\r\n34\r\n", u"\r\n\r\n", u"1\U0001F600 2\U0001F600",
    u"\u0661\u0662 \uff11 12", u"ST,GS,+  1.250kg\r\n", u"KG kg \u00e9\u00c9", u"aaa",
};

}  // namespace

// The matching of the expressions written for the earlier engine stays as it was: searches,
// splits with empty matches and their advance (also over CR LF and surrogate pairs), and the
// texts of unusable expressions.
TEST_P(TComESemJit, SameResultsAsTheEarlierEngine)
{
    for (const char16_t* e : kExpressoes) {
        const QString expression = QString::fromUtf16(e);
        for (bool greedy : {true, false}) {
            // Qt's InvertedGreedinessOption stands for the wrapper with SetModifierG(false).
            const QRegularExpression qt(expression, greedy ? QRegularExpression::NoPatternOption
                                                           : QRegularExpression::InvertedGreedinessOption);
            TExpressaoRegular ours;
            ours.SetExpression(expression);
            ours.SetModifierG(greedy);
            const std::string name = expression.toStdString() + (greedy ? "" : " (ungreedy)");
            // The wrapper rejects an empty expression, so only the throw is checked for it.
            if (expression.isEmpty()) {
                EXPECT_THROW(ours.Exec(QString()), EExpressaoRegular);
                continue;
            }
            // For expressions Qt cannot compile, the message must repeat Qt's error text and error
            // offset in the format shown.
            if (!qt.isValid()) {
                try {
                    ours.Exec(QString());
                    ADD_FAILURE() << "no failure for " << name;
                } catch (const EExpressaoRegular& error) {
                    EXPECT_EQ(error.Message(), QStringLiteral("Expresión regular no válida \"%1\": %2 (posición %3)")
                                                   .arg(expression, qt.errorString())
                                                   .arg(qt.patternErrorOffset()));
                }
                continue;
            }
            // UsaJit must follow the switch set in SetUp for every usable expression.
            EXPECT_EQ(ours.UsaJit(), GetParam()) << name;
            for (const char16_t* t : kTextos) {
                const QString text = QString::fromUtf16(t);
                EXPECT_EQ(ours.Exec(text), qt.match(text).hasMatch()) << name << " in " << text.toStdString();
                QStringList pieces;
                ours.Split(text, pieces);
                EXPECT_EQ(pieces, QtSplit(qt, text)) << name << " in " << text.toStdString();
                // None of these inputs should reach the effort bound.
                EXPECT_FALSE(ours.LimiteAtingido());
            }
        }
    }
    // A text that is not valid UTF-16 matches nothing, as before.
    const QString lone = QStringLiteral("12") + QChar(0xD800) + QStringLiteral("34");
    // With a lone surrogate in the text, Split returns the whole text as its single piece.
    TExpressaoRegular digits;
    digits.SetExpression(QStringLiteral("\\d+"));
    EXPECT_FALSE(digits.Exec(lone));
    QStringList pieces;
    digits.Split(lone, pieces);
    EXPECT_EQ(pieces, QStringList{lone});
}

// A backtracking expression stops at the bound and counts as not matching, alone or when many
// matches share one budget; a plain expression keeps matching after the budget is spent.
TEST_P(TComESemJit, EffortIsBounded)
{
    const QString digits28 = QStringLiteral("1234567890123456789012345678");
    const QString digits12 = QStringLiteral("123456789012");
    TExpressaoRegular backtracking;
    // Nested quantifiers followed by \D backtrack through every way of grouping the digits when no
    // non-digit follows them.
    backtracking.SetExpression(QStringLiteral("(\\d+)+\\D"));

    EXPECT_FALSE(backtracking.Exec(digits28));  // 2^28 ways, cut by the bound per match
    EXPECT_TRUE(backtracking.LimiteAtingido());
    // The flag is reset on each Exec: a short text fails normally without reaching the bound.
    EXPECT_FALSE(backtracking.Exec(QStringLiteral("12")));
    EXPECT_FALSE(backtracking.LimiteAtingido());
    // With a non-digit after the digits, the match succeeds without exhausting the alternatives.
    EXPECT_TRUE(backtracking.Exec(digits12 + QLatin1Char('x')));
    QStringList pieces;
    // The first match covers the 28 digits and "x" from position 0, which gives the leading empty
    // piece; the search over the second 28 digits is cut by the bound, so the rest stays as one
    // piece.
    backtracking.Split(digits28 + QStringLiteral("x ") + digits28, pieces);
    EXPECT_EQ(pieces, QStringList({"", " " + digits28}));
    EXPECT_TRUE(backtracking.LimiteAtingido());

    // A shared budget: the twelve-digit reading is fully examined while the budget lasts and
    // cut once it is spent.
    backtracking.IniciaOrcamento(200'000);
    int completas = 0;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(backtracking.Exec(digits12));
        if (backtracking.LimiteAtingido())
            break;
        ++completas;
    }
    EXPECT_GT(completas, 0);
    // Both bounds together show that the budget neither ran out on the first search nor lasted all
    // thousand.
    EXPECT_LT(completas, 1000);
    EXPECT_FALSE(backtracking.Exec(digits12));
    EXPECT_TRUE(backtracking.LimiteAtingido());

    TExpressaoRegular plain;
    plain.SetExpression(QStringLiteral("\\d\\d\\d\\d\\d+"));
    // Even a zero budget does not stop an expression that needs no backtracking.
    plain.IniciaOrcamento(0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(plain.Exec(QStringLiteral("000123")));
        EXPECT_FALSE(plain.LimiteAtingido());
    }
    plain.EncerraOrcamento();
    EXPECT_TRUE(plain.Exec(QStringLiteral("000123")));
}

TEST(TExpressaoRegular, NamedGroupsTellWhetherTheyTookPart)
{
    TExpressaoRegular re;
    re.SetExpression(QStringLiteral("(?<negative>-)?(?<weight>\\d+)(?<empty>x?)(?<unit>[a-z]+)?"));
    EXPECT_TRUE(re.TemGrupo(QStringLiteral("weight")));
    EXPECT_FALSE(re.TemGrupo(QStringLiteral("motion")));
    // Before any Exec, every group reads as null.
    EXPECT_TRUE(re.Grupo(QStringLiteral("weight")).isNull());  // no match yet

    ASSERT_TRUE(re.Exec(QStringLiteral("= -120kg")));
    EXPECT_EQ(re.Grupo(QStringLiteral("negative")), QStringLiteral("-"));
    EXPECT_EQ(re.Grupo(QStringLiteral("weight")), QStringLiteral("120"));
    EXPECT_EQ(re.Grupo(QStringLiteral("unit")), QStringLiteral("kg"));
    // Took part with no text: empty, not null.
    EXPECT_FALSE(re.Grupo(QStringLiteral("empty")).isNull());
    EXPECT_TRUE(re.Grupo(QStringLiteral("empty")).isEmpty());
    // A name that is not in the expression also reads as null.
    EXPECT_TRUE(re.Grupo(QStringLiteral("missing")).isNull());

    ASSERT_TRUE(re.Exec(QStringLiteral("120")));
    // Groups that did not take part in this match read as null and keep nothing from the previous
    // match.
    EXPECT_TRUE(re.Grupo(QStringLiteral("negative")).isNull());
    EXPECT_TRUE(re.Grupo(QStringLiteral("unit")).isNull());

    // A failed match forgets the groups of the one before.
    EXPECT_FALSE(re.Exec(QStringLiteral("abc")));
    EXPECT_TRUE(re.Grupo(QStringLiteral("weight")).isNull());

    // A duplicate name gives the alternative that matched.
    re.SetExpression(QStringLiteral("(?J)(?:a(?<v>\\d)|b(?<v>\\d))"));
    ASSERT_TRUE(re.Exec(QStringLiteral("b7")));
    EXPECT_EQ(re.Grupo(QStringLiteral("v")), QStringLiteral("7"));
}
