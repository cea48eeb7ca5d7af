#pragma once

#include <QHostAddress>
#include <QString>

// A listening TCP socket as this program's servers open one: non-blocking, close-on-exec, and
// SO_REUSEADDR (a stop closes connections from our side and leaves them in TIME_WAIT). Used by
// the raw server, the web side and the settings check, so all three find the same ports taken.
struct TEscuta {
    int Descritor = -1;  // -1 when it failed
    int Porta = 0;       // the port it got (differs from the one asked for when that was 0)
    int Erro = 0;        // errno of the call that failed
    const char* Chamada = nullptr;  // "socket", "bind", "listen" or "getsockname"
};
TEscuta AbreEscuta(const QHostAddress& endereco, int porta, int backlog);

// What the user can do about a listen that failed with `erro`, as " (...)"; empty when
// there is nothing to say.
QString DicaEscuta(int erro);
