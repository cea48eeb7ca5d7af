/*
 * Frames text received from a linked TComPort into packets. HandleData appends each chunk to
 * FBuffer and repeatedly cuts out the text between a start string and the next stop string. Each
 * cut is handed to the packet handler. SetComPort unlinks from the old port, drops any partial
 * data, then links to the new port.
 */
#include "platform/TComDataPacket.h"

#include "platform/TComPort.h"

TComDataPacket::~TComDataPacket() { SetComPort(nullptr); }

void TComDataPacket::SetComPort(TComPort* port)
{
    if (port == FComPort)
        return;
    if (FComPort)
        FComPort->Unlink(this);
    FComPort = port;
    FBuffer.clear();
    if (FComPort)
        FComPort->Link(this);
}

void TComDataPacket::Deliver(const QString& packet)
{
    if (FOnPacket)
        FOnPacket(*this, packet);
}

void TComDataPacket::HandleData(const QString& chunk)
{
    if (FOnData)
        FOnData(chunk.size());
    // With no stop string there is no framing: each non-empty chunk is a packet on its own.
    if (FStopString.isEmpty()) {
        if (!chunk.isEmpty())
            Deliver(chunk);
        return;
    }
    FBuffer += chunk;
    for (;;) {
        qsizetype begin = 0;
        if (!FStartString.isEmpty()) {
            const qsizetype start = FBuffer.indexOf(FStartString);
            if (start < 0) {
                // Keep only what may still be the beginning of a start string.
                FBuffer.remove(0, std::max<qsizetype>(0, FBuffer.size() - (FStartString.size() - 1)));
                break;
            }
            FBuffer.remove(0, start);
            begin = FStartString.size();
        }
        const qsizetype stop = FBuffer.indexOf(FStopString, begin);
        if (stop < 0)
            break;
        const QString packet = FBuffer.mid(begin, stop - begin);
        FBuffer.remove(0, stop + FStopString.size());
        // The handler may unlink or retune us; the buffer is already consistent.
        Deliver(packet);
    }
    // Checked after cutting, so only unfinished text of 1024 or more characters is discarded.
    if (FBuffer.size() >= kMaxBuffer)
        FBuffer.clear();
}
