#include "config/TConfiguracaoGeral.h"

#include <cmath>
#include <limits>

#include "config/TIniFile.h"

namespace {

using C = TConfiguracaoGeral;
using L = TChaveGeral::TLeitura;
using E = TChaveGeral::TEscrita;

const TChaveGeral kChaves[] = {
    {"Inicializar", &C::Inicializar, L::Bool, E::Bool, false, "chbIniAutoSerial"},
    {"PortaHost", &C::PortaHost, L::Texto, E::Texto, QStringLiteral("9191"), "edPortaHost"},
    {"ExpRegular", &C::ExpRegular, L::Texto, E::Texto, QStringLiteral("\\d\\d\\d\\d\\d+"), "txtEpxReg"},
    {"TempoLeituraCom", &C::TempoLeituraCom, L::Texto, E::Texto, QStringLiteral("1000"), "edTempoLeitura"},
    {"NBalanca", &C::NBalanca, L::Inteiro, E::Inteiro, 1, "cbBalancas"},
    {"VisualizarLeituras", &C::VisualizarLeituras, L::Bool, E::Bool, false, "chbVisualizarLeituras"},
    {"UtilizaTolerancia", &C::UtilizaTolerancia, L::Numero, E::Numero, 0.0, "edTolerancia"},
    {"PassaZero", &C::PassaZero, L::Bool, E::Bool, false, "chbPassaZero"},
    {"TipoLeituraOrigem_BL1", &C::TipoLeituraOrigem_BL1, L::Origem, E::Texto, QStringLiteral("S"), "cboTipoLeituraBl1"},
    {"TipoLeituraOrigem_BL2", &C::TipoLeituraOrigem_BL2, L::Origem, E::Texto, QStringLiteral("S"), "cboTipoLeituraBl2"},
    {"PosicaoInicial_BL1", &C::PosicaoInicial_BL1, L::NumeroInteiro, E::Numero, 1.0, "edPosInicial_b1"},
    {"TamanhoString_BL1", &C::TamanhoString_BL1, L::NumeroInteiro, E::Numero, 0.0, "edTamanhoString_b1"},
    {"PosicaoInicial_BL2", &C::PosicaoInicial_BL2, L::NumeroInteiro, E::Numero, 1.0, "edPosInicial_b2"},
    {"TamanhoString_BL2", &C::TamanhoString_BL2, L::NumeroInteiro, E::Numero, 0.0, "edTamanhoString_b2"},
    {"ComandoLeitura_BL1", &C::ComandoLeitura_BL1, L::Texto, E::Texto, QString(), "edComando_b1", true},
    {"IntervaloComando_BL1", &C::IntervaloComando_BL1, L::Inteiro, E::Inteiro, 200, "edIntervaloComando_b1", true},
    {"ComandoLeitura_BL2", &C::ComandoLeitura_BL2, L::Texto, E::Texto, QString(), "edComando_b2", true},
    {"IntervaloComando_BL2", &C::IntervaloComando_BL2, L::Inteiro, E::Inteiro, 200, "edIntervaloComando_b2", true},
    {"PortaHttp", &C::PortaHttp, L::Texto, E::Nunca, QStringLiteral("0"), nullptr},
    {"EnderecoHttp", &C::EnderecoHttp, L::Texto, E::Nunca, QStringLiteral("127.0.0.1"), nullptr},
    {"OrigensHttp", &C::OrigensHttp, L::Texto, E::Nunca, QString(), nullptr},
    {"CertificadoHttp", &C::CertificadoHttp, L::Texto, E::Nunca, QString(), nullptr},
    {"ChaveHttp", &C::ChaveHttp, L::Texto, E::Nunca, QString(), nullptr},
};

}  // namespace

TOrigem OrigemBalanca(const QString& tipo)
{
    if (tipo.startsWith(QLatin1Char('S')))
        return TOrigem::Serial;
    if (tipo.startsWith(QLatin1Char('E')))
        return TOrigem::Ethernet;
    return TOrigem::Nenhuma;
}

// The record keeps positions and lengths as numbers; the file holds them as integers.
int AsInteger(double value)
{
    if (!(value > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(std::trunc(value));
}

TConfiguracaoGeral::TConfiguracaoGeral()
{
    for (const TChaveGeral& chave : kChaves)
        chave.SetValor(*this, chave.Padrao);
}

std::span<const TChaveGeral> TConfiguracaoGeral::Chaves() { return kChaves; }

QVariant TChaveGeral::Valor(const TConfiguracaoGeral& c) const
{
    return std::visit([&](auto campo) { return QVariant::fromValue(c.*campo); }, Campo);
}

void TChaveGeral::SetValor(TConfiguracaoGeral& c, const QVariant& valor) const
{
    std::visit([&](auto campo) { c.*campo = valor.value<std::remove_reference_t<decltype(c.*campo)>>(); },
               Campo);
}

void TConfiguracaoGeral::Carregar(TIniFile& ini, const QString& secao, QString& origemBL1, QString& origemBL2)
{
    for (const TChaveGeral& chave : kChaves) {
        const QString key = QLatin1String(chave.Chave);
        switch (chave.Leitura) {
        case L::Bool:
            this->*std::get<bool C::*>(chave.Campo) = ini.ReadBool(secao, key, this->*std::get<bool C::*>(chave.Campo));
            break;
        case L::Texto: {
            QString& campo = this->*std::get<QString C::*>(chave.Campo);
            campo = ini.ReadString(secao, key, campo);
            break;
        }
        case L::Inteiro: {
            int& campo = this->*std::get<int C::*>(chave.Campo);
            campo = ini.ReadInteger(secao, key, campo);
            break;
        }
        case L::Numero: {
            double& campo = this->*std::get<double C::*>(chave.Campo);
            campo = ini.ReadFloat(secao, key, campo);
            break;
        }
        case L::NumeroInteiro: {
            double& campo = this->*std::get<double C::*>(chave.Campo);
            campo = ini.ReadInteger(secao, key, AsInteger(campo));
            break;
        }
        case L::Origem: {
            QString C::*campo = std::get<QString C::*>(chave.Campo);
            QString& origem = campo == &C::TipoLeituraOrigem_BL1 ? origemBL1 : origemBL2;
            origem = ini.ReadString(secao, key, origem);
            this->*campo = origem;
            break;
        }
        }
    }
}

void TConfiguracaoGeral::Gravar(TIniFile& ini, const QString& secao) const
{
    for (const TChaveGeral& chave : kChaves) {
        const QString key = QLatin1String(chave.Chave);
        const QVariant valor = chave.Valor(*this);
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
