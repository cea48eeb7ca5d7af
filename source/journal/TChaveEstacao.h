#pragma once

#include <QString>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// The station's Ed25519 signing key, in the program folder beside the journal. Made once, before
// the journal exists, so that no crash leaves a journal without its key.
class TChaveEstacao {
public:
    static constexpr const char* kNomeArquivo = "pesagens.key";

    // Makes a new key at `path` (O_EXCL: never replaces one), mode 0640 with the folder's group,
    // the file and its folder synced. Raises EDiario.
    static TChaveEstacao Cria(const QString& path);
    // Loads the key at `path`; only a regular file is opened. Raises EDiario, saying why.
    static TChaveEstacao Carrega(const QString& path);

    // The raw 32-byte public key.
    const std::string& ChavePublica() const { return FPublica; }
    // The 64-byte signature of `dados` (a record's hash). Raises EDiario.
    std::string Assina(const std::string& dados) const;
    // Whether `assinatura` is the signature of `dados` by the raw public key `publica`.
    static bool Confere(const std::string& publica, const std::string& dados, const std::string& assinatura);

private:
    explicit TChaveEstacao(EVP_PKEY* chave);

    std::shared_ptr<EVP_PKEY> FChave;
    std::string FPublica;
};
