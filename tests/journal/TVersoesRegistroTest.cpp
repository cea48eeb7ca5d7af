#include <QStringList>
#include <functional>
#include <optional>

#include "journal/DiarioFixture.h"
#include "journal/TImpressaoConfiguracao.h"
#include "journal/TLeitorDiario.h"
#include "journal/TVerificacaoDiario.h"

// Records of both versions in one journal: a weighing without a telegram format keeps the first
// version's encoding to the byte, one read by a format carries what its telegram said.

namespace {

// A weighing read by a format: net, with a tare, in kg with three decimals, stable by the
// scale's own word.
TRegistroPesagem PesagemFormato(const std::string& peso, bool liquido = true, const std::string& tara = "120")
{
    TRegistroPesagem r = DiarioFixture::Pesagem(peso);
    r.Versao = TRegistroPesagem::kVersaoFormato;
    r.Liquido = liquido;
    r.Tara = tara;
    r.Unidade = "kg";
    r.Decimais = 3;
    r.EstavelPelaBalanca = true;
    return r;
}

// The fields every encoding test pins down; both versions share them.
TRegistroPesagem Fixo(int versao)
{
    TRegistroPesagem r;
    r.Versao = versao;
    r.Numero = 7;
    r.TempoMs = 1700000000000;
    r.Balanca = 1;
    r.Peso = "1520";
    r.Resposta = "S1520";
    r.RegraZero = true;
    r.Leituras = "  001520 kg\\r\\n";
    r.Impressao = std::string(32, '\x5a');
    r.VersaoPrograma = "24.4.1";
    r.Quem = "tcp 127.0.0.1:40000";
    r.Estabilidade = "station: four readings within the tolerance";
    r.HashAnterior = std::string(32, '\x11');
    return r;
}

std::string Hash(const TRegistroPesagem& r)
{
    std::string hash;
    EXPECT_TRUE(r.CalculaHash(hash));
    return TRegistroPesagem::Hex(hash).toStdString();
}

}  // namespace

using TVersoesRegistroTest = DiarioFixture;

// The hashes of stored records never change: a first-version record hashes as it did before
// there was a second version (the value computed apart from this code), whatever the
// second version's fields hold; the second version's encoding is pinned as well.
TEST_F(TVersoesRegistroTest, EachVersionHashesAsItAlwaysDid)
{
    TRegistroPesagem v1 = Fixo(1);
    EXPECT_EQ(Hash(v1), "390027ca7e685a9a971df06686c3494d35bba66bbda3f077eefc5b4766fe831a");
    v1.Liquido = true;
    v1.Unidade = "kg";
    EXPECT_EQ(Hash(v1), "390027ca7e685a9a971df06686c3494d35bba66bbda3f077eefc5b4766fe831a");

    TRegistroPesagem v2 = Fixo(2);
    v2.Liquido = true;
    v2.Tara = "120";
    v2.Unidade = "kg";
    v2.Decimais = 3;
    v2.EstavelPelaBalanca = true;
    EXPECT_EQ(Hash(v2), "938f6d576ef5cf9588aad32765253d0898b1bac79dc8611a18330dd08c5f9142");
    // Every field of the second version counts.
    const std::vector<std::function<void(TRegistroPesagem&)>> mudancas = {
        [](auto& r) { r.Liquido = false; }, [](auto& r) { r.Tara.clear(); }, [](auto& r) { r.Unidade = "lb"; },
        [](auto& r) { r.Decimais = 2; }, [](auto& r) { r.EstavelPelaBalanca = false; }};
    for (std::size_t i = 0; i < mudancas.size(); ++i) {
        TRegistroPesagem outro = v2;
        mudancas[i](outro);
        EXPECT_NE(Hash(outro), Hash(v2)) << i;
    }
    std::string nada;
    TRegistroPesagem futuro = Fixo(3);
    EXPECT_FALSE(futuro.CalculaHash(nada));
}

