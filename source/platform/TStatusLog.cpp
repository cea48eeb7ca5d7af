#include "platform/TStatusLog.h"

void TStatusLog::Add(const QString& entry)
{
    // Only CR LF breaks a line, as in the memo; a lone CR or LF stays inside its line.
    const QStringList parts = entry.split(QStringLiteral("\r\n"));
    for (const QString& part : parts)
        FLines.Add(part);
    Q_EMIT EntradaAdicionada(entry);
}

void TStatusLog::Clear()
{
    FLines.Clear();
    Q_EMIT Limpo();
}

QStringList TStatusLog::Lines() const
{
    return QStringList(FLines.begin(), FLines.end());
}

QString TStatusLog::Text() const
{
    return Lines().join(QStringLiteral("\r\n"));
}
