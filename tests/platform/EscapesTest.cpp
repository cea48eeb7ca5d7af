/*
 * Checks DecodeEscapes against a table of cases. Each text must give its bytes, its success flag
 * and its error text. On a failure the output keeps the input exactly as typed, and the error
 * names the first bad escape.
 */
#include <gtest/gtest.h>

#include "platform/Escapes.h"

namespace {

using namespace std::string_view_literals;

struct Case {
    std::string_view text;
    std::string_view bytes;
    bool ok;
    std::string_view error;
};

// The case ending in \x00 uses the sv literal so that the trailing zero byte counts as part of the
// expected bytes; a plain literal would stop at it.
const Case kCasos[] = {
    {"", "", true, ""},
    {"SI\\r\\n", "SI\r\n", true, ""},
    {"W", "W", true, ""},
    {"\\x02W\\x0d\\t\\\\", "\x02W\r\t\\", true, ""},
    {"\\xC4\\xff\\x00", "\xC4\xFF\0"sv, true, ""},
    // Kept as written, so a path-like request is still sent as typed.
    {"a\\qb", "a\\qb", false, "unknown escape \\q"},
    {"\\x4", "\\x4", false, "\\x needs two hexadecimal digits"},
    {"\\xZZ\\q", "\\xZZ\\q", false, "\\x needs two hexadecimal digits"},
    {"end\\", "end\\", false, "a backslash at the end"},
};

}  // namespace

TEST(Escapes, DecodesTheFiveFormsAndKeepsWhatIsNoEscape)
{
    for (const Case& c : kCasos) {
        std::string out, error;
        EXPECT_EQ(DecodeEscapes(c.text, out, &error), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}
