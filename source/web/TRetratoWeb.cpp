#include "web/TRetratoWeb.h"

namespace {

// A JSON string of the reply's bytes: every byte a reply can hold is ASCII; others are
// escaped as their code page position, so nothing is lost or made invalid.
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

QByteArray Booleano(int valor) { return valor < 0 ? "null" : valor ? "true" : "false"; }

}  // namespace

QByteArray TRetratoWeb::Json(int indice, qint64 agora) const
{
    const TBalanca& b = Balancas[std::size_t(indice)];
    const QByteArray idade =
        b.UltimaRecepcao < 0 ? QByteArray("null") : QByteArray::number(std::max<qint64>(agora - b.UltimaRecepcao, 0));
    return "{\"scale\":" + QByteArray::number(indice + 1) + ",\"in_use\":" + Booleano(b.EmUso) +
           ",\"configured\":" + Booleano(b.Configurada) + ",\"reply\":" + TextoJson(b.Resposta) +
           ",\"weight\":" + (b.Peso.isEmpty() ? QByteArray("null") : b.Peso) +
           ",\"passed_zero\":" + Booleano(b.PassouZero) + ",\"zero_rule\":" + Booleano(b.RegraZero) +
           ",\"status\":" + TextoJson(b.Estado) + ",\"age_ms\":" + idade + "}";
}

QByteArray TRetratoWeb::JsonTodas(qint64 agora) const { return '[' + Json(0, agora) + ',' + Json(1, agora) + ']'; }

bool TRetratoWeb::Saudavel() const
{
    for (const TBalanca& b : Balancas)
        if (b.EmUso && b.Estado != "OK")
            return false;
    return true;
}
