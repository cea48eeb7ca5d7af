#include "scale/TFormatoTelegrama.h"

#include <QStringView>
#include <cstring>

#include "platform/TExpressaoRegular.h"

// Layouts followed:
// - toledo: the common continuous output. STX, status bytes A, B, C, six weight digits, six
//   tare digits, CR, and with a checksum one byte more: the two's complement of the 7-bit sum
//   of STX to CR, so all the bytes sum to 0 in their low 7 bits. Parity bits are ignored.
//   A: bits 0-2 the decimal point or dummy zeros (0 = XXXX00, 1 = XXXXX0, 2 = XXXXXX,
//   3 = XXXXX.X ... 7 = X.XXXXX), bits 3-4 the increment (1 = x1, 2 = x2, 3 = x5), bit 5 = 1.
//   B: bit 0 net, bit 1 negative, bit 2 out of range, bit 3 motion, bit 4 kg (else lb),
//   bit 5 = 1. C: bit 0 grams, bit 5 = 1.
// - sics: the standard interface's weight replies, "S" SP status [SP value SP unit] CR LF, the
//   status S (stable), D (dynamic), I (busy), + (overload), - (underload); the value is right
//   aligned with its sign; I, + and - carry no value.
// - stgs: "ST|US|OL" "," "GS|NT" "," sign value unit CR LF, as many indicators print.

namespace {

constexpr char kStx = '\x02';
constexpr char kCr = '\r';
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Longest digit string read, so the weight fits in 64 bits.
constexpr int kMaxDigitos = 18;

QString SemFim(const QByteArray& telegrama)
{
    const qsizetype fim = telegrama.endsWith(kCrLf) ? telegrama.size() - 2 : telegrama.size();
    return QString::fromLatin1(telegrama.constData(), fim);
}

// The expression's named groups, looked up by these names.
const QString kGrupoPeso = QStringLiteral("weight");
const QString kGrupoNegativo = QStringLiteral("negative");
const QString kGrupoMovimento = QStringLiteral("motion");
const QString kGrupoSobrecarga = QStringLiteral("overload");
const QString kGrupoSubcarga = QStringLiteral("underload");
const QString kGrupoLiquido = QStringLiteral("net");
const QString kGrupoUnidade = QStringLiteral("unit");

// "[sign] [spaces] digits [point digits]" with blanks around. A blank stands for a plus.
bool LeValor(QStringView texto, bool aceitaVirgula, TFormatoTelegrama::TLeitura& l)
{
    texto = texto.trimmed();
    bool negativo = false;
    if (!texto.isEmpty() && (texto.front() == u'-' || texto.front() == u'+')) {
        negativo = texto.front() == u'-';
        texto = texto.mid(1).trimmed();
    }
    std::int64_t valor = 0;
    int digitos = 0;
    int decimais = -1;
    for (const QChar c : texto) {
        if (c >= u'0' && c <= u'9') {
            if (++digitos > kMaxDigitos)
                return false;
            valor = valor * 10 + (c.unicode() - u'0');
            if (decimais >= 0)
                ++decimais;
        } else if ((c == u'.' || (aceitaVirgula && c == u',')) && decimais < 0) {
            decimais = 0;
        } else {
            return false;
        }
    }
    if (digitos == 0)
        return false;
    l.TemPeso = true;
    l.Peso = negativo ? -valor : valor;
    l.Negativo = negativo;
    l.Decimais = decimais < 0 ? 0 : decimais;
    return true;
}

// Six digits, leading blanks allowed.
bool LeSeisDigitos(const char* p, std::int64_t& valor)
{
    valor = 0;
    bool digito = false;
    for (int i = 0; i < 6; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            valor = valor * 10 + (c - '0');
            digito = true;
        } else if (c != ' ' || digito) {
            return false;
        }
    }
    return digito;
}

}  // namespace

TFormatoTelegrama::TFormatoTelegrama(qsizetype limite) : FLimite(limite > 0 ? limite : 1) {}
TFormatoTelegrama::~TFormatoTelegrama() = default;

QStringList TFormatoTelegrama::Nomes()
{
    return {QString(), QStringLiteral("toledo"), QStringLiteral("toledo-cks"), QStringLiteral("sics"),
            QStringLiteral("stgs"), QStringLiteral("expressao")};
}

