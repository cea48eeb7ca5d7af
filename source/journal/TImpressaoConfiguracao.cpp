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

std::string TImpressaoConfiguracao::Hash() const
{
    std::string bytes;
    Acrescenta(bytes, Expressao.toUtf8());
    Acrescenta(bytes, QByteArray::number(Posicao));
    Acrescenta(bytes, QByteArray::number(Tamanho));
    // Seventeen digits: a double always gives the same text, and no two give one text.
    Acrescenta(bytes, QByteArray::number(Tolerancia, 'g', 17));
    Acrescenta(bytes, RegraZero ? QByteArray("1") : QByteArray("0"));
    Acrescenta(bytes, Origem.toUtf8());
    Acrescenta(bytes, Pedido);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &tamanho, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), tamanho);
}
