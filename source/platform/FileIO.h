#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// The loops every whole-file read and write needs: short transfers and EINTR resumed.

// Appends what the descriptor holds up to its end. False on failure, with errno set.
bool ReadToEnd(int fd, QByteArray& bytes);
// Writes every byte. False on failure, with errno set.
bool WriteAll(int fd, const char* data, qsizetype size);

// fsync of a folder, so that a name just made in it survives a power cut. False on failure.
bool SyncFolder(const QString& folder);

// What a file of this mode is, for a message: "a directory", "a FIFO", "a character device", ...
QString FileKind(mode_t mode);

enum class TReadResult { Read, Missing, Failed };
// The whole of a regular file. Anything else (a FIFO, a device, a folder) is refused before it
// is opened, since opening one may block for ever or act on a device (a tty raises its modem
// lines); the open itself never blocks and is checked again. Failed sets `why` to the reason.
// A `limit` of 0 or more reads at most that many bytes from the file's start.
TReadResult ReadRegularFile(const QByteArray& path, QByteArray& bytes, QString& why, qsizetype limit = -1);

// One attempt that never blocks, whatever the descriptor's own mode (which is shared with
// whoever handed it over, so it is left alone). True when every byte was written.
bool WriteWithoutBlocking(int fd, const char* data, qsizetype size);