void TFormatoTelegrama::Define(const QString& nomeDado, const QString& expressao)
{
    FTipo = TTipo::Nenhum;
    FNome.clear();
    FExpressao.reset();
    FExpressaoMovimento = false;
    FGrupos = {};
    FBuffer.clear();
    FDescartados = 0;

    // Installers type these by hand: the case of the letters does not matter.
    const QString nome = nomeDado.trimmed().toLower();
    TTipo tipo = TTipo::Nenhum;
    if (nome.isEmpty())
        tipo = TTipo::Nenhum;
    else if (nome == QLatin1String("toledo"))
        tipo = TTipo::Toledo;
    else if (nome == QLatin1String("toledo-cks"))
        tipo = TTipo::ToledoCks;
    else if (nome == QLatin1String("sics"))
        tipo = TTipo::Sics;
    else if (nome == QLatin1String("stgs"))
        tipo = TTipo::Stgs;
    else if (nome == QLatin1String("expressao"))
        tipo = TTipo::Expressao;
    else
        throw EFormatoTelegrama(
            QStringLiteral("Unknown telegram format '%1' (known: %2)")
                .arg(nomeDado, Nomes().mid(1).join(QStringLiteral(", "))));

    if (tipo == TTipo::Expressao) {
        if (expressao.isEmpty())
            throw EFormatoTelegrama(QStringLiteral("The format 'expressao' needs an expression"));
        auto re = std::make_unique<TExpressaoRegular>();
        re->SetExpression(expressao);
        try {
            if (!re->TemGrupo(QStringLiteral("weight")))
                throw EFormatoTelegrama(
                    QStringLiteral("The expression '%1' has no group named 'weight'").arg(expressao));
        } catch (const EExpressaoRegular& e) {
            throw EFormatoTelegrama(e.Message());
        }
        FExpressaoMovimento = re->TemGrupo(kGrupoMovimento);
        // Looked up once: a group the expression lacks never takes part in a match.
        FGrupos = {re->TemGrupo(kGrupoNegativo), FExpressaoMovimento, re->TemGrupo(kGrupoSobrecarga),
                   re->TemGrupo(kGrupoSubcarga), re->TemGrupo(kGrupoLiquido), re->TemGrupo(kGrupoUnidade)};
        FExpressao = std::move(re);
    }
    FTipo = tipo;
    FNome = nome;
}

bool TFormatoTelegrama::TemEstabilidade() const
{
    switch (FTipo) {
    case TTipo::Nenhum:
        return false;
    case TTipo::Expressao:
        return FExpressaoMovimento;
    default:
        return true;
    }
}

QByteArray TFormatoTelegrama::Pedido() const
{
    // SI answers at once with the weight as it is; S would wait for stability and hide motion.
    return FTipo == TTipo::Sics ? QByteArrayLiteral("SI\r\n") : QByteArray();
}

QByteArray TFormatoTelegrama::ComandoProprio(TComandoEscala comando) const
{
    if (FTipo == TTipo::Sics) {
        switch (comando) {
        case TComandoEscala::Zero: return QByteArrayLiteral("Z\r\n");
        case TComandoEscala::Tara: return QByteArrayLiteral("T\r\n");
        case TComandoEscala::LimpaTara: return QByteArrayLiteral("TAC\r\n");
        }
    }
    if (FTipo == TTipo::Toledo || FTipo == TTipo::ToledoCks) {
        switch (comando) {
        case TComandoEscala::Zero: return QByteArrayLiteral("Z");
        case TComandoEscala::Tara: return QByteArrayLiteral("T");
        case TComandoEscala::LimpaTara: return QByteArrayLiteral("C");
        }
    }
    return QByteArray();
}

bool TFormatoTelegrama::TemConfirmacao() const { return FTipo == TTipo::Sics; }

TFormatoTelegrama::TResposta TFormatoTelegrama::Resposta(const QByteArray& telegrama, TComandoEscala comando) const
{
    if (FTipo != TTipo::Sics)
        return TResposta::Nenhuma;
    const QString t = SemFim(telegrama).trimmed();
    // ES: the scale does not know the command; ET and EL: it could not carry it out.
    if (t == QLatin1String("ES"))
        return TResposta::Desconhecida;
    if (t == QLatin1String("ET") || t == QLatin1String("EL"))
        return TResposta::Recusada;
    const char* prefixo = comando == TComandoEscala::Zero ? "Z " : comando == TComandoEscala::Tara ? "T " : "TAC ";
    if (!t.startsWith(QLatin1String(prefixo)))
        return TResposta::Nenhuma;
    const QStringView estado = QStringView(t).mid(qsizetype(std::strlen(prefixo)));
    if (estado.isEmpty())
        return TResposta::Nenhuma;
    // A zero or a clear is done with "A"; a tare answers "S" with the tare it took.
    const QChar ok = comando == TComandoEscala::Tara ? u'S' : u'A';
    if (estado.front() == ok)
        return TResposta::Aceita;
    return TResposta::Recusada;
}

