#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "scale/TFormatoTelegrama.h"
#include "support/PrintQString.h"

namespace {

using TLeitura = TFormatoTelegrama::TLeitura;

// The flags of a reading as letters, so a table row states them in one place:
// S stable, M motion, B busy, O overload, U underload, N net, - negative.
QString Sinais(const TLeitura& l)
{
    QString s;
    if (l.Estavel) s += u'S';
    if (l.Movimento) s += u'M';
    if (l.Ocupado) s += u'B';
    if (l.Sobrecarga) s += u'O';
    if (l.Subcarga) s += u'U';
    if (l.Liquido) s += u'N';
    if (l.Negativo) s += u'-';
    return s;
}

struct TCaso {
    const char* formato;
    QByteArray telegrama;
    bool valido;
    bool temPeso;
    qint64 peso;
    int decimais;
    const char* unidade;
    const char* sinais;
};

// Toledo status bytes used below (bit 5 always set):
//   A '-' XXX.XXX x1, '*' XXXXXX x1, '(' XXXX00 x1, '9' XXXXX0 x5, '4' XXXX.XX x2
//   B '0' gross kg, '8' motion, '1' net, '2' negative, '4' out of range, '6' out of range and
//     negative, ' ' lb
//   C ' ' kg or lb, '!' grams
const std::vector<TCaso> kCasos = {
    {"toledo", "\x02-0 001520000000\r", true, true, 1520, 3, "kg", "S"},
    {"toledo", "\x02-8 001480000000\r", true, true, 1480, 3, "kg", "M"},
    {"toledo", "\x02-1 001000000520\r", true, true, 1000, 3, "kg", "SN"},
    {"toledo", "\x02*2 000120000000\r", true, true, -120, 0, "kg", "S-"},
    {"toledo", "\x02*4 999999000000\r", true, false, 0, 0, "kg", "SO"},
    {"toledo", "\x02*6 000000000000\r", true, false, 0, 0, "kg", "SU-"},
    {"toledo", "\x02(0 001234000000\r", true, true, 123400, 0, "kg", "S"},  // dummy zeros
    {"toledo", "\x02" "90 000125000000\r", true, true, 1250, 0, "kg", "S"},
    {"toledo", "\x02" "4  012345000000\r", true, true, 12345, 2, "lb", "S"},
    {"toledo", "\x02*0!001520000000\r", true, true, 1520, 0, "g", "S"},
    {"toledo", "\x02-0    520   000\r", true, true, 520, 3, "kg", "S"},  // leading blanks
    {"toledo", "\x02\xAD\xB0\xA0" "001520000000\r", true, true, 1520, 3, "kg", "S"},  // parity bits
    {"toledo", "\x02-0 0015A0000000\r", false, false, 0, 0, "", ""},
    {"toledo", "\x02-0 001520\r", false, false, 0, 0, "", ""},
    {"toledo", "\x02\x01\x01\x01" "001520000000\r", false, false, 0, 0, "", ""},
    {"toledo-cks", QByteArray("\x02*1 048790009870\r\x02", 18), true, true, 48790, 0, "kg", "SN"},
    {"toledo-cks", "\x02-0 001520000000\r,", true, true, 1520, 3, "kg", "S"},
    {"toledo-cks", "\x02-0 001520000000\r-", false, false, 0, 0, "", ""},  // wrong checksum

    {"sics", "S S     100.00 g\r\n", true, true, 10000, 2, "g", "S"},
    {"sics", "S D      99.98 g\r\n", true, true, 9998, 2, "g", "M"},
    {"sics", "S S    -12.345 kg\r\n", true, true, -12345, 3, "kg", "S-"},
    {"sics", "S S        120 lb\r\n", true, true, 120, 0, "lb", "S"},
    {"sics", "S I\r\n", true, false, 0, 0, "", "B"},
    {"sics", "S +\r\n", true, false, 0, 0, "", "O"},
    {"sics", "S -\r\n", true, false, 0, 0, "", "U"},
    {"sics", "ES\r\n", false, false, 0, 0, "", ""},
    {"sics", "S S\r\n", false, false, 0, 0, "", ""},
    {"sics", "S S     100.00\r\n", false, false, 0, 0, "", ""},
    {"sics", "S X     100.00 g\r\n", false, false, 0, 0, "", ""},
    {"sics", "S S   1.0.0 g\r\n", false, false, 0, 0, "", ""},

    {"stgs", "ST,GS,+0001.520kg\r\n", true, true, 1520, 3, "kg", "S"},
    {"stgs", "US,GS,+0001.480kg\r\n", true, true, 1480, 3, "kg", "M"},
    {"stgs", "ST,NT,+0000.500kg\r\n", true, true, 500, 3, "kg", "SN"},
    {"stgs", "ST,GS,-0000.120kg\r\n", true, true, -120, 3, "kg", "S-"},
    {"stgs", "ST,GS, 0001.520kg\r\n", true, true, 1520, 3, "kg", "S"},  // blank for the sign
    {"stgs", "ST,GS,+00152.0 lb\r\n", true, true, 1520, 1, "lb", "S"},
    {"stgs", "OL,GS,+9999.999kg\r\n", true, false, 0, 0, "kg", "O"},
    {"stgs", "ST,XX,+0001.520kg\r\n", false, false, 0, 0, "", ""},
    {"stgs", "ST,GS,+0001.520\r\n", false, false, 0, 0, "", ""},
    {"stgs", "\xff\xfe garbage\r\n", false, false, 0, 0, "", ""},
};

TEST(TFormatoTelegrama, ReadsTheTelegramsOfEachPreset)
{
    for (const TCaso& c : kCasos) {
        TFormatoTelegrama f;
        f.Define(QString::fromLatin1(c.formato));
        const TLeitura l = f.Interpreta(c.telegrama);
        SCOPED_TRACE(std::string(c.formato) + " " + c.telegrama.toPercentEncoding().toStdString());
        EXPECT_EQ(l.Valido, c.valido);
        EXPECT_EQ(l.TemPeso, c.temPeso);
        if (!c.valido)
            continue;
        EXPECT_EQ(l.Peso, c.peso);
        EXPECT_EQ(l.Decimais, c.decimais);
        EXPECT_EQ(l.Unidade, QString::fromLatin1(c.unidade));
        EXPECT_EQ(Sinais(l), QString::fromLatin1(c.sinais));
    }
}

TEST(TFormatoTelegrama, ToledoGivesTareAndIncrement)
{
    TFormatoTelegrama f;
    f.Define(QStringLiteral("toledo"));
    const TLeitura l = f.Interpreta("\x02" "90 000125000012\r");
    EXPECT_TRUE(l.TemTara);
    EXPECT_EQ(l.Tara, 120);  // dummy zero applies to the tare too
    EXPECT_EQ(l.Incremento, 5);
}

TEST(TFormatoTelegrama, ExpressionGroupsSetTheFlags)
{
    TFormatoTelegrama f;
    f.Define(QStringLiteral("expressao"),
             QStringLiteral("(?<motion>M)?(?<net>N)?\\s*(?<negative>-)?(?<weight>\\d+(?:[.,]\\d+)?)\\s*"
                            "(?<unit>kg|g)|(?<overload>OVER)|(?<underload>UNDER)"));
    EXPECT_TRUE(f.TemEstabilidade());
    const struct { QByteArray t; bool valido, temPeso; qint64 peso; int dec; const char* un; const char* s; } casos[] = {
        {"1.520 kg\r\n", true, true, 1520, 3, "kg", "S"},
        {"M1,520 kg\r\n", true, true, 1520, 3, "kg", "M"},
        {"N -120 g\r\n", true, true, -120, 0, "g", "SN-"},
        {"OVER\r\n", true, false, 0, 0, "", "O"},
        {"UNDER\r\n", true, false, 0, 0, "", "U"},
        {"hello\r\n", false, false, 0, 0, "", ""},
    };
    for (const auto& c : casos) {
        const TLeitura l = f.Interpreta(c.t);
        SCOPED_TRACE(c.t.toStdString());
        EXPECT_EQ(l.Valido, c.valido);
        EXPECT_EQ(l.TemPeso, c.temPeso);
        EXPECT_EQ(l.Peso, c.peso);
        EXPECT_EQ(l.Decimais, c.dec);
        EXPECT_EQ(l.Unidade, QString::fromLatin1(c.un));
        EXPECT_EQ(Sinais(l), QString::fromLatin1(c.s));
    }

    // Without a motion group the telegrams say nothing about stability; a sign in the weight
    // group itself counts.
    f.Define(QStringLiteral("expressao"), QStringLiteral("(?<weight>-?\\d+)"));
    EXPECT_FALSE(f.TemEstabilidade());
    const TLeitura l = f.Interpreta("W -5\r\n");
    EXPECT_TRUE(l.Valido);
    EXPECT_EQ(l.Peso, -5);
    EXPECT_EQ(Sinais(l), QStringLiteral("-"));
}

TEST(TFormatoTelegrama, RefusesUnknownNamesAndBadExpressions)
{
    const struct { const char* nome; const char* expressao; const char* motivo; } casos[] = {
        {"xyz", "", "Unknown telegram format 'xyz'"},
        {"sics2", "", "Unknown telegram format"},
        {"expressao", "", "needs an expression"},
        {"expressao", "(\\d+)", "no group named 'weight'"},
        {"expressao", "(?<weight>\\d+", "(?<weight>\\d+"},
    };
    for (const auto& c : casos) {
        TFormatoTelegrama f;
        f.Define(QStringLiteral("sics"));
        try {
            f.Define(QString::fromLatin1(c.nome), QString::fromLatin1(c.expressao));
            ADD_FAILURE() << c.nome << " " << c.expressao << " was accepted";
        } catch (const EFormatoTelegrama& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.motivo))) << e.Message().toStdString();
        }
        // A refused format leaves none.
        EXPECT_TRUE(f.Nenhum());
    }
}

