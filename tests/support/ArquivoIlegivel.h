#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A settings file that exists but cannot be read as settings, made at a path for the life of
// this object, with the reason the program must give for it.
class TArquivoIlegivel {
public:
    enum class TTipo { Fifo, Pasta, Dispositivo, Nul, Utf32LE, Utf32BE };
    static std::vector<TTipo> Todos()
    {
        return {TTipo::Fifo, TTipo::Pasta, TTipo::Dispositivo, TTipo::Nul, TTipo::Utf32LE, TTipo::Utf32BE};
    }

    TArquivoIlegivel(TTipo tipo, const QString& path) : FTipo(tipo), FPath(QFile::encodeName(path))
    {
        // The settings a reader that took the file for text would find: scale 1 serial.
        const QString texto = QStringLiteral("[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\n");
        switch (tipo) {
        case TTipo::Fifo:
            ::mkfifo(FPath.constData(), 0644);
            // Should anything open it, a writer comes after a while and goes, so the test
            // fails instead of waiting for ever.
            FDesbloqueio = std::thread([this] {
                for (int i = 0; i < 100 && !FFim; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    if (i < 40)
                        continue;
                    const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
            });
            break;
        case TTipo::Pasta:
            ::mkdir(FPath.constData(), 0755);
            break;
        case TTipo::Dispositivo:
            ::symlink("/dev/null", FPath.constData());
            break;
        case TTipo::Nul:
            Escreve(kAntesDoNul + '\0' + "\r\n");
            break;
        case TTipo::Utf32LE:
        case TTipo::Utf32BE: {
            const bool be = tipo == TTipo::Utf32BE;
            QByteArray bytes = be ? QByteArray("\0\0\xFE\xFF", 4) : QByteArray("\xFF\xFE\0\0", 4);
            for (const char c : texto.toLatin1())
                bytes += be ? QByteArray("\0\0\0", 3) + c : c + QByteArray("\0\0\0", 3);
            Escreve(bytes);
            break;
        }
        }
    }
    ~TArquivoIlegivel()
    {
        FFim = true;
        if (FDesbloqueio.joinable())
            FDesbloqueio.join();
    }
    TArquivoIlegivel(const TArquivoIlegivel&) = delete;
    TArquivoIlegivel& operator=(const TArquivoIlegivel&) = delete;

    // What follows "Unable to read <file>: ".
    QString Razao() const
    {
        switch (FTipo) {
        case TTipo::Fifo:
            return QStringLiteral("Not a regular file (a FIFO)");
        case TTipo::Pasta:
            return QString::fromLocal8Bit(std::strerror(EISDIR));
        case TTipo::Dispositivo:
            return QStringLiteral("Not a regular file (a character device)");
        case TTipo::Nul:
            return QStringLiteral("Not text (a NUL byte at offset %1)").arg(kAntesDoNul.size());
        case TTipo::Utf32LE:
        case TTipo::Utf32BE:
            return QStringLiteral("Not text in an encoding settings are read in (a UTF-32 %1-endian byte-order mark); "
                                  "save it as UTF-8, UTF-16 or Windows-1252")
                .arg(FTipo == TTipo::Utf32LE ? QStringLiteral("little") : QStringLiteral("big"));
        }
        return {};
    }
    const char* Nome() const
    {
        const char* const nomes[] = {"a FIFO", "a directory", "a device", "NUL bytes", "UTF-32 LE", "UTF-32 BE"};
        return nomes[int(FTipo)];
    }
    // What a path names now, to show it was left alone.
    QByteArray Estado() const
    {
        struct stat st {};
        if (::lstat(FPath.constData(), &st) != 0)
            return "missing";
        QFile f(QString::fromLocal8Bit(FPath));
        return QByteArray::number(st.st_mode) + ':' + (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly) ? f.readAll() : "");
    }

private:
    inline static const QByteArray kAntesDoNul = "[GERAL]\r\nTipoLeituraOrigem_BL1=S";

    void Escreve(const QByteArray& bytes)
    {
        QFile f(QString::fromLocal8Bit(FPath));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }

    TTipo FTipo;
    QByteArray FPath;
    std::atomic<bool> FFim{false};
    std::thread FDesbloqueio;
};
