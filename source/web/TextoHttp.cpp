/*
 * Builds the raw bytes of HTTP/1.1 replies and of JSON string literals. RespostaHttp puts together
 * the status line from MotivoHttp, the caller's headers, two fixed headers, the type and length,
 * and the body. TextoJson escapes raw bytes one by one, and TextoJsonUtf8 escapes decoded text one
 * UTF-16 unit at a time.
 */
#include "web/TextoHttp.h"

#include <QString>

QByteArray MotivoHttp(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Content";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    // Any status without its own case, 503 included, gets this phrase.
    default: return "Service Unavailable";
    }
}

QByteArray RespostaHttp(int status, const QByteArray& cabecalhos, const QByteArray& tipo, const QByteArray& corpo,
                        bool semCorpo)
{
    // The caller's lines come right after the status line, so they must already end in CR LF.
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + ' ' + MotivoHttp(status) + "\r\n" + cabecalhos +
                   "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (!tipo.isEmpty())
        r += "Content-Type: " + tipo + "\r\n";
    // Only 204 leaves out Content-Length. A HEAD reply with semCorpo still states the full body's
    // size, for example 1234 for a 1234-byte body that is never sent.
    if (status != 204)
        r += "Content-Length: " + QByteArray::number(corpo.size()) + "\r\n";
    r += "\r\n";
    if (!semCorpo)
        r += corpo;
    return r;
}

QByteArray TextoJson(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7f) {
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

QByteArray ErroJson(const QByteArray& palavra) { return "{\"error\":" + TextoJson(palavra) + '}'; }

QByteArray TextoJsonUtf8(const QByteArray& utf8)
{
    const QString texto = QString::fromUtf8(utf8);
    QString out = QStringLiteral("\"");
    for (const QChar c : texto) {
        // Iteration goes by UTF-16 unit, so a character outside the BMP shows up here as two
        // surrogate halves.
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
            // The last two end a line in older JavaScript.
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;  // a surrogate pair goes on whole, one half after the other
        }
    }
    // Converting back to UTF-8 joins the surrogate halves again into one four-byte sequence.
    return (out + QLatin1Char('"')).toUtf8();
}