TEST(TFormatoTelegrama, NoFormatLeavesTheBytesToTheCaller)
{
    TFormatoTelegrama f;
    EXPECT_TRUE(f.Nenhum());
    EXPECT_FALSE(f.TemEstabilidade());
    EXPECT_TRUE(f.Pedido().isEmpty());
    f.Acrescenta("S S     100.00 g\r\n");
    QByteArray t;
    EXPECT_FALSE(f.ProximoTelegrama(t));
    EXPECT_EQ(f.Pendentes(), 0);

    f.Define(QStringLiteral(" SICS "));  // typed by hand
    EXPECT_EQ(f.Nome(), QStringLiteral("sics"));
    EXPECT_EQ(f.Pedido(), QByteArrayLiteral("SI\r\n"));
    f.Define(QStringLiteral("stgs"));
    EXPECT_TRUE(f.Pedido().isEmpty());
}

// Feeds the stream one byte at a time and in one piece; both must give the same telegrams.
std::vector<QByteArray> Enquadra(const char* formato, const QByteArray& fluxo, bool byteAByte)
{
    TFormatoTelegrama f;
    f.Define(QString::fromLatin1(formato));
    std::vector<QByteArray> saida;
    QByteArray t;
    if (byteAByte) {
        for (const char c : fluxo) {
            f.Acrescenta(QByteArray(1, c));
            while (f.ProximoTelegrama(t))
                saida.push_back(t);
        }
    } else {
        f.Acrescenta(fluxo);
        while (f.ProximoTelegrama(t))
            saida.push_back(t);
    }
    return saida;
}

