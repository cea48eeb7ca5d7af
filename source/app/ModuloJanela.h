#pragma once

#include <QString>

class QCoreApplication;
class QSocketNotifier;
class TFormServidor;
class TUserInterface;

// The window lives in a library of its own, loaded only when a window is wanted, so that the
// headless service, --check and --probe never map a desktop library. The library links against
// the program, which exports the core: it holds no copy of any singleton or meta-object.
struct TModuloJanela {
    // The application object, made before any object of the core exists.
    QCoreApplication* (*CriaAplicacao)(int& argc, char** argv);
    // The message interface that shows real boxes; lives as long as the process.
    TUserInterface* (*InterfaceUsuario)();
    // Opens the window over the core and runs the event loop; `sai` ends the process without
    // returning, also when the window cannot be made.
    void (*Roda)(QCoreApplication& app, TFormServidor& form, QSocketNotifier& sinais, void (*sai)(int));
};

// The library's one entry, looked up by name.
#define SERVIDOR_ENTRADA_JANELA "servidor_modulo_janela"
extern "C" const TModuloJanela* servidor_modulo_janela();

// The window's library from the program's own folder, or nullptr with `erro` saying why.
const TModuloJanela* CarregaModuloJanela(QString& erro);
// Where the window's library is looked for: beside the running program.
QString CaminhoModuloJanela();
