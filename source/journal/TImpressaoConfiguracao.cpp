#include "journal/TImpressaoConfiguracao.h"

#include <QtEndian>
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

std::vector<std::pair<std::string, std::string>> TImpressaoConfiguracao::Valores() const
{
    // Seventeen digits: a double always gives the same text, and no two give one text.
    return {{"ExpRegular", Expressao.toStdString()},
            {"PosicaoInicial", std::to_string(Posicao)},
            {"TamanhoString", std::to_string(Tamanho)},
            {"UtilizaTolerancia", QByteArray::number(Tolerancia, 'g', 17).toStdString()},
            {"PassaZero", RegraZero ? "1" : "0"},
            {"Origem", Origem.toStdString()},
            {"ComandoLeitura", Pedido.toStdString()}};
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
