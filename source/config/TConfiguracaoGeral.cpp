/*
 * Defines the GERAL section's keys once, in kChaves: each entry names the key, the record field it
 * fills, how it is read and written, its default, a widget name, a rule that judges its text and
 * whether it is optional. The constructor fills the fields from the defaults, Carregar reads the
 * file through the same rules and Gravar writes back by each entry's write kind, so a key is added
 * with one table line. A rule returns a usable value, a problem text, or both, which lets a check
 * report what the load quietly replaces or keeps.
 */
#include "config/TConfiguracaoGeral.h"

#include <cmath>
#include <limits>

#include "config/TIniFile.h"
#include "platform/AnsiText.h"
#include "platform/Escapes.h"
#include "platform/RegionalSettings.h"
#include "platform/TExpressaoRegular.h"
#include "scale/TLeSerial.h"

namespace {

using C = TConfiguracaoGeral;
using L = TChaveGeral::TLeitura;
using E = TChaveGeral::TEscrita;

// The rules of the keys: each states once what the program makes of a text.

TValorChave RegraInteiro(const QString& texto)
{
    // No value means the text is not an integer; Carregar then keeps the field's current value.
    if (const std::optional<int> valor = TIniFile::ParseInteger(texto))
        return {*valor, {}};
    return {{}, QStringLiteral("not a whole number; the default is used")};
}

// An integer; any value other than 0 is true.
TValorChave RegraBool(const QString& texto)
{
    TValorChave v = RegraInteiro(texto);
    // "2" becomes true, "0" false, and "yes" gives no value with the problem text.
    if (v.Valor.isValid())
        v.Valor = v.Valor.toInt() != 0;
    return v;
}

TValorChave RegraNumero(const QString& texto)
{
    double valor = 0;
    // The empty test comes first so a missing text is a problem rather than a zero.
    if (!texto.isEmpty() && TryStrToFloat(texto, valor))
        return {valor, {}};
    return {{}, QStringLiteral("not a number in the regional form; the default is used")};
}

TValorChave RegraPortaHost(const QString& texto)
{
    const std::optional<int> porta = TIniFile::ParseInteger(texto);
    // Zero and numbers past 65535 fail like non-numbers: "0" and "70000" both give no value.
    if (porta && *porta >= 1 && *porta <= 65535)
        return {*porta, {}};
    return {{}, QStringLiteral("not a port number from 1 to 65535: the server does not start")};
}

// The readers' pause: a negative one would never end, a tiny one would flood the main thread.
TValorChave RegraTempoLeitura(const QString& texto)
{
    const std::optional<int> tempo = TIniFile::ParseInteger(texto);
    // A negative or non-numeric pause gives no value; 0 to 9 give 10 with a note, so "5" is used
    // as 10 while "250" stays 250.
    if (!tempo || *tempo < 0)
        return {{}, QStringLiteral("not a whole number of milliseconds: the server does not start")};
    if (*tempo < 10)
        return {10, QStringLiteral("below 10 ms; 10 ms is used")};
    return {*tempo, {}};
}

TValorChave RegraNBalanca(const QString& texto)
{
    TValorChave v = RegraInteiro(texto);
    // A value other than 1 or 2 is still returned as read, so 3 is stored, with only the note
    // attached.
    if (v.Valor.isValid() && v.Valor.toInt() != 1 && v.Valor.toInt() != 2)
        v.Problema = QStringLiteral("neither 1 nor 2: scale 2 is started only with 2");
    return v;
}

TValorChave RegraExpressao(const QString& texto)
{
    try {
        TExpressaoRegular expressao;
        expressao.SetExpression(texto);
        // Running the compiled expression once on an empty text lets any error Exec raises be
        // caught here too, not only errors of SetExpression.
        expressao.Exec(QString());
    } catch (const EExpressaoRegular& e) {
        return {{}, e.Message() + QStringLiteral(": no weight is ever read")};
    }
    return {texto, {}};
}

TValorChave RegraOrigem(const QString& texto)
{
    const TOrigem origem = OrigemBalanca(texto);
    // The origin is returned as an int even when it is Nenhuma, so only the problem text tells the
    // cases apart.
    if (origem != TOrigem::Nenhuma)
        return {int(origem), {}};
    return {int(origem), QStringLiteral("begins with neither \"S\" (serial) nor \"E\" (Ethernet), with case: "
                                        "this scale has no origin")};
}

TValorChave RegraComando(const QString& texto)
{
    QString erro;
    const QByteArray bytes = ComandoBalanca(texto, &erro);
    // The decoded bytes are returned whether or not the escapes failed.
    return {bytes, erro.isEmpty() ? QString() : erro + QStringLiteral(": sent as written")};
}

// The record keeps the interval as written; the reader uses at least its minimum.
TValorChave RegraIntervalo(const QString& texto)
{
    TValorChave v = RegraInteiro(texto);
    // IntervaloUsado gives the interval the reader applies; when it differs from the written one
    // the note names kIntervaloMinimo, and the written value is still returned.
    if (v.Valor.isValid() && TLeSerial::IntervaloUsado(v.Valor.toInt()) != v.Valor.toInt())
        v.Problema = QStringLiteral("below %1 ms; %1 ms is used").arg(TLeSerial::kIntervaloMinimo);
    return v;
}

// Days the weighing journal keeps its weighings; the journal never keeps them shorter.
constexpr int kRetencaoMinima = 90;
TValorChave RegraRetencao(const QString& texto)
{
    TValorChave v = RegraInteiro(texto);
    if (!v.Valor.isValid())
        return v;
    // -5 keeps every weighing as 0 does, 30 is raised to 90, and 0 or 120 pass without a note; the
    // value itself stays as read in each case.
    if (v.Valor.toInt() < 0)
        v.Problema = QStringLiteral("below 0; every weighing is kept, as with 0");
    else if (v.Valor.toInt() > 0 && v.Valor.toInt() < kRetencaoMinima)
        v.Problema = QStringLiteral("below %1 days; %1 days is used").arg(kRetencaoMinima);
    return v;
}

// The constructor, Carregar and Gravar each walk this table top to bottom. Every entry without a
// rule is read as Texto, which Carregar never passes to a rule; E::Nunca entries are read but
// never written back.
const TChaveGeral kChaves[] = {
    {"Inicializar", &C::Inicializar, L::Bool, E::Bool, false, "chbIniAutoSerial", RegraBool},
    {"PortaHost", &C::PortaHost, L::Texto, E::Texto, QStringLiteral("9191"), "edPortaHost", RegraPortaHost},
    {"ExpRegular", &C::ExpRegular, L::Texto, E::Texto, QStringLiteral("\\d\\d\\d\\d\\d+"), "txtEpxReg", RegraExpressao},
    {"TempoLeituraCom", &C::TempoLeituraCom, L::Texto, E::Texto, QStringLiteral("1000"), "edTempoLeitura", RegraTempoLeitura},
    {"NBalanca", &C::NBalanca, L::Inteiro, E::Inteiro, 1, "cbBalancas", RegraNBalanca},
    {"VisualizarLeituras", &C::VisualizarLeituras, L::Bool, E::Bool, false, "chbVisualizarLeituras", RegraBool},
    {"UtilizaTolerancia", &C::UtilizaTolerancia, L::Numero, E::Numero, 0.0, "edTolerancia", RegraNumero},
    {"PassaZero", &C::PassaZero, L::Bool, E::Bool, false, "chbPassaZero", RegraBool},
    {"TipoLeituraOrigem_BL1", &C::TipoLeituraOrigem_BL1, L::Origem, E::Texto, QStringLiteral("S"), "cboTipoLeituraBl1", RegraOrigem},
    {"TipoLeituraOrigem_BL2", &C::TipoLeituraOrigem_BL2, L::Origem, E::Texto, QStringLiteral("S"), "cboTipoLeituraBl2", RegraOrigem},
    {"PosicaoInicial_BL1", &C::PosicaoInicial_BL1, L::NumeroInteiro, E::Numero, 1.0, "edPosInicial_b1", RegraInteiro},
    {"TamanhoString_BL1", &C::TamanhoString_BL1, L::NumeroInteiro, E::Numero, 0.0, "edTamanhoString_b1", RegraInteiro},
    {"PosicaoInicial_BL2", &C::PosicaoInicial_BL2, L::NumeroInteiro, E::Numero, 1.0, "edPosInicial_b2", RegraInteiro},
    {"TamanhoString_BL2", &C::TamanhoString_BL2, L::NumeroInteiro, E::Numero, 0.0, "edTamanhoString_b2", RegraInteiro},
    {"ComandoLeitura_BL1", &C::ComandoLeitura_BL1, L::Texto, E::Texto, QString(), "edComando_b1", RegraComando, true},
    {"IntervaloComando_BL1", &C::IntervaloComando_BL1, L::Inteiro, E::Inteiro, 200, "edIntervaloComando_b1", RegraIntervalo, true},
    {"ComandoLeitura_BL2", &C::ComandoLeitura_BL2, L::Texto, E::Texto, QString(), "edComando_b2", RegraComando, true},
    {"IntervaloComando_BL2", &C::IntervaloComando_BL2, L::Inteiro, E::Inteiro, 200, "edIntervaloComando_b2", RegraIntervalo, true},
    // The telegram formats: each scale's keys are checked together (TConfiguracaoFormato).
    {"Formato_BL1", &C::Formato_BL1, L::Texto, E::Texto, QString(), "cboFormato_b1", nullptr, true},
    {"ExpFormato_BL1", &C::ExpFormato_BL1, L::Texto, E::Texto, QString(), "edExpFormato_b1", nullptr, true},
    {"Formato_BL2", &C::Formato_BL2, L::Texto, E::Texto, QString(), "cboFormato_b2", nullptr, true},
    {"ExpFormato_BL2", &C::ExpFormato_BL2, L::Texto, E::Texto, QString(), "edExpFormato_b2", nullptr, true},
    {"ComandoZero_BL1", &C::ComandoZero_BL1, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ComandoTara_BL1", &C::ComandoTara_BL1, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ComandoLimpaTara_BL1", &C::ComandoLimpaTara_BL1, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ComandoZero_BL2", &C::ComandoZero_BL2, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ComandoTara_BL2", &C::ComandoTara_BL2, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ComandoLimpaTara_BL2", &C::ComandoLimpaTara_BL2, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    // The web side's keys: checked together, by the rules its start follows (TConfiguracaoWeb).
    {"PortaHttp", &C::PortaHttp, L::Texto, E::Nunca, QStringLiteral("0"), nullptr, nullptr},
    {"EnderecoHttp", &C::EnderecoHttp, L::Texto, E::Nunca, QStringLiteral("127.0.0.1"), nullptr, nullptr},
    {"OrigensHttp", &C::OrigensHttp, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"CertificadoHttp", &C::CertificadoHttp, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    {"ChaveHttp", &C::ChaveHttp, L::Texto, E::Nunca, QString(), nullptr, nullptr},
    // Days weighings stay in the journal; 0 keeps them all. Written only by hand.
    {"RetencaoPesagens", &C::RetencaoPesagens, L::Inteiro, E::Nunca, 0, nullptr, RegraRetencao},
};

}  // namespace

TOrigem OrigemBalanca(const QString& tipo)
{
    // Only the first character counts, with case: "Serial" and "S" give serial, "serial" gives
    // none.
    if (tipo.startsWith(QLatin1Char('S')))
        return TOrigem::Serial;
    if (tipo.startsWith(QLatin1Char('E')))
        return TOrigem::Ethernet;
    return TOrigem::Nenhuma;
}

// The record keeps positions and lengths as numbers; the file holds them as integers.
int AsInteger(double value)
{
    // The negated test also sends NaN here, along with anything at or below int's minimum.
    if (!(value > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    // Truncates toward zero: 3.9 gives 3, -3.9 gives -3.
    return int(std::trunc(value));
}

TConfiguracaoGeral::TConfiguracaoGeral()
{
    // Each field in the table starts at its default, the same value Gravar compares an optional
    // key against.
    for (const TChaveGeral& chave : kChaves)
        chave.SetValor(*this, chave.Padrao);
}

std::span<const TChaveGeral> TConfiguracaoGeral::Chaves() { return kChaves; }

QVariant TChaveGeral::Valor(const TConfiguracaoGeral& c) const
{
    // Campo holds one of several member-pointer types; visit reads the field it points to,
    // whatever its type, into a QVariant.
    return std::visit([&](auto campo) { return QVariant::fromValue(c.*campo); }, Campo);
}

void TChaveGeral::SetValor(TConfiguracaoGeral& c, const QVariant& valor) const
{
    // The QVariant is converted to the field's own type by QVariant's conversion, so a default
    // written as 0.0 can fill a double field and an integer rule value an int one.
    std::visit([&](auto campo) { c.*campo = valor.value<std::remove_reference_t<decltype(c.*campo)>>(); },
               Campo);
}

const TChaveGeral& TConfiguracaoGeral::Chave(const char* nome)
{
    for (const TChaveGeral& chave : kChaves)
        if (qstrcmp(chave.Chave, nome) == 0)
            return chave;
    // A name not in the table is a programming error, reported by exception rather than with some
    // default.
    throw Exception(QStringLiteral("No key %1 in GERAL").arg(QLatin1String(nome)));
}

QByteArray ComandoBalanca(const QString& texto, QString* erro)
{
    std::string bytes, porque;
    // The text is turned into its ANSI bytes before the escapes are decoded; the reason is stored
    // only when erro is given.
    if (!DecodeEscapes(StringToAnsi(texto).toStdString(), bytes, &porque) && erro)
        *erro = QString::fromStdString(porque);
    return QByteArray::fromStdString(bytes);
}

void TConfiguracaoGeral::Carregar(TIniFile& ini, const QString& secao, QString& origemBL1, QString& origemBL2)
{
    ini.CheckReadable();
    for (const TChaveGeral& chave : kChaves) {
        const QString key = QLatin1String(chave.Chave);
        const bool existe = ini.ValueExists(secao, key);
        // Whether the key exists, not the empty default, decides: a key present but empty still
        // sets a text field to empty.
        const QString texto = ini.ReadString(secao, key, QString());
        switch (chave.Leitura) {
        case L::Texto:
            if (existe)
                this->*std::get<QString C::*>(chave.Campo) = texto;
            break;
        case L::Origem: {
            QString C::*campo = std::get<QString C::*>(chave.Campo);
            // Origins pass through the caller's strings: a key in the file replaces the caller's
            // text, and the field takes whatever the caller's string then holds.
            QString& origem = campo == &C::TipoLeituraOrigem_BL1 ? origemBL1 : origemBL2;
            if (existe)
                origem = texto;
            this->*campo = origem;
            break;
        }
        case L::Bool:
        case L::Inteiro:
        case L::Numero:
        case L::NumeroInteiro:
            // A value the rule cannot use leaves the field as it is.
            if (const QVariant valor = existe ? chave.Regra(texto).Valor : QVariant(); valor.isValid())
                chave.SetValor(*this, valor);
            break;
        }
    }
}

void TConfiguracaoGeral::Gravar(TIniFile& ini, const QString& secao) const
{
    for (const TChaveGeral& chave : kChaves) {
        const QString key = QLatin1String(chave.Chave);
        const QVariant valor = chave.Valor(*this);
        // An optional key still at its default is skipped unless the file already has it, so a
        // save adds it only once its value leaves the default.
        if (chave.Escrita == E::Nunca || (chave.Opcional && valor == chave.Padrao && !ini.ValueExists(secao, key)))
            continue;
        switch (chave.Escrita) {
        case E::Bool:
            ini.WriteBool(secao, key, valor.toBool());
            break;
        case E::Texto:
            ini.WriteString(secao, key, valor.toString());
            break;
        case E::Inteiro:
            ini.WriteInteger(secao, key, valor.toInt());
            break;
        case E::Numero:
            ini.WriteFloat(secao, key, valor.toDouble());
            break;
        case E::Nunca:
            break;
        }
    }
}
