#pragma once

#include <string>
#include <string_view>

// The escapes a byte text may be written with in a settings file or on a command line:
// \r \n \t \\ and \xHH (two hexadecimal digits). Plain C++, so the simulator shares it.
//
// Decodes `text` into `out`. An escape that is none of these (a lone backslash at the end,
// \q, \x4) is kept as written and makes the result false, with `error` describing the first.
inline bool DecodeEscapes(std::string_view text, std::string& out, std::string* error = nullptr)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bool ok = true;
    auto bad = [&](std::string_view what) {
        if (ok && error)
            *error = std::string(what);
        ok = false;
    };
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            bad("a backslash at the end");
            out += '\\';
            continue;
        }
        const char c = text[i + 1];
        switch (c) {
        case 'r': out += '\r'; ++i; continue;
        case 'n': out += '\n'; ++i; continue;
        case 't': out += '\t'; ++i; continue;
        case '\\': out += '\\'; ++i; continue;
        case 'x': {
            const int high = i + 2 < text.size() ? hex(text[i + 2]) : -1;
            const int low = i + 3 < text.size() ? hex(text[i + 3]) : -1;
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
            bad("\\x needs two hexadecimal digits");
            break;
        }
        default:
            bad(std::string("unknown escape \\") + c);
            break;
        }
        out += '\\';  // kept as written; the next character is copied by the loop
    }
    return ok;
}
