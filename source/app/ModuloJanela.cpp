#include "app/ModuloJanela.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <unistd.h>

QString CaminhoModuloJanela()
{
    // The application object does not exist yet when this is asked, so its folder comes from
    // the kernel.
    char caminho[4096];
    const ssize_t n = ::readlink("/proc/self/exe", caminho, sizeof caminho - 1);
    if (n <= 0)
        return QStringLiteral(SERVIDOR_MODULO_JANELA);
    return QFileInfo(QString::fromLocal8Bit(caminho, int(n))).absolutePath() + QLatin1Char('/') +
           QStringLiteral(SERVIDOR_MODULO_JANELA);
}

const TModuloJanela* CarregaModuloJanela(QString& erro)
{
    const QString caminho = CaminhoModuloJanela();
    // Loaded once for the life of the process, never closed: the window's objects live until
    // the process ends.
    void* modulo = ::dlopen(QFile::encodeName(caminho).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!modulo) {
        erro = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    using TEntrada = const TModuloJanela* (*)();
    auto entrada = reinterpret_cast<TEntrada>(::dlsym(modulo, SERVIDOR_ENTRADA_JANELA));
    if (!entrada) {
        erro = QString::fromLocal8Bit(::dlerror());
        return nullptr;
    }
    return entrada();
}
