/*
 * Makes, loads and uses the station's Ed25519 key through OpenSSL. Cria generates a key and writes
 * it as unencrypted PEM to a new file. Carrega reads such a file back and checks its type. Both
 * wrap the key so that copies share it and free it once. Assina signs with the private key held
 * here, while Confere needs only raw public key bytes.
 */
#include "journal/TChaveEstacao.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "journal/EDiario.h"
#include "platform/FileIO.h"

namespace {

constexpr qsizetype kTamanhoMaximoArquivo = 4096;

[[noreturn]] void Falha(const QString& path, const QString& porque)
{
    throw EDiario(QStringLiteral("Signing key %1: %2").arg(path, porque));
}

std::string Publica(EVP_PKEY* chave)
{
    unsigned char bytes[32];
    size_t n = sizeof bytes;
    // Any failure, or a length other than 32, yields an empty string rather than an error.
    if (EVP_PKEY_get_raw_public_key(chave, bytes, &n) != 1 || n != sizeof bytes)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

// The shared_ptr takes ownership with EVP_PKEY_free as its deleter, so the caller must not free
// the key afterwards.
TChaveEstacao::TChaveEstacao(EVP_PKEY* chave) : FChave(chave, EVP_PKEY_free), FPublica(Publica(chave)) {}

TChaveEstacao TChaveEstacao::Cria(const QString& path)
{
    EVP_PKEY* chave = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!chave)
        Falha(path, QStringLiteral("cannot make a key"));
    // The key is wrapped at once, so each Falha below frees it while unwinding.
    TChaveEstacao resultado(chave);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // A null cipher and password write the PEM unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), chave, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Falha(path, QStringLiteral("cannot encode the key"));
    char* dados = nullptr;
    // dados points into the BIO's own buffer and stays valid only while bio lives.
    const long tamanho = BIO_get_mem_data(bio.get(), &dados);

    const QByteArray nome = QFile::encodeName(path);
    // O_EXCL fails if the file exists and O_NOFOLLOW fails if the path ends in a symbolic link, so
    // neither an old key nor a link's target is overwritten.
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        Falha(path, ErrnoText(errno));
    // The mode is ours, not the umask's; the group is the folder's, which the service and the
    // desktop user share.
    struct stat pasta {};
    const QString dir = QFileInfo(path).absolutePath();
    if (::stat(QFile::encodeName(dir).constData(), &pasta) == 0)
        (void)!::fchown(fd, uid_t(-1), pasta.st_gid);
    bool ok = ::fchmod(fd, 0640) == 0 && WriteAll(fd, dados, tamanho) && ::fsync(fd) == 0;
    // errno is saved before close can replace it.
    const int erro = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(nome.constData());
        Falha(path, ErrnoText(erro));
    }
    // Syncing the folder makes the new name itself durable, not only the file's bytes.
    if (!SyncFolder(dir))
        Falha(dir, ErrnoText(errno));
    return resultado;
}

TChaveEstacao TChaveEstacao::Carrega(const QString& path)
{
    // A link is refused before anything follows it; the read then takes regular files only.
    struct stat st {};
    // If lstat fails, the read below reports the reason.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        Falha(path, QStringLiteral("Not a regular file (a symbolic link)"));
    QByteArray bytes;
    QString porque;
    switch (ReadRegularFile(QFile::encodeName(path), bytes, porque, kTamanhoMaximoArquivo)) {
    case TReadResult::Read:
        break;
    case TReadResult::Missing:
        Falha(path, QStringLiteral("missing"));
    case TReadResult::Failed:
        Falha(path, porque);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), BIO_free);
    EVP_PKEY* chave = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!chave)
        Falha(path, QStringLiteral("not a private key"));
    if (EVP_PKEY_get_id(chave) != EVP_PKEY_ED25519) {
        // The key is freed by hand here, because no TChaveEstacao owns it yet.
        EVP_PKEY_free(chave);
        Falha(path, QStringLiteral("not an Ed25519 key"));
    }
    return TChaveEstacao(chave);
}

std::string TChaveEstacao::Assina(const std::string& dados) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char assinatura[64];
    size_t n = sizeof assinatura;
    // Ed25519 hashes by itself: no digest is named.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FChave.get()) != 1 ||
        EVP_DigestSign(ctx.get(), assinatura, &n, reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1)
        throw EDiario(QStringLiteral("Cannot sign a record"));
    return std::string(reinterpret_cast<const char*>(assinatura), n);
}

bool TChaveEstacao::Confere(const std::string& publica, const std::string& dados, const std::string& assinatura)
{
    // A public key of the wrong length makes this null and the result false.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publica.data()),
                                    publica.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Every failure, a bad signature included, gives false; nothing is raised.
    return chave && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}