void TFormatoTelegrama::Acrescenta(const QByteArray& bytes)
{
    if (FTipo == TTipo::Nenhum)
        return;
    FBuffer.append(bytes);
    // Only the latest telegram matters, so a stream that never ends one loses its oldest bytes.
    if (FBuffer.size() > FLimite) {
        const qsizetype excesso = FBuffer.size() - FLimite;
        FBuffer.remove(0, excesso);
        FDescartados += std::uint64_t(excesso);
    }
}

bool TFormatoTelegrama::ProximoTelegrama(QByteArray& telegrama)
{
    switch (FTipo) {
    case TTipo::Nenhum:
        return false;
    case TTipo::Toledo:
    case TTipo::ToledoCks:
        for (;;) {
            const qsizetype inicio = FBuffer.indexOf(kStx);
            if (inicio < 0) {
                // Nothing here can start a telegram.
                FBuffer.clear();
                return false;
            }
            FBuffer.remove(0, inicio);
            const qsizetype cr = FBuffer.indexOf(kCr, 1);
            const qsizetype outro = FBuffer.indexOf(kStx, 1);
            // Status and digits never hold STX: a new one before CR means this one was cut.
            if (outro > 0 && (cr < 0 || outro < cr)) {
                FBuffer.remove(0, outro);
                continue;
            }
            if (cr < 0)
                return false;
            // The checksum is whatever byte follows CR, STX included.
            const qsizetype fim = cr + 1 + (FTipo == TTipo::ToledoCks ? 1 : 0);
            if (FBuffer.size() < fim)
                return false;
            telegrama = FBuffer.left(fim);
            FBuffer.remove(0, fim);
            return true;
        }
    default:
        for (;;) {
            const qsizetype fim = FBuffer.indexOf(kCrLf);
            if (fim < 0)
                return false;
            telegrama = FBuffer.left(fim + 2);
            FBuffer.remove(0, fim + 2);
            if (fim > 0)  // an empty line is no telegram
                return true;
        }
    }
}

TFormatoTelegrama::TLeitura TFormatoTelegrama::Interpreta(const QByteArray& telegrama)
{
    switch (FTipo) {
    case TTipo::Toledo:
    case TTipo::ToledoCks:
        return InterpretaToledo(telegrama);
    case TTipo::Sics:
        return InterpretaSics(SemFim(telegrama));
    case TTipo::Stgs:
        return InterpretaStgs(SemFim(telegrama));
    case TTipo::Expressao:
        return InterpretaExpressao(SemFim(telegrama));
    case TTipo::Nenhum:
        break;
    }
    return {};
}

TFormatoTelegrama::TLeitura TFormatoTelegrama::InterpretaToledo(const QByteArray& t) const
{
    const bool cks = FTipo == TTipo::ToledoCks;
    const qsizetype tamanho = 17 + (cks ? 1 : 0);
    if (t.size() != tamanho || t[0] != kStx || t[16] != kCr)
        return {};
    if (cks) {
        unsigned soma = 0;
        for (const char c : t)
            soma += static_cast<unsigned char>(c);
        if ((soma & 0x7F) != 0)
            return {};
    }
    const unsigned a = static_cast<unsigned char>(t[1]) & 0x7F;
    const unsigned b = static_cast<unsigned char>(t[2]) & 0x7F;
    const unsigned c = static_cast<unsigned char>(t[3]) & 0x7F;
    if (!(a & 0x20) || !(b & 0x20) || !(c & 0x20))
        return {};
    std::int64_t peso = 0;
    std::int64_t tara = 0;
    if (!LeSeisDigitos(t.constData() + 4, peso) || !LeSeisDigitos(t.constData() + 10, tara))
        return {};

    TLeitura l;
    l.Valido = true;
    // Codes 0 and 1 show dummy zeros the telegram does not carry.
    const unsigned ponto = a & 0x07;
    std::int64_t fator = 1;
    if (ponto == 0)
        fator = 100;
    else if (ponto == 1)
        fator = 10;
    else
        l.Decimais = int(ponto) - 2;
    static constexpr int kIncrementos[] = {0, 1, 2, 5};
    l.Incremento = kIncrementos[(a >> 3) & 0x03];

    l.Liquido = b & 0x01;
    l.Negativo = b & 0x02;
    const bool foraDeFaixa = b & 0x04;
    l.Movimento = b & 0x08;
    l.Estavel = !l.Movimento;
    l.Unidade = (c & 0x01) ? QStringLiteral("g") : (b & 0x10) ? QStringLiteral("kg") : QStringLiteral("lb");
    // One bit for both ends of the range: the sign tells which.
    l.Sobrecarga = foraDeFaixa && !l.Negativo;
    l.Subcarga = foraDeFaixa && l.Negativo;
    l.TemPeso = !foraDeFaixa;
    if (l.TemPeso)
        l.Peso = (l.Negativo ? -peso : peso) * fator;
    l.TemTara = true;
    l.Tara = tara * fator;
    return l;
}

