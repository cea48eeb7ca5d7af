/*
 * Finds which process listens on a TCP port and tells whether a process runs the same executable
 * as this one. The kernel's TCP tables give the inodes of the listening sockets. The socket links
 * in every process's descriptor folder are then matched against those inodes. When no inode is
 * found, ProcessoQueEscuta stops before walking any process.
 */
#include "platform/DonoDaPorta.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Inodes of the sockets that listen on the port, from /proc/net/tcp and tcp6.
QSet<QByteArray> SocketsQueEscutam(int porta)
{
    QSet<QByteArray> inodes;
    // The tables write the port as four uppercase hex digits: port 80 becomes "0050", matched as
    // the ending ":0050" of the local address field.
    const QByteArray hex = QByteArray::number(porta, 16).toUpper().rightJustified(4, '0');
    for (const char* tabela : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(tabela));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the titles
        while (!f.atEnd()) {
            const QList<QByteArray> campos = f.readLine().simplified().split(' ');
            // local address:port, remote, state (0A: listening), ..., inode at 9
            if (campos.size() > 9 && campos[3] == "0A" && campos[1].endsWith(':' + hex))
                inodes.insert(campos[9]);
        }
    }
    return inodes;
}

}  // namespace

long ProcessoQueEscuta(int porta)
{
    const QSet<QByteArray> inodes = SocketsQueEscutam(porta);
    if (inodes.isEmpty())
        return -1;
    const QStringList processos = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& nome : processos) {
        bool numero = false;
        const long pid = nome.toLong(&numero);
        if (!numero)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            char alvo[64];
            const ssize_t n = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), alvo, sizeof alvo - 1);
            if (n <= 0)
                continue;
            // "socket:[12345]"
            const QByteArray texto(alvo, n);
            // The inode sits between the eight-character prefix and the closing bracket:
            // "socket:[12345]" has 14 bytes, so mid(8, 5) gives "12345".
            if (texto.startsWith("socket:[") && texto.endsWith(']') && inodes.contains(texto.mid(8, texto.size() - 9)))
                return pid;
        }
    }
    return -1;
}

bool MesmoPrograma(long pid)
{
    struct stat eu {}, outro {};
    if (::stat("/proc/self/exe", &eu) != 0)
        return false;
    const QByteArray exe = QStringLiteral("/proc/%1/exe").arg(pid).toLatin1();
    // Device and inode identify the file itself, so the same program reached through another path
    // or link still matches; a failed stat on either side gives false.
    return ::stat(exe.constData(), &outro) == 0 && eu.st_dev == outro.st_dev && eu.st_ino == outro.st_ino;
}
