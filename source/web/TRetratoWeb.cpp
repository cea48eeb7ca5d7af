#include "web/TRetratoWeb.h"

#include "web/TextoHttp.h"

namespace {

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
           ",\"status\":" + TextoJson(TextoEstado(b.Estado)) + ",\"age_ms\":" + idade + "}";
}

QByteArray TRetratoWeb::JsonTodas(qint64 agora) const { return '[' + Json(0, agora) + ',' + Json(1, agora) + ']'; }

bool TRetratoWeb::Saudavel() const
{
    for (const TBalanca& b : Balancas)
        if (b.EmUso && b.Estado != TEstadoBalanca::Ok)
            return false;
    return true;
}