// A journal that never had a record of a format stays in its first schema, so a station
// without one keeps the file it had; the first such record adds the columns in its own
// transaction, and a reader opened before sees it whole.
TEST_F(TVersoesRegistroTest, FirstRecordOfAFormatAddsItsColumnsWhileReadersStayOpen)
{
    RegistraPesagens(2);
    auto esquema = [this] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(Nome("pesagens.db").constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
        const int versao = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return versao;
    };
    EXPECT_EQ(esquema(), 1);

    TLeitorDiario leitor(Pasta());
    EXPECT_EQ(leitor.Ultimos(5).size(), 2u);
    const std::vector<TRegistroPesagem> feitos = Registra({PesagemFormato("1520"), Pesagem("1600")});
    EXPECT_EQ(esquema(), 2);
    EXPECT_EQ(feitos[0].Versao, 2);
    EXPECT_EQ(feitos[1].Versao, 1);

    for (const TRegistroPesagem& feito : feitos) {
        const std::optional<TRegistroPesagem> lido = leitor.Registro(feito.Numero);
        ASSERT_TRUE(lido);
        std::string a, b;
        lido->Codifica(a);
        feito.Codifica(b);
        EXPECT_EQ(a, b) << feito.Numero;
        EXPECT_EQ(lido->Unidade, feito.Unidade);
        EXPECT_EQ(lido->Tara, feito.Tara);
    }
    // Settings and purges, and a weighing asked for in an unknown version, keep the first.
    EXPECT_EQ(Registra({Configuracao()})[0].Versao, 1);
    TRegistroPesagem estranho = PesagemFormato("1700");
    estranho.Versao = 9;
    const TRegistroPesagem gravado = Registra({estranho})[0];
    EXPECT_EQ(gravado.Versao, 1);
    EXPECT_TRUE(gravado.Unidade.empty());
    EXPECT_EQ(TVerificacaoDiario(Pasta()).Verifica().CodigoSaida(), 0);
}

// What someone with a SQLite tool does to a journal holding both versions, and what the
// verification says. The journal: 1 weighing (first version), 2 settings, 3 weighing of a
// format (net, tare 120), 4 weighing of a format (gross, no tare), 5 weighing (first version).
struct TCasoVersao {
    const char* Nome;
    std::string Sql;  // empty: the journal as written
    const char* Esperado;  // the verification's failure, empty for intact
};

void PrintTo(const TCasoVersao& caso, std::ostream* os) { *os << caso.Nome; }

class TCasoVersaoTest : public DiarioFixture, public ::testing::WithParamInterface<TCasoVersao> {};

