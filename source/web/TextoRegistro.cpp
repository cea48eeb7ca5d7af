/*
 * Turns journal records into JSON objects and CSV lines for the web endpoints, and checks that
 * records are genuine. A record counts as valid when its recomputed hash equals the stored one and
 * either its signature verifies or the next valid record links back to it. The validity flag is
 * worked out by RegistroValido or RegistrosValidos and then passed into JsonRegistro and
 * CsvRegistro. Weights go through NumeroJson in both forms, and in the CSV a JSON null becomes an
 * empty field.
 */
#include "web/TextoRegistro.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

#include "journal/TChaveEstacao.h"
#include "platform/AnsiText.h"
#include "web/TextoHttp.h"

namespace {

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

QByteArray Texto(const std::string& s) { return TextoJsonUtf8(Bytes(s)); }

// Stored hash bytes become a quoted lowercase hex JSON string. Empty input gives "".
QByteArray Hex(const std::string& s) { return '"' + Bytes(s).toHex() + '"'; }

// Settings of the station itself (0) and purges have no scale.
QByteArray Balanca(int b) { return b == 1 || b == 2 ? QByteArray::number(b) : QByteArray("null"); }

// What a settings or purge record, or a weighing read by a format, says besides the common
// fields, for the CSV.
QString Detalhe(const TRegistroPesagem& r)
{
    QStringList partes;
    if (r.Tipo == TRegistroPesagem::TTipo::Configuracao) {
        for (const TRegistroPesagem::TMudanca& m : r.Mudancas)
            partes << QStringLiteral("%1: %2 -> %3")
                          .arg(QString::fromStdString(m.Chave), QString::fromStdString(m.Antigo),
                               QString::fromStdString(m.Novo));
        // The event counter always comes last, after one part per change.
        partes << QStringLiteral("counter %1").arg(r.ContadorEventos);
    } else if (r.Tipo == TRegistroPesagem::TTipo::Purga) {
        partes << QStringLiteral("last removed %1").arg(r.UltimoRemovido);
    } else if (r.ComFormato()) {
        // What the scale's telegram said of a weighing read by a format.
        partes << (r.Liquido ? QStringLiteral("net") : QStringLiteral("gross"));
        if (!r.Tara.empty())
            partes << QStringLiteral("tare %1").arg(QString::fromUtf8(NumeroJson(r.Tara)));
        partes << QStringLiteral("unit %1").arg(QString::fromStdString(r.Unidade))
               << QStringLiteral("decimals %1").arg(r.Decimais)
               << QStringLiteral("stable by %1").arg(r.EstavelPelaBalanca ? QStringLiteral("scale")
                                                                          : QStringLiteral("readings"));
    }
    return partes.join(QStringLiteral("; "));
}

// One CSV field, quoted when it holds a separator, a quote or a line end. A text a
// spreadsheet would take for a formula gets a leading apostrophe: a reference is the ERP's
// text, not something to run.
QByteArray Campo(const QString& texto, bool formulaPossivel = false)
{
    QByteArray v = texto.toUtf8();
    // The apostrophe is added before any quoting, so a value like =A1,B1 comes out as "'=A1,B1".
    if (formulaPossivel && !v.isEmpty() && QByteArray("=+-@\t\r").contains(v.front()))
        v.prepend('\'');
    if (v.contains(',') || v.contains('"') || v.contains('\n') || v.contains('\r')) {
        // Inner quotes are doubled; for example, a"b becomes "a""b".
        v.replace("\"", "\"\"");
        v = '"' + v + '"';
    }
    return v;
}

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

// The signature is checked only when the recomputed hash matches the stored one. A failed
// CalculaHash makes the record invalid.
bool RegistroValido(const TRegistroPesagem& r, const std::string& chavePublica)
{
    std::string hash;
    return r.CalculaHash(hash) && hash == r.Hash && TChaveEstacao::Confere(chavePublica, r.Hash, r.Assinatura);
}

QByteArray TempoIso(std::int64_t ms)
{
    // Time in UTC with milliseconds; for example, 0 gives 1970-01-01T00:00:00.000Z.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray NumeroJson(const std::string& peso)
{
    // Accepts an optional sign, digits, and one comma or point, with surrounding whitespace
    // trimmed. For example, " -007,50 " gives -7.50, ",5" gives 0.5, and "5." or "1.2.3" gives
    // null. Trailing zeros of the fraction are kept.
    QByteArray t = Bytes(peso).trimmed();
    bool negativo = false;
    if (!t.isEmpty() && (t.front() == '+' || t.front() == '-')) {
        negativo = t.front() == '-';
        t.remove(0, 1);
    }
    t.replace(',', '.');
    const qsizetype ponto = t.indexOf('.');
    QByteArray inteira = ponto < 0 ? t : t.left(ponto);
    const QByteArray fracao = ponto < 0 ? QByteArray() : t.mid(ponto + 1);
    auto digitos = [](const QByteArray& d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Rejected cases are: no digits at all, any non-digit left (such as a second point), or a
    // point with nothing after it.
    if ((inteira.isEmpty() && fracao.isEmpty()) || !digitos(inteira) || !digitos(fracao) ||
        (ponto >= 0 && fracao.isEmpty()))
        return "null";
    while (inteira.size() > 1 && inteira.front() == '0')
        inteira.remove(0, 1);
    if (inteira.isEmpty())
        inteira = "0";
    QByteArray n = inteira + (fracao.isEmpty() ? QByteArray() : '.' + fracao);
    // A negative zero such as "-0,00" is written as 0.00, without the sign.
    const bool zero = std::all_of(n.begin(), n.end(), [](char c) { return c == '0' || c == '.'; });
    return negativo && !zero ? '-' + n : n;
}

// Walks from the last record to the first, so each record's successor has already been decided. A
// hash-correct record that the next valid record follows by number and points to through
// HashAnterior is valid without checking its own signature. For records 5, 6 and 7, if 7's
// signature verifies, 6 and 5 pass by linkage. If 7's fails, 6 must verify its own.
std::vector<bool> RegistrosValidos(const std::vector<TRegistroPesagem>& registros, const std::string& chavePublica)
{
    std::vector<bool> validos(registros.size(), false);
    std::string hash;
    for (std::size_t i = registros.size(); i-- > 0;) {
        const TRegistroPesagem& r = registros[i];
        // A record whose hash does not match stays false, which also breaks the link for the
        // record before it.
        if (!r.CalculaHash(hash) || hash != r.Hash)
            continue;
        const bool ligado = i + 1 < registros.size() && validos[i + 1] && registros[i + 1].Numero == r.Numero + 1 &&
                            registros[i + 1].HashAnterior == r.Hash;
        validos[i] = ligado || TChaveEstacao::Confere(chavePublica, r.Hash, r.Assinatura);
    }
    return validos;
}

QByteArray JsonRegistro(const TRegistroPesagem& r, bool valido)
{
    // Weight and reply are JSON null for any record that is not a weighing. The reply is escaped
    // as raw bytes, while the reference and who are UTF-8 text.
    const bool pesagem = r.Tipo == TRegistroPesagem::TTipo::Pesagem;
    QByteArray j = "{\"id\":" + QByteArray::number(qint64(r.Numero)) + ",\"kind\":" +
                   TextoJson(TRegistroPesagem::TextoTipo(r.Tipo)) + ",\"time\":\"" + TempoIso(r.TempoMs) +
                   "\",\"scale\":" + Balanca(r.Balanca) + ",\"weight\":" + (pesagem ? NumeroJson(r.Peso) : "null") +
                   ",\"reply\":" + (pesagem ? TextoJson(Bytes(r.Resposta)) : "null") +
                   ",\"reference\":" + Texto(r.Referencia) + ",\"who\":" + Texto(r.Quem);
    if (pesagem)
        j += ",\"zero_rule\":" + QByteArray(r.RegraZero ? "true" : "false") + ",\"stability\":" + Texto(r.Estabilidade) +
             ",\"readings\":" + Texto(r.Leituras) + ",\"settings_fingerprint\":" + Hex(r.Impressao);
    // Only a record of the later version carries these: an older one says nothing of them.
    if (pesagem && r.ComFormato())
        j += ",\"net\":" + QByteArray(r.Liquido ? "true" : "false") + ",\"tare\":" + NumeroJson(r.Tara) +
             ",\"unit\":" + Texto(r.Unidade) + ",\"decimals\":" + QByteArray::number(r.Decimais) +
             ",\"stable_by\":" + (r.EstavelPelaBalanca ? "\"scale\"" : "\"readings\"");
    if (r.Tipo == TRegistroPesagem::TTipo::Configuracao) {
        j += ",\"changes\":[";
        for (std::size_t i = 0; i < r.Mudancas.size(); ++i) {
            const TRegistroPesagem::TMudanca& m = r.Mudancas[i];
            // A comma goes before every change except the first.
            j += (i ? ",{\"key\":" : "{\"key\":") + Texto(m.Chave) + ",\"old\":" + Texto(m.Antigo) +
                 ",\"new\":" + Texto(m.Novo) + '}';
        }
        j += "],\"counter\":" + QByteArray::number(qint64(r.ContadorEventos));
    }
    if (r.Tipo == TRegistroPesagem::TTipo::Purga)
        j += ",\"last_removed\":" + QByteArray::number(qint64(r.UltimoRemovido)) +
             ",\"last_removed_hash\":" + Hex(r.HashUltimoRemovido);
    // The signature is base64 and the validity comes from the caller.
    j += ",\"program_version\":" + Texto(r.VersaoPrograma) + ",\"format\":" + QByteArray::number(r.Versao) +
         ",\"previous_hash\":" + Hex(r.HashAnterior) + ",\"hash\":" + Hex(r.Hash) + ",\"signature\":\"" +
         Bytes(r.Assinatura).toBase64() + "\",\"valid\":" + (valido ? "true" : "false") + '}';
    return j;
}

// The column order matches the fields that CsvRegistro writes.
QByteArray CsvCabecalho() { return "id,kind,time,scale,weight,reply,reference,who,details,hash,valid\r\n"; }

QByteArray CsvRegistro(const TRegistroPesagem& r, bool valido)
{
    const bool pesagem = r.Tipo == TRegistroPesagem::TTipo::Pesagem;
    const QByteArray balanca = Balanca(r.Balanca);
    const QByteArray peso = pesagem ? NumeroJson(r.Peso) : QByteArray();
    // A null scale or weight becomes an empty field. The reply is decoded with AnsiToString and is
    // not guarded against formulas, unlike reference, who and details. The hash goes in unquoted
    // as lowercase hex.
    QByteArray linha = QByteArray::number(qint64(r.Numero)) + ',' + TRegistroPesagem::TextoTipo(r.Tipo) + ',' +
                       TempoIso(r.TempoMs) + ',' + (balanca == "null" ? QByteArray() : balanca) + ',' +
                       (peso == "null" ? QByteArray() : peso) + ',' +
                       Campo(pesagem ? AnsiToString(Bytes(r.Resposta)) : QString()) + ',' +
                       Campo(Utf8(r.Referencia), true) + ',' + Campo(Utf8(r.Quem), true) + ',' +
                       Campo(Detalhe(r), true) + ',' + Bytes(r.Hash).toHex() + ',' + (valido ? "true" : "false");
    // Lines end in CR LF, the same as the header line.
    return linha + "\r\n";
}
