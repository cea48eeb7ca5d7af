// Any bytes from a scale, in any pieces, through each telegram format: no crash, the kept bytes
// stay within their bound, and what is read is self-consistent.
#include <cstdint>
#include <cstdlib>

#include "scale/TFormatoTelegrama.h"

namespace {
constexpr qsizetype kLimite = 512;
const QString kExpressao = QStringLiteral(
    "(?<negative>-)?\\s*(?<weight>\\d+(?:[.,]\\d+)?)\\s*(?<unit>kg|g|lb)?(?<motion>M)?(?<overload>OL)?");
}  // namespace

// Layout: the format (first byte, modulo the names), the piece size (second byte, 1 to 256),
// the bytes after them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QStringList nomes = TFormatoTelegrama::Nomes();
    TFormatoTelegrama formato(kLimite);
    formato.Define(nomes[data[0] % nomes.size()], kExpressao);
    const std::size_t pedaco = std::size_t(data[1]) + 1;
    for (std::size_t i = 2; i < size; i += pedaco) {
        formato.Acrescenta(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(std::min(pedaco, size - i))));
        if (formato.Pendentes() > kLimite)
            std::abort();
        QByteArray telegrama;
        while (formato.ProximoTelegrama(telegrama)) {
            const TFormatoTelegrama::TLeitura l = formato.Interpreta(telegrama);
            if (!l.Valido && (l.TemPeso || l.Peso != 0))
                std::abort();  // a telegram not read is never a weight
            if (l.Decimais < 0)
                std::abort();
        }
    }
    return 0;
}
