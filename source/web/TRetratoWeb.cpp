#include "web/TRetratoWeb.h"

#include "scale/TPesoEstavel.h"
#include "web/TextoHttp.h"

namespace {

QByteArray Booleano(int valor) { return valor < 0 ? "null" : valor ? "true" : "false"; }

// What the latest telegram of a format said; members appended to a scale's JSON, which stays
// what it always was for a scale without a format.
QByteArray JsonFormato(const TRetratoWeb::TBalanca& b)
{
    const TFormatoTelegrama::TLeitura& l = b.Leitura;
    QByteArray json = ",\"format\":" + TextoJson(b.Formato) + ",\"flags\":";
    if (!l.Valido)
        return json + "null,\"unit\":null,\"decimals\":null,\"tare\":null";
    const std::array<bool, 8> bandeiras = TRetratoWeb::Bandeiras(b);
    json += '{';
    for (std::size_t i = 0; i < bandeiras.size(); ++i)
        json += (i ? ",\"" : "\"") + QByteArray(TRetratoWeb::kBandeiras[i]) + "\":" + Booleano(bandeiras[i]);
    // A telegram without a weight (overload, busy) says nothing of the unit or the decimals.
    json += "},\"unit\":" + (l.TemPeso && !l.Unidade.isEmpty() ? TextoJsonUtf8(l.Unidade.toUtf8()) : "null");
    json += ",\"decimals\":" + (l.TemPeso ? QByteArray::number(l.Decimais) : "null");
    json += ",\"tare\":" + (l.TemTara ? QByteArray::number(qint64(l.Tara)) : "null");
    return json;
}

}  // namespace

void TRetratoWeb::TBalanca::DefineFormato(const TPesoEstavel& peso)
{
    if (!peso.TemFormato())
        return;
    // A format that could not be used keeps its name here: the scale still is one of a format.
    Formato = peso.NomeFormato().toUtf8();
    Leitura = peso.UltimaLeitura();
    UnidadeDiferente = peso.UnidadeDiferente();
}

bool TRetratoWeb::TBalanca::MesmoFormato(const TBalanca& b) const
{
    if (Formato != b.Formato)
        return false;
    if (Formato.isEmpty())
        return true;
    const TFormatoTelegrama::TLeitura& x = Leitura;
    const TFormatoTelegrama::TLeitura& y = b.Leitura;
    return x.Valido == y.Valido && Bandeiras(*this) == Bandeiras(b) && x.TemPeso == y.TemPeso &&
           x.Unidade == y.Unidade && x.Decimais == y.Decimais && x.TemTara == y.TemTara && x.Tara == y.Tara;
}

std::array<bool, 8> TRetratoWeb::Bandeiras(const TBalanca& b)
{
    const TFormatoTelegrama::TLeitura& l = b.Leitura;
    return {l.Estavel, l.Movimento, l.Ocupado, l.Sobrecarga, l.Subcarga, l.Liquido, l.Negativo, b.UnidadeDiferente};
}

QByteArray TRetratoWeb::Json(int indice, qint64 agora) const
{
    const TBalanca& b = Balancas[std::size_t(indice)];
    const QByteArray idade =
        b.UltimaRecepcao < 0 ? QByteArray("null") : QByteArray::number(std::max<qint64>(agora - b.UltimaRecepcao, 0));
    return "{\"scale\":" + QByteArray::number(indice + 1) + ",\"in_use\":" + Booleano(b.EmUso) +
           ",\"configured\":" + Booleano(b.Configurada) + ",\"reply\":" + TextoJson(b.Resposta) +
           ",\"weight\":" + (b.Peso.isEmpty() ? QByteArray("null") : b.Peso) +
           ",\"passed_zero\":" + Booleano(b.PassouZero) + ",\"zero_rule\":" + Booleano(b.RegraZero) +
           ",\"status\":" + TextoJson(TextoEstado(b.Estado)) + ",\"age_ms\":" + idade +
           (b.Formato.isEmpty() ? QByteArray() : JsonFormato(b)) + "}";
}

QByteArray TRetratoWeb::JsonTodas(qint64 agora) const { return '[' + Json(0, agora) + ',' + Json(1, agora) + ']'; }

bool TRetratoWeb::Saudavel() const
{
    for (const TBalanca& b : Balancas)
        if (b.EmUso && b.Estado != TEstadoBalanca::Ok)
            return false;
    return true;
}