TEST_P(TCasoVersaoTest, BothVersionsVerifyAndAChangedFieldFails)
{
    TRegistroPesagem bruto = PesagemFormato("2480", false, "");
    bruto.EstavelPelaBalanca = false;
    const std::vector<TRegistroPesagem> feitos =
        Registra({Pesagem("1520"), Configuracao(), PesagemFormato("1400"), bruto, Pesagem("1600")});
    ASSERT_EQ(feitos.size(), 5u);
    if (!GetParam().Sql.empty()) {
        ASSERT_EQ(Sql(GetParam().Sql), "");
    }

    const TResultadoVerificacao v = TVerificacaoDiario(Pasta()).Verifica();
    EXPECT_EQ(v.TextoFalha(), QString::fromLatin1(GetParam().Esperado));
    EXPECT_EQ(v.CodigoSaida(), GetParam().Esperado[0] ? 1 : 0);
    // Showing the record says the same of its own hash.
    if (GetParam().Esperado[0]) {
        const std::int64_t numero = QString::fromLatin1(GetParam().Esperado).section(' ', 1, 1).toLongLong();
        EXPECT_FALSE(TVerificacaoDiario(Pasta()).Mostra(numero).HashConfere);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TCasoVersaoTest,
    ::testing::Values(
        TCasoVersao{"AsWritten", "", ""},
        TCasoVersao{"UnitChanged", "UPDATE registros SET unidade = 'lb' WHERE numero = 3", "record 3 changed"},
        TCasoVersao{"NetMadeGross", "UPDATE registros SET liquido = 0 WHERE numero = 3", "record 3 changed"},
        TCasoVersao{"TareChanged", "UPDATE registros SET tara = '0' WHERE numero = 3", "record 3 changed"},
        TCasoVersao{"TareAddedWhereNoneWasGiven", "UPDATE registros SET tara = '10' WHERE numero = 4",
                    "record 4 changed"},
        TCasoVersao{"DecimalsChanged", "UPDATE registros SET decimais = 2 WHERE numero = 4", "record 4 changed"},
        TCasoVersao{"StabilityGivenToTheScale", "UPDATE registros SET estavel_balanca = 1 WHERE numero = 4",
                    "record 4 changed"},
        TCasoVersao{"NewRecordPassedOffAsOld", "UPDATE registros SET versao = 1 WHERE numero = 3", "record 3 changed"},
        TCasoVersao{"OldRecordPassedOffAsNew", "UPDATE registros SET versao = 2 WHERE numero = 5", "record 5 changed"},
        TCasoVersao{"WeightOfANewRecordChanged", "UPDATE registros SET peso = '1500' WHERE numero = 3",
                    "record 3 changed"},
        TCasoVersao{"WeightOfAnOldRecordChanged", "UPDATE registros SET peso = '1500' WHERE numero = 1",
                    "record 1 changed"},
        // An old record has none of these fields: what its columns hold is neither checked
        // nor read.
        TCasoVersao{"ColumnsOfAnOldRecordAreNotItsFields", "UPDATE registros SET unidade = 'lb' WHERE numero = 1", ""}),
    [](const auto& info) { return std::string(info.param.Nome); });

// An old record reads without the later fields, whatever its columns hold; --show prints a
// new record's fields.
TEST_F(TVersoesRegistroTest, ShowTellsTheNewFieldsOfNewRecordsOnly)
{
    Registra({Pesagem("1520"), PesagemFormato("1400")});
    ASSERT_EQ(Sql("UPDATE registros SET unidade = 'lb', liquido = 1 WHERE numero = 1"), "");
    TVerificacaoDiario verificacao(Pasta());
    const TExibicaoRegistro antigo = verificacao.Mostra(1);
    EXPECT_EQ(antigo.CodigoSaida(), 0);
    EXPECT_TRUE(antigo.Registro.Unidade.empty());
    EXPECT_FALSE(antigo.Registro.Liquido);
    EXPECT_FALSE(antigo.Linhas().join('\n').contains(QLatin1String("unit")));

    const TExibicaoRegistro novo = verificacao.Mostra(2);
    EXPECT_EQ(novo.CodigoSaida(), 0);
    const QStringList linhas = novo.Linhas();
    for (const char* linha : {"format 2", "net yes", "tare 120", "unit kg", "decimals 3", "stable by scale"})
        EXPECT_TRUE(linhas.contains(QLatin1String(linha))) << linha << "\n" << linhas.join('\n').toStdString();
}

// The fingerprint of a scale without a format is the one it always had; with a format, each
// of its values counts, and no value passes for its neighbour.
TEST_F(TVersoesRegistroTest, FingerprintTakesTheFormatOnlyWhereOneIsSet)
{
    const TImpressaoConfiguracao semFormato{QStringLiteral("(\\d+)"), 2, 6, 0.5, true, QStringLiteral("COM1 9600 8N1"),
                                            "P\r\n", {}, {}, {}};
    EXPECT_EQ(TRegistroPesagem::Hex(semFormato.Hash()),
              QStringLiteral("e0f8eb12c3e95cd99980dac32be65c2dc1b9b234e062d11e3f0aa43034716381"));
    EXPECT_EQ(semFormato.Valores().size(), 7u);

    TImpressaoConfiguracao base = semFormato;
    base.Formato = QStringLiteral("sics");
    base.Comandos = {"Z\r\n", "T\r\n", "TAC\r\n"};
    ASSERT_EQ(base.Valores().size(), 12u);
    EXPECT_EQ(base.Valores()[7], (std::pair<std::string, std::string>{"Formato", "sics"}));
    EXPECT_EQ(base.Valores()[9], (std::pair<std::string, std::string>{"ComandoZero", "Z\\r\\n"}));
    const std::vector<std::function<void(TImpressaoConfiguracao&)>> mudancas = {
        [](auto& c) { c.Formato = QStringLiteral("stgs"); }, [](auto& c) { c.ExpressaoFormato = QStringLiteral("x"); },
        [](auto& c) { c.Comandos[0] = "z\r\n"; }, [](auto& c) { c.Comandos[1].clear(); },
        [](auto& c) { c.Comandos[2] = "C"; }};
    for (std::size_t i = 0; i < mudancas.size(); ++i) {
        TImpressaoConfiguracao outra = base;
        mudancas[i](outra);
        EXPECT_NE(outra.Hash(), base.Hash()) << i;
    }
    TImpressaoConfiguracao soNome = semFormato, soExpressao = semFormato;
    soNome.Formato = QStringLiteral("x");
    soExpressao.ExpressaoFormato = QStringLiteral("x");
    EXPECT_NE(soNome.Hash(), soExpressao.Hash());
}

// The first start after the fingerprint took the format in: a scale without a format gets no
// event at all, one with a format exactly one naming the keys that came in; taking the
// format away again is one event that empties them.
TEST_F(TVersoesRegistroTest, FormatKeysComeInWithOneSettingsEvent)
{
    const TImpressaoConfiguracao antes{QStringLiteral("(\\d+)"), 1, 0, 0, true, QStringLiteral("serial /dev/ttyS0"),
                                       {}, {}, {}, {}};
    TDiarioPesagens diario(Pasta());
    auto evento = [&](const TImpressaoConfiguracao& c, bool primeira = false) {
        const TDesfechoDiario d = diario.RegistraConfiguracao(1, c.Valores(), c.Hash(), "24.4.1", {primeira, true, {}});
        EXPECT_TRUE(d.Gravado) << d.Erro.toStdString();
        return d.Registro;
    };
    // The journal as the older program left it: its first event and a weighing.
    ASSERT_EQ(diario.Registra(Pesagem("1")).Registro.Numero, 1);
    EXPECT_EQ(evento(antes, true).Mudancas.size(), 7u);
    TRegistroPesagem pesagem = Pesagem("1520");
    pesagem.Impressao = antes.Hash();
    ASSERT_TRUE(diario.Registra(pesagem).Gravado);

    EXPECT_EQ(evento(antes).Numero, 0) << "a scale without a format: nothing changed";

    TImpressaoConfiguracao com = antes;
    com.Formato = QStringLiteral("sics");
    com.Comandos = {"Z\r\n", "T\r\n", "TAC\r\n"};
    const TRegistroPesagem entrou = evento(com);
    EXPECT_EQ(entrou.Mudancas, (std::vector<TRegistroPesagem::TMudanca>{{"Formato", "", "sics"},
                                                                         {"ExpFormato", "", ""},
                                                                         {"ComandoZero", "", "Z\\r\\n"},
                                                                         {"ComandoTara", "", "T\\r\\n"},
                                                                         {"ComandoLimpaTara", "", "TAC\\r\\n"}}));
    EXPECT_EQ(evento(com).Numero, 0) << "the next start: nothing new";

    const TRegistroPesagem saiu = evento(antes);
    EXPECT_EQ(saiu.Mudancas, (std::vector<TRegistroPesagem::TMudanca>{{"ComandoLimpaTara", "TAC\\r\\n", ""},
                                                                       {"ComandoTara", "T\\r\\n", ""},
                                                                       {"ComandoZero", "Z\\r\\n", ""},
                                                                       {"Formato", "sics", ""}}));
    EXPECT_EQ(evento(antes).Numero, 0);
    EXPECT_EQ(evento(com).Mudancas.size(), 4u) << "back again: the four that are set";

    QStringList linhas;
    TVerificacaoDiario verificacao(Pasta());
    verificacao.DefineLinha([&](const QString& l) { linhas << l; });
    const TResultadoVerificacao v = verificacao.Verifica();
    EXPECT_EQ(v.CodigoSaida(), 0) << v.TextoFalha().toStdString();
    EXPECT_EQ(v.EventosConfiguracao, 4);
    EXPECT_TRUE(linhas.join('\n').contains(
        QStringLiteral("scale 1: Formato '' -> 'sics', ExpFormato '' -> '', ComandoZero '' -> 'Z\\r\\n'")))
        << linhas.join('\n').toStdString();
}
