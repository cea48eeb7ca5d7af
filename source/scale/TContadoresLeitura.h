#pragma once

#include <QtGlobal>
#include <atomic>

// What one scale has sent over the program's life. The owner keeps it and hands it to each
// reader it builds for the scale, so a restart does not set it back; readers count on their
// own thread or on the main thread.
struct TContadoresLeitura {
    std::atomic<quint64> Bytes{0};
    // Framed packets of a serial scale, receives of an Ethernet scale.
    std::atomic<quint64> Telegramas{0};
};