TFormatoTelegrama::TLeitura TFormatoTelegrama::InterpretaSics(const QString& t) const
{
    if (t.size() < 3 || t[0] != u'S' || t[1] != u' ')
        return {};
    const QChar estado = t[2];
    const QStringView resto = QStringView(t).mid(3);
    TLeitura l;
    if (estado == u'I' || estado == u'+' || estado == u'-') {
        if (!resto.trimmed().isEmpty())
            return {};
        l.Valido = true;
        l.Ocupado = estado == u'I';
        l.Sobrecarga = estado == u'+';
        l.Subcarga = estado == u'-';
        return l;
    }
    if ((estado != u'S' && estado != u'D') || resto.isEmpty() || resto.front() != u' ')
        return {};
    const QStringView campos = resto.trimmed();
    const qsizetype espaco = campos.lastIndexOf(u' ');
    if (espaco < 0)
        return {};
    if (!LeValor(campos.left(espaco), false, l))
        return {};
    l.Unidade = campos.mid(espaco + 1).toString();
    l.Valido = true;
    l.Estavel = estado == u'S';
    l.Movimento = estado == u'D';
    return l;
}

TFormatoTelegrama::TLeitura TFormatoTelegrama::InterpretaStgs(const QString& t) const
{
    // Views, not copies: this runs for every telegram of a fast indicator.
    const qsizetype v1 = t.indexOf(u',');
    const qsizetype v2 = v1 < 0 ? -1 : t.indexOf(u',', v1 + 1);
    if (v2 < 0 || t.indexOf(u',', v2 + 1) >= 0)
        return {};
    const QStringView estado = QStringView(t).left(v1).trimmed();
    const QStringView bruto = QStringView(t).mid(v1 + 1, v2 - v1 - 1).trimmed();
    if (estado != u"ST" && estado != u"US" && estado != u"OL")
        return {};
    if (bruto != u"GS" && bruto != u"NT")
        return {};
    const QStringView dado = QStringView(t).mid(v2 + 1);
    qsizetype inicioUnidade = 0;
    while (inicioUnidade < dado.size() && !dado[inicioUnidade].isLetter())
        ++inicioUnidade;
    TLeitura l;
    l.Liquido = bruto == u"NT";
    l.Unidade = dado.mid(inicioUnidade).trimmed().toString();
    if (estado == u"OL") {
        // The value of an overload is whatever the indicator puts there.
        l.Valido = true;
        l.Sobrecarga = true;
        l.Negativo = dado.trimmed().startsWith(u'-');
        return l;
    }
    if (l.Unidade.isEmpty() || !LeValor(dado.left(inicioUnidade), false, l))
        return {};
    l.Valido = true;
    l.Estavel = estado == u"ST";
    l.Movimento = estado == u"US";
    return l;
}

TFormatoTelegrama::TLeitura TFormatoTelegrama::InterpretaExpressao(const QString& t)
{
    TExpressaoRegular& re = *FExpressao;
    if (!re.Exec(t))
        return {};
    TLeitura l;
    // An alternative without the weight (an overload text, say) is a telegram without one.
    const QString peso = re.Grupo(kGrupoPeso);
    if (!peso.isNull() && !LeValor(peso, true, l))
        return {};
    const auto tomouParte = [&re](bool existe, const QString& nome) { return existe && !re.Grupo(nome).isNull(); };
    if (tomouParte(FGrupos.Negativo, kGrupoNegativo) && !l.Negativo) {
        l.Negativo = true;
        l.Peso = -l.Peso;
    }
    l.Valido = true;
    l.Movimento = tomouParte(FGrupos.Movimento, kGrupoMovimento);
    // Without a weight there is nothing the motion group's absence could call stable.
    l.Estavel = FExpressaoMovimento && !l.Movimento && l.TemPeso;
    l.Sobrecarga = tomouParte(FGrupos.Sobrecarga, kGrupoSobrecarga);
    l.Subcarga = tomouParte(FGrupos.Subcarga, kGrupoSubcarga);
    l.Liquido = tomouParte(FGrupos.Liquido, kGrupoLiquido);
    if (FGrupos.Unidade)
        l.Unidade = re.Grupo(kGrupoUnidade).trimmed();
    return l;
}
