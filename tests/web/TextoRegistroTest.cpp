/*
 * Checks that a version-2 weighing shows its net, tare, unit, decimals and stability in both
 * JsonRegistro and CsvRegistro, and that a version-1 record shows none of them. It runs a table of
 * cases, comparing the parsed JSON and a prefix of the CSV line.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "web/TextoRegistro.h"

namespace {

// Builds the record every case shares, so only Versao and the fields a case sets can change the
// output.
TRegistroPesagem Pesagem(int versao)
{
    TRegistroPesagem r;
    r.Versao = versao;
    r.Numero = 4;
    r.TempoMs = 1797120000000;
    r.Balanca = 1;
    r.Peso = "1520";
    r.Resposta = "S1520";
    r.Quem = "tcp 127.0.0.1:40000";
    r.Impressao = std::string(32, '\0');
    return r;
}

}  // namespace

// A weighing read by a format shows what its telegram said; an older record shows none of it,
// not even as empty values, whatever its fields hold.
TEST(TextoRegistroTest, FieldsOfAFormatOnlyForRecordsThatHaveThem)
{
    struct TCaso {
        const char* Nome;
        TRegistroPesagem Registro;
        const char* Json;  // the new fields as compact JSON; empty: none of them
        const char* Detalhe;  // the CSV's details
    };
    TRegistroPesagem liquido = Pesagem(2);
    liquido.Liquido = true;
    liquido.Tara = "120";
    liquido.Unidade = "kg";
    liquido.Decimais = 3;
    liquido.EstavelPelaBalanca = true;
    TRegistroPesagem bruto = Pesagem(2);
    bruto.Unidade = "lb";
    // Liquido and Unidade are set here, so an empty result proves the version hides them, not
    // their values.
    TRegistroPesagem antigo = Pesagem(1);
    antigo.Liquido = true;
    antigo.Unidade = "kg";
    const TCaso casos[] = {
        {"net with a tare", liquido,
         R"({"net":true,"tare":120,"unit":"kg","decimals":3,"stable_by":"scale"})",
         "net; tare 120; unit kg; decimals 3; stable by scale"},
        {"gross without a tare", bruto, R"({"net":false,"tare":null,"unit":"lb","decimals":0,"stable_by":"readings"})",
         "gross; unit lb; decimals 0; stable by readings"},
        {"old record", antigo, "", ""},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.Nome);
        QJsonParseError erro{};
        const QJsonObject j = QJsonDocument::fromJson(JsonRegistro(caso.Registro, true), &erro).object();
        ASSERT_EQ(erro.error, QJsonParseError::NoError);
        EXPECT_EQ(j["weight"].toInt(), 1520);
        // Copies only the keys present, so a missing key is told apart from one that is null, such
        // as the gross case's tare.
        QJsonObject novos;
        for (const char* chave : {"net", "tare", "unit", "decimals", "stable_by"})
            if (j.contains(QLatin1String(chave)))
                novos[QLatin1String(chave)] = j[QLatin1String(chave)];
        // An empty case text parses to no object, so the old record expects no new keys at all.
        const QJsonObject esperado = QJsonDocument::fromJson(caso.Json).object();
        EXPECT_EQ(novos, esperado) << QJsonDocument(novos).toJson(QJsonDocument::Compact).toStdString();

        const QByteArray linha = CsvRegistro(caso.Registro, true);
        // The comma after Detalhe makes the details the whole field, so extra or missing details
        // fail the match.
        EXPECT_TRUE(linha.startsWith("4,weighing,2026-12-13T00:00:00.000Z,1,1520,S1520,,tcp 127.0.0.1:40000," +
                                     QByteArray(caso.Detalhe) + ','))
            << linha.toStdString();
    }
}
