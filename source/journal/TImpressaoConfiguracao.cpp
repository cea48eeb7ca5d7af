#include "journal/TImpressaoConfiguracao.h"

#include "journal/TRegistroPesagem.h"

#include <QtEndian>
#include <algorithm>
#include <openssl/evp.h>

namespace {

void Acrescenta(std::string& out, const QByteArray& bytes)
{
    char tamanho[4];
    qToBigEndian<quint32>(quint32(bytes.size()), tamanho);
    out.append(tamanho, 4);
    out.append(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

bool TImpressaoConfiguracao::TemFormato() const
{
    return !Formato.isEmpty() || !ExpressaoFormato.isEmpty() ||
           std::any_of(Comandos.begin(), Comandos.end(), [](const QByteArray& c) { return !c.isEmpty(); });
}

std::vector<std::pair<std::string, std::string>> TImpressaoConfiguracao::Valores() const
{
    // Seventeen digits: a double always gives the same text, and no two give one text.
    std::vector<std::pair<std::string, std::string>> valores{
        {"ExpRegular", Expressao.toStdString()},
        {"PosicaoInicial", std::to_string(Posicao)},
        {"TamanhoString", std::to_string(Tamanho)},
        {"UtilizaTolerancia", QByteArray::number(Tolerancia, 'g', 17).toStdString()},
        {"PassaZero", RegraZero ? "1" : "0"},
        {"Origem", Origem.toStdString()},
        {"ComandoLeitura", Pedido.toStdString()}};
    // All five or none: the values are hashed without their names, so a set of five in fixed
    // places is what keeps one value from passing for another.
    if (TemFormato()) {
        // Commands are bytes such as CR LF: escaped, so an event prints them on one line.
        const auto comando = [](const QByteArray& c) { return TRegistroPesagem::Escapa(c, std::size_t(-1)); };
        valores.insert(valores.end(), {{"Formato", Formato.toStdString()},
                                       {"ExpFormato", ExpressaoFormato.toStdString()},
                                       {"ComandoZero", comando(Comandos[0])},
                                       {"ComandoTara", comando(Comandos[1])},
                                       {"ComandoLimpaTara", comando(Comandos[2])}});
    }
    return valores;
}

std::string TImpressaoConfiguracao::Hash() const { return Hash(Valores()); }

std::string TImpressaoConfiguracao::Hash(const std::vector<std::pair<std::string, std::string>>& valores)
{
    std::string bytes;
    for (const auto& [chave, valor] : valores)
        Acrescenta(bytes, QByteArray::fromStdString(valor));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &tamanho, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), tamanho);
}
