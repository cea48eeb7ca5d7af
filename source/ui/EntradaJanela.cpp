// The window library's entry: what the program calls once it has found the library beside it.
#include <QApplication>
#include <QSocketNotifier>

#include "app/ModuloJanela.h"
#include "app/TFormServidor.h"
#include "ui/TJanelaServidor.h"
#include "ui/TJanelaUserInterface.h"

namespace {

QCoreApplication* CriaAplicacao(int& argc, char** argv)
{
    auto* app = new QApplication(argc, argv);
    // A box closed while the window sits in the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

TJanelaUserInterface& Caixas()
{
    static TJanelaUserInterface ui;
    return ui;
}

TUserInterface* InterfaceUsuario() { return &Caixas(); }

// The window over the core. Never destroyed: "Cerrar" and the signals end the process at once,
// without the stop and without saving, as the tray's "Cerrar" always has.
void Roda(QCoreApplication& app, TFormServidor& form, QSocketNotifier& sinais, void (*sai)(int))
{
    auto* janela = new TJanelaServidor(form);
    Caixas().SetJanela(janela);
    janela->OnFechar = [sai] { sai(0); };
    QObject::connect(&sinais, &QSocketNotifier::activated, [sai] { sai(0); });
    // A settings file that cannot be read: the box has told why, and defaults must not run.
    if (!janela->Cria())
        sai(2);
    app.exec();
    sai(0);
}

const TModuloJanela kModulo{CriaAplicacao, InterfaceUsuario, Roda};

}  // namespace

extern "C" const TModuloJanela* servidor_modulo_janela() { return &kModulo; }