TEST(TFormatoTelegrama, FramesTelegramsInArrivalOrder)
{
    const QByteArray cksStx("\x02*1 048790009870\r\x02", 18);
    const struct { const char* formato; QByteArray fluxo; std::vector<QByteArray> esperados; } casos[] = {
        // Noise before STX and a cut telegram are skipped; the checksum byte equal to STX
        // belongs to the telegram before it.
        {"toledo", "xx\x02-0 0015\x02-0 001520000000\r\x02-8 001480000000\r\x02-0 00",
         {"\x02-0 001520000000\r", "\x02-8 001480000000\r"}},
        {"toledo-cks", cksStx + cksStx + "\x02-0 001520000000\r",
         {cksStx, cksStx}},
        // Empty lines are no telegrams; the last incomplete line waits.
        {"sics", "S S     100.00 g\r\n\r\nS D      99.98 g\r\nS S  ", {"S S     100.00 g\r\n", "S D      99.98 g\r\n"}},
        // A lone CR or LF does not end a line.
        {"stgs", "ST,GS,+0001.520kg\rUS\n,GS,+0001.480kg\r\n", {"ST,GS,+0001.520kg\rUS\n,GS,+0001.480kg\r\n"}},
    };
    for (const auto& c : casos) {
        for (const bool byteAByte : {false, true}) {
            SCOPED_TRACE(std::string(c.formato) + (byteAByte ? " byte by byte" : " in one piece"));
            EXPECT_EQ(Enquadra(c.formato, c.fluxo, byteAByte), c.esperados);
        }
    }

    // The telegram framed after a checksum equal to STX still reads.
    TFormatoTelegrama f;
    f.Define(QStringLiteral("toledo-cks"));
    f.Acrescenta(cksStx + QByteArray("\x02-0 001520000000\r,", 18));
    QByteArray t;
    ASSERT_TRUE(f.ProximoTelegrama(t));
    EXPECT_EQ(f.Interpreta(t).Peso, 48790);
    ASSERT_TRUE(f.ProximoTelegrama(t));
    EXPECT_EQ(f.Interpreta(t).Peso, 1520);
    EXPECT_EQ(f.Pendentes(), 0);
}

