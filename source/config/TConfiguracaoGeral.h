#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <span>
#include <variant>

#include "config/TValorChave.h"

class TIniFile;
struct TChaveGeral;

// The general settings, one field per key of the section GERAL, named as the key. Starts with
// the defaults of the key table, which are also the console's initial control values.
struct TConfiguracaoGeral {
    TConfiguracaoGeral();

    bool Inicializar;
    QString PortaHost;
    QString ExpRegular;
    QString TempoLeituraCom;
    int NBalanca;
    // Scale 1 always; scale 2 only when NBalanca is 2.
    static bool EmUso(int balanca, int nBalanca) { return balanca == 1 || nBalanca == 2; }
    bool EmUso(int balanca) const { return EmUso(balanca, NBalanca); }
    bool VisualizarLeituras;
    double UtilizaTolerancia;
    bool PassaZero;
    QString TipoLeituraOrigem_BL1;
    QString TipoLeituraOrigem_BL2;
    double PosicaoInicial_BL1;
    double TamanhoString_BL1;
    double PosicaoInicial_BL2;
    double TamanhoString_BL2;
    // The request a polled scale answers (escapes \r \n \t \\ \xHH); empty: not asked.
    QString ComandoLeitura_BL1;
    QString ComandoLeitura_BL2;
    // ms between requests.
    int IntervaloComando_BL1;
    int IntervaloComando_BL2;
    // The telegram format each scale speaks (empty: the digit runs), the installer's own
    // expression for "expressao", and the commands for zero, tare and clearing the tare where
    // the format has none of its own (escapes as for the request).
    QString Formato_BL1;
    QString ExpFormato_BL1;
    QString Formato_BL2;
    QString ExpFormato_BL2;
    QString ComandoZero_BL1;
    QString ComandoTara_BL1;
    QString ComandoLimpaTara_BL1;
    QString ComandoZero_BL2;
    QString ComandoTara_BL2;
    QString ComandoLimpaTara_BL2;
    // The web side: its port (0 = off), address, the browser origins allowed to call it, and
    // the PEM certificate and key that make it https. Read only: no control edits them.
    QString PortaHttp;
    QString EnderecoHttp;
    QString OrigensHttp;
    QString CertificadoHttp;
    QString ChaveHttp;
    // Days the weighing journal keeps its weighings (0: all of them; below 90 counts as 90).
    int RetencaoPesagens;

    bool operator==(const TConfiguracaoGeral&) const = default;

    // The keys of GERAL in the order of the file: what the load, the save, --check and the
    // window's controls all walk.
    static std::span<const TChaveGeral> Chaves();
    // The key of that name; it must be one of them.
    static const TChaveGeral& Chave(const char* nome);

    // Reads every key of the section; a missing or unreadable one leaves its field as it is.
    // The origins are read into origemBL1/origemBL2 (the caller's current values are their
    // defaults) and copied into the record. Raises EIniFileReadError when the file exists but
    // cannot be read, before any field changes.
    void Carregar(TIniFile& ini, const QString& secao, QString& origemBL1, QString& origemBL2);
    void Gravar(TIniFile& ini, const QString& secao) const;
};

// A scale's origin as TipoLeituraOrigem_BL1/_BL2 give it: the first letter decides, with case.
enum class TOrigem { Nenhuma, Serial, Ethernet };
TOrigem OrigemBalanca(const QString& tipo);

// A position or length of the record as the file and the extractor take it: truncated,
// held within the range of an int.
int AsInteger(double value);

// The bytes of a scale's request as the settings write it (escapes decoded, the code page's
// bytes for the rest); what is no escape is sent as written, and `erro` then says what.
QByteArray ComandoBalanca(const QString& texto, QString* erro = nullptr);

// One key of GERAL.
struct TChaveGeral {
    enum class TLeitura {
        Bool,
        Texto,
        Inteiro,
        Numero,
        NumeroInteiro,  // a number kept in the record, read from the file as an integer
        Origem,         // read into the caller's origin field, then copied
    };
    // Nunca: the window cannot edit the key, so a save leaves the file's line as it stands.
    enum class TEscrita { Bool, Texto, Inteiro, Numero, Nunca };
    using TCampo = std::variant<bool TConfiguracaoGeral::*, QString TConfiguracaoGeral::*,
                                int TConfiguracaoGeral::*, double TConfiguracaoGeral::*>;

    const char* Chave;
    TCampo Campo;
    TLeitura Leitura;
    TEscrita Escrita;
    QVariant Padrao;
    // The console's control that shows and edits the field; none for a key written by hand.
    const char* Controle;
    // What the program makes of the key's text. The load keeps its value for every key not
    // read as text; the start asks it for those read as text; --check reports its problems.
    // None only for a text key whose feature checks its keys together.
    TRegraChave Regra = nullptr;
    // Written only when it differs from the default or the file already holds it, so files
    // from before the key stay as they were.
    bool Opcional = false;

    QVariant Valor(const TConfiguracaoGeral& c) const;
    // Sets the field from a value of the field's own type.
    void SetValor(TConfiguracaoGeral& c, const QVariant& valor) const;
};
