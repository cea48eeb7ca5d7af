#pragma once

#include <QByteArray>

// The loops every whole-file read and write needs: short transfers and EINTR resumed.

// Appends what the descriptor holds up to its end. False on failure, with errno set.
bool ReadToEnd(int fd, QByteArray& bytes);
// Writes every byte. False on failure, with errno set.
bool WriteAll(int fd, const char* data, qsizetype size);
// One attempt that never blocks, whatever the descriptor's own mode (which is shared with
// whoever handed it over, so it is left alone). True when every byte was written.
bool WriteWithoutBlocking(int fd, const char* data, qsizetype size);
