#pragma once

#include <QString>

#include "platform/Exception.h"

// A failed socket call, of the server, the scale client or the web side.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// The text of a failed socket call, as the Windows socket layer words it.
QString SocketErrorText(const QString& what, int code, const char* api);
