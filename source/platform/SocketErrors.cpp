/*
 * Formats a failed call as "Windows socket error: <what> (<code>), on API '<api>'".
 */
#include "platform/SocketErrors.h"

QString SocketErrorText(const QString& what, int code, const char* api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(what)
        .arg(code)
        .arg(QString::fromLatin1(api));
}
