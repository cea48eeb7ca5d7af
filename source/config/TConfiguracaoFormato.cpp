/*
 * Gathers one scale's format, expression and three command keys from the general settings and
 * judges them through TFormatoTelegrama, which is defined afresh on each call. De picks the _BL1
 * or _BL2 fields; BytesComandos gives what each command sends, preferring the format's own bytes;
 * Verifica names each value the start would not use as written, under the key names ChavesComandos
 * builds.
 */
#include "config/TConfiguracaoFormato.h"

#include "config/TConfiguracaoGeral.h"
#include "scale/TFormatoTelegrama.h"

namespace {

// Index i here, in Comandos and in ChavesComandos refers to the same command: zero, tare, clearing
// the tare.
constexpr std::array<TComandoEscala, 3> kComandos{TComandoEscala::Zero, TComandoEscala::Tara,
                                                  TComandoEscala::LimpaTara};

}  // namespace

TConfiguracaoFormato TConfiguracaoFormato::De(const TConfiguracaoGeral& c, int balanca)
{
    TConfiguracaoFormato f;
    f.Balanca = balanca;
    // Any number other than 1 reads scale 2's fields, while the key names built later use Balanca
    // as given.
    const bool um = balanca == 1;
    f.Formato = um ? c.Formato_BL1 : c.Formato_BL2;
    f.Expressao = um ? c.ExpFormato_BL1 : c.ExpFormato_BL2;
    f.Comandos = {um ? c.ComandoZero_BL1 : c.ComandoZero_BL2, um ? c.ComandoTara_BL1 : c.ComandoTara_BL2,
                  um ? c.ComandoLimpaTara_BL1 : c.ComandoLimpaTara_BL2};
    return f;
}

std::array<QString, 3> TConfiguracaoFormato::ChavesComandos() const
{
    const QString n = QString::number(Balanca);
    return {QStringLiteral("ComandoZero_BL") + n, QStringLiteral("ComandoTara_BL") + n,
            QStringLiteral("ComandoLimpaTara_BL") + n};
}

std::array<QByteArray, 3> TConfiguracaoFormato::BytesComandos() const
{
    std::array<QByteArray, 3> bytes;
    TFormatoTelegrama formato;
    try {
        formato.Define(Formato, Expressao);
    } catch (const EFormatoTelegrama&) {
        return bytes;
    }
    if (formato.Nenhum())
        return bytes;
    for (std::size_t i = 0; i < kComandos.size(); ++i) {
        bytes[i] = formato.ComandoProprio(kComandos[i]);
        // The key's decoded text is used only where the format has no bytes of its own for that
        // command.
        if (bytes[i].isEmpty())
            bytes[i] = ComandoBalanca(Comandos[i]);
    }
    return bytes;
}

QList<TConfiguracaoFormato::TProblema> TConfiguracaoFormato::Verifica() const
{
    QList<TProblema> problemas;
    const QString n = QString::number(Balanca);
    TFormatoTelegrama formato;
    bool usavel = true;
    try {
        formato.Define(Formato, Expressao);
    } catch (const EFormatoTelegrama& e) {
        usavel = false;
        // The error goes to ExpFormato when the format key reads "expressao" (blanks and case
        // ignored), otherwise to the format key itself.
        const bool daExpressao = Formato.trimmed().compare(QLatin1String("expressao"), Qt::CaseInsensitive) == 0;
        problemas.append({daExpressao ? QStringLiteral("ExpFormato_BL") + n : QStringLiteral("Formato_BL") + n,
                          daExpressao ? Expressao : Formato, e.Message() + QStringLiteral(": no weight is ever read")});
    }
    if (usavel && !Expressao.isEmpty() && formato.Nome() != QLatin1String("expressao"))
        problemas.append({QStringLiteral("ExpFormato_BL") + n, Expressao,
                          QStringLiteral("used only with Formato_BL%1=expressao; not used").arg(n)});
    const std::array<QString, 3> chaves = ChavesComandos();
    for (std::size_t i = 0; i < kComandos.size(); ++i) {
        if (Comandos[i].isEmpty())
            continue;
        // An empty command key is never reported; a filled one is unused without a usable format,
        // shadowed by a format's own command, or else decoded and reported only if its escapes
        // fail.
        if (!usavel || formato.Nenhum()) {
            problemas.append({chaves[i], Comandos[i],
                              QStringLiteral("commands are written only to a scale with a format; not used")});
        } else if (!formato.ComandoProprio(kComandos[i]).isEmpty()) {
            problemas.append({chaves[i], Comandos[i],
                              QStringLiteral("the format %1 has its own command; not used").arg(formato.Nome())});
        } else {
            QString erro;
            ComandoBalanca(Comandos[i], &erro);
            if (!erro.isEmpty())
                problemas.append({chaves[i], Comandos[i], erro + QStringLiteral(": sent as written")});
        }
    }
    return problemas;
}