TEST(TFormatoTelegrama, AStreamThatNeverFramesIsBounded)
{
    TFormatoTelegrama f(64);
    f.Define(QStringLiteral("sics"));
    QByteArray t;
    for (int i = 0; i < 10; ++i) {
        f.Acrescenta(QByteArray(30, 'x'));
        EXPECT_FALSE(f.ProximoTelegrama(t));
    }
    EXPECT_EQ(f.Pendentes(), 64);
    EXPECT_EQ(f.Descartados(), 300u - 64u);

    // What is kept ends as a garbage line; the next telegram reads.
    f.Acrescenta("\r\nS S     100.00 g\r\n");
    ASSERT_TRUE(f.ProximoTelegrama(t));
    EXPECT_FALSE(f.Interpreta(t).Valido);
    ASSERT_TRUE(f.ProximoTelegrama(t));
    EXPECT_EQ(f.Interpreta(t).Peso, 10000);

    // A new format starts afresh.
    f.Define(QStringLiteral("toledo"));
    EXPECT_EQ(f.Descartados(), 0u);
    EXPECT_EQ(f.Pendentes(), 0);
}

// The replies a sics scale gives its commands; the other formats have none to read.
TEST(TFormatoTelegrama, ReadsTheScalesRepliesToItsCommands)
{
    using R = TFormatoTelegrama::TResposta;
    using C = TComandoEscala;
    const struct {
        const char* Formato;
        QByteArray Telegrama;
        C Comando;
        R Esperada;
    } casos[] = {
        {"sics", "Z A\r\n", C::Zero, R::Aceita},
        {"sics", "Z I\r\n", C::Zero, R::Recusada},
        {"sics", "Z +\r\n", C::Zero, R::Recusada},
        {"sics", "Z -\r\n", C::Zero, R::Recusada},
        {"sics", "T S      0.100 kg\r\n", C::Tara, R::Aceita},
        {"sics", "T I\r\n", C::Tara, R::Recusada},
        {"sics", "TAC A\r\n", C::LimpaTara, R::Aceita},
        {"sics", "TAC I\r\n", C::LimpaTara, R::Recusada},
        {"sics", "ES\r\n", C::Tara, R::Desconhecida},
        {"sics", "EL\r\n", C::Zero, R::Recusada},
        // A weight, or another command's reply, says nothing of this one.
        {"sics", "S S      1.520 kg\r\n", C::Zero, R::Nenhuma},
        {"sics", "Z A\r\n", C::Tara, R::Nenhuma},
        {"sics", "TAC A\r\n", C::Tara, R::Nenhuma},
        {"toledo", "Z A\r\n", C::Zero, R::Nenhuma},
    };
    for (const auto& c : casos) {
        TFormatoTelegrama f;
        f.Define(QLatin1String(c.Formato));
        EXPECT_EQ(f.Resposta(c.Telegrama, c.Comando), c.Esperada) << c.Telegrama.toStdString();
    }
    // The bytes each format sends of its own.
    TFormatoTelegrama f;
    f.Define(QStringLiteral("sics"));
    EXPECT_EQ(f.ComandoProprio(C::LimpaTara), "TAC\r\n");
    EXPECT_TRUE(f.TemConfirmacao());
    f.Define(QStringLiteral("toledo-cks"));
    EXPECT_EQ(f.ComandoProprio(C::Tara), "T");
    EXPECT_FALSE(f.TemConfirmacao());
    f.Define(QStringLiteral("stgs"));
    EXPECT_TRUE(f.ComandoProprio(C::Zero).isEmpty());
}

}  // namespace
