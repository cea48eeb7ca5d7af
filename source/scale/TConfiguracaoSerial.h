#pragma once

#include <QString>
#include <array>

#include "platform/TComPort.h"

// The baud rates the serial panel offers, in the order of its list.
inline constexpr std::array<int, 12> kTaxasBaud = {1200,  2400,  4800,  9600,   14400,  19200,
                                                   38400, 56000, 57600, 115200, 128000, 256000};

// A scale's serial port together with the texts that frame one telegram.
class TConfiguracaoSerial : public TComPort {
    Q_OBJECT
public:
    TConfiguracaoSerial();

    const QString& stopString() const { return fStopString; }
    void setStopString(const QString& value) { fStopString = value; }
    const QString& startString() const { return fStartString; }
    void setStartString(const QString& value) { fStartString = value; }

    // Line settings from the position chosen in the serial panel's lists (first item 0,
    // -1 none chosen); a position outside the list gives the default. They depend on the
    // position alone and leave every object as it was.
    static int parseBaudRate(int ABaudRate);
    static int parseDataBits(int ADataBits);
    static TStopBits parseStopBits(int AStopBits);
    static TComParity parseParity(int AParity);
    static TComFlowControl parseFlowControl(int AFlowControl);
    // Flow control named by its effect: the panel's None and Custom both leave it as made.
    static QString TextoFluxo(const TComFlowControl& AFlowControl);

private:
    QString fStopString;
    QString fStartString;
};
