// Any bytes as ConfigSerial.ini, as 8-bit or as UTF-8 text: reading never fails, and a key
// written into them reads back.
#include <cstdint>
#include <cstdlib>

#include "config/TIniText.h"

// Every input must pass these checks; any std::abort() below is what the fuzzer reports as a
// failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A view over the fuzzer's bytes, which every TIniText call below takes as the whole file.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString section = QStringLiteral("GERAL");
    (void)TIniText::RepeatedFirstSection(bytes);
    for (const TIniEncoding e : {TIniEncoding::Ansi, TIniEncoding::Utf8}) {
        for (const char* key : {"Inicializar", "PortaHost", "ExpRegular", "NBalanca"})
            (void)TIniText::ReadValue(bytes, section, QLatin1String(key), e);

        // Writing PortaHost into [GERAL] must give bytes from which the same encoding reads back
        // exactly "9191".
        const QByteArray written =
            TIniText::WriteValue(bytes, section, QStringLiteral("PortaHost"), QStringLiteral("9191"), e);
        if (TIniText::ReadValue(written, section, QStringLiteral("PortaHost"), e) != QStringLiteral("9191"))
            std::abort();
        // A key in a second section is added on top of the first write, so both sections are
        // exercised together.
        const QByteArray added =
            TIniText::WriteValue(written, QStringLiteral("frameConfiguracaoSocketBl1"),
                                 QStringLiteral("IpOrigem"), QStringLiteral("10.0.0.1"), e);
        // The added key must not disturb PortaHost in [GERAL], and must itself read back as
        // written.
        if (TIniText::ReadValue(added, section, QStringLiteral("PortaHost"), e) != QStringLiteral("9191") ||
            TIniText::ReadValue(added, QStringLiteral("frameConfiguracaoSocketBl1"),
                                QStringLiteral("IpOrigem"), e) != QStringLiteral("10.0.0.1"))
            std::abort();
    }
    return 0;
}
