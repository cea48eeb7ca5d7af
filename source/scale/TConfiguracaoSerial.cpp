/*
 * Turns positions in the serial panel's lists into the line settings of a TComPort, each position
 * out of range falling back to a default, and names an existing flow-control setting by what it
 * does.
 */
#include "scale/TConfiguracaoSerial.h"

TConfiguracaoSerial::TConfiguracaoSerial() = default;

int TConfiguracaoSerial::parseBaudRate(int ABaudRate)
{
    // Example: position 3 gives 9600; -1 or 12, outside the twelve rates, also gives 9600.
    if (ABaudRate < 0 || ABaudRate >= int(kTaxasBaud.size()))
        return 9600;
    return kTaxasBaud[std::size_t(ABaudRate)];
}

int TConfiguracaoSerial::parseDataBits(int ADataBits)
{
    if (ADataBits < 0 || ADataBits > 3)
        return 8;
    // Positions 0 to 3 give 5 to 8 bits, so 2 gives 7.
    return 5 + ADataBits;
}

TStopBits TConfiguracaoSerial::parseStopBits(int AStopBits)
{
    // Position 0, -1 and any unknown value give one stop bit.
    switch (AStopBits) {
    case 1: return TStopBits::sbOne5StopBits;
    case 2: return TStopBits::sbTwoStopBits;
    default: return TStopBits::sbOneStopBit;
    }
}

TComParity TConfiguracaoSerial::parseParity(int AParity)
{
    TComParity parity;  // none, no check, no replacement
    switch (AParity) {
    case 1: parity.Bits = TParityBits::prOdd; break;
    case 2: parity.Bits = TParityBits::prEven; break;
    case 3: parity.Bits = TParityBits::prMark; break;
    case 4: parity.Bits = TParityBits::prSpace; break;
    default: break;
    }
    return parity;
}

TComFlowControl TConfiguracaoSerial::parseFlowControl(int AFlowControl)
{
    TComFlowControl flow;  // every handshake off, XON 17, XOFF 19
    switch (AFlowControl) {
    case 0:  // Hardware
        flow.ControlRTS = TRTSFlowControl::rtsHandshake;
        flow.OutCTSFlow = true;
        flow.XonXoffIn = flow.XonXoffOut = false;
        break;
    case 1:  // Software
        flow.XonXoffIn = flow.XonXoffOut = true;
        flow.ControlRTS = TRTSFlowControl::rtsDisable;
        flow.OutCTSFlow = false;
        break;
    case 2:  // None
        flow.ControlRTS = TRTSFlowControl::rtsDisable;
        flow.OutCTSFlow = false;
        flow.XonXoffIn = flow.XonXoffOut = false;
        break;
    default:  // Custom, or nothing chosen: as made
        break;
    }
    return flow;
}

QString TConfiguracaoSerial::TextoFluxo(const TComFlowControl& AFlowControl)
{
    const TComFlowControl& f = AFlowControl;
    // Hardware is checked first, so a setting with both an RTS handshake and XON/XOFF reads as
    // hardware; DTR and DSR count too, though parseFlowControl never sets them.
    if (f.ControlRTS == TRTSFlowControl::rtsHandshake || f.ControlDTR == TDTRFlowControl::dtrHandshake ||
        f.OutCTSFlow || f.OutDSRFlow)
        return QStringLiteral("hardware handshake");
    if (f.XonXoffIn || f.XonXoffOut)
        return QStringLiteral("software handshake");
    return QStringLiteral("no handshake");
}
