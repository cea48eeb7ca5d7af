/*
 * Builds the canonical byte encoding of a journal record and its SHA-256 hash, and also escapes
 * raw readings and encodes the list of settings changes. Each field is a 4-byte big-endian length
 * followed by its bytes, and integers are 8-byte big-endian values with length 8. CalculaHash
 * encodes into a thread-local buffer and hashes with a thread-local OpenSSL context, so no two
 * threads share that state.
 */
#include "journal/TRegistroPesagem.h"

#include <QtEndian>
#include <memory>
#include <openssl/evp.h>

namespace {

// Four big-endian bytes, e.g. 5 becomes 00 00 00 05.
void Tamanho(std::string& out, std::size_t n)
{
    char bytes[4];
    qToBigEndian<quint32>(quint32(n), bytes);
    out.append(bytes, 4);
}

void Campo(std::string& out, const std::string& bytes)
{
    Tamanho(out, bytes.size());
    out += bytes;
}

// Twelve bytes per integer: the length 8, then the value; e.g. 1 gives 00000008 0000000000000001.
void Campo(std::string& out, std::int64_t valor)
{
    char bytes[8];
    qToBigEndian<qint64>(valor, bytes);
    Tamanho(out, 8);
    out.append(bytes, 8);
}

// One digest context per thread, reused: the verification hashes a million records.
struct THasher {
    // Either pointer may be null after construction; Hash then returns false instead of digesting.
    THasher() : Md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), Ctx(EVP_MD_CTX_new()) {}
    ~THasher()
    {
        EVP_MD_CTX_free(Ctx);
        EVP_MD_free(Md);
    }
    bool Hash(const std::string& bytes, std::string& out)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // EVP_DigestInit_ex resets the context on every call, which lets one context serve each
        // record in turn.
        if (!Md || !Ctx || EVP_DigestInit_ex(Ctx, Md, nullptr) != 1 ||
            EVP_DigestUpdate(Ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(Ctx, digest, &n) != 1)
            return false;
        out.assign(reinterpret_cast<const char*>(digest), n);
        return true;
    }
    EVP_MD* Md;
    EVP_MD_CTX* Ctx;
};

}  // namespace

void TRegistroPesagem::Codifica(std::string& out) const
{
    out.clear();
    // Version 1's fields; these never change.
    Campo(out, std::int64_t(Versao));
    Campo(out, Numero);
    Campo(out, std::int64_t(Tipo));
    Campo(out, TempoMs);
    Campo(out, std::int64_t(Balanca));
    Campo(out, Peso);
    Campo(out, Resposta);
    Campo(out, std::int64_t(RegraZero ? 1 : 0));
    Campo(out, Leituras);
    Campo(out, Impressao);
    Campo(out, VersaoPrograma);
    Campo(out, Quem);
    Campo(out, Referencia);
    Campo(out, Estabilidade);
    // The changes form one nested field; an empty list encodes as a zero length with no bytes
    // after it.
    Campo(out, CodificaMudancas(Mudancas));
    Campo(out, ContadorEventos);
    Campo(out, UltimoRemovido);
    Campo(out, HashUltimoRemovido);
    // Version 2 adds its fields after version 1's; the version number comes first, so no
    // record of one version encodes as one of the other.
    if (Versao >= kVersaoFormato) {
        Campo(out, std::int64_t(Liquido ? 1 : 0));
        Campo(out, Tara);
        Campo(out, Unidade);
        Campo(out, std::int64_t(Decimais));
        Campo(out, std::int64_t(EstavelPelaBalanca ? 1 : 0));
    }
    Campo(out, HashAnterior);
}

void TRegistroPesagem::LimpaFormato()
{
    Liquido = false;
    Tara.clear();
    Unidade.clear();
    Decimais = 0;
    EstavelPelaBalanca = false;
}

bool TRegistroPesagem::CalculaHash(std::string& hash) const
{
    // A version outside 1 to kVersaoMaxima is refused without hashing.
    if (Versao < 1 || Versao > kVersaoMaxima)
        return false;
    thread_local THasher hasher;
    thread_local std::string bytes;
    Codifica(bytes);
    return hasher.Hash(bytes, hash);
}

// Each byte maps to itself or to an escape. The first escape that would pass `maximo` ends the
// output, e.g. "abc" followed by byte 0x02 with maximo 6 stops at "abc", since 3 + 4 > 6.
std::string TRegistroPesagem::Escapa(const QByteArray& bruto, std::size_t maximo)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bruto) {
        std::string escape;
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            escape = "\\r";
        else if (c == '\n')
            escape = "\\n";
        else if (c == '\t')
            escape = "\\t";
        else if (c == '\\')
            escape = "\\\\";
        else if (u < 0x20 || u >= 0x7f)
            escape = {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
        else
            escape = std::string(1, c);
        // This stops the whole input; later shorter characters are not added after a skipped one.
        if (out.size() + escape.size() > maximo)
            break;
        out += escape;
    }
    return out;
}

// A count, then key, old and new values per change. An empty list gives an empty string, not a
// zero count.
std::string TRegistroPesagem::CodificaMudancas(const std::vector<TMudanca>& mudancas)
{
    std::string out;
    if (mudancas.empty())
        return out;
    Tamanho(out, mudancas.size());
    for (const TMudanca& m : mudancas) {
        Campo(out, m.Chave);
        Campo(out, m.Antigo);
        Campo(out, m.Novo);
    }
    return out;
}

// An empty input is no changes; a truncated field or bytes left over return false, possibly after
// some changes were already appended.
bool TRegistroPesagem::DecodificaMudancas(const std::string& bytes, std::vector<TMudanca>& mudancas)
{
    mudancas.clear();
    if (bytes.empty())
        return true;
    std::size_t pos = 0;
    auto le = [&](std::uint32_t& n) {
        // pos never passes bytes.size(), so the difference is the number of bytes left.
        if (bytes.size() - pos < 4)
            return false;
        n = qFromBigEndian<quint32>(bytes.data() + pos);
        pos += 4;
        return true;
    };
    auto texto = [&](std::string& out) {
        std::uint32_t n = 0;
        if (!le(n) || bytes.size() - pos < n)
            return false;
        out.assign(bytes, pos, n);
        pos += n;
        return true;
    };
    std::uint32_t quantas = 0;
    if (!le(quantas))
        return false;
    for (std::uint32_t i = 0; i < quantas; ++i) {
        TMudanca m;
        if (!texto(m.Chave) || !texto(m.Antigo) || !texto(m.Novo))
            return false;
        mudancas.push_back(std::move(m));
    }
    // Bytes after the last declared change make the whole input invalid.
    return pos == bytes.size();
}

const char* TRegistroPesagem::TextoTipo(TTipo tipo)
{
    switch (tipo) {
    case TTipo::Pesagem: return "weighing";
    case TTipo::Configuracao: return "settings";
    case TTipo::Purga: return "purge";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

QString TRegistroPesagem::Hex(const std::string& bytes)
{
    // Two lowercase hex digits per byte, e.g. 32 hash bytes give 64 characters.
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toHex());
}
