#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "config/TIniText.h"
#include "platform/ByteOrderMark.h"
#include "platform/Exception.h"

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A file that exists but cannot be read as settings: "Unable to read <file>: <reason>".
class EIniFileReadError : public EIniFileException {
public:
    using EIniFileException::EIniFileException;
};

// A profile (INI) file on disk with the Windows rules. Every write goes to disk at once,
// one key at a time, and replaces the file atomically. Reading never fails: a missing file,
// section or key, or a value of the wrong form, gives the default. A file that exists but
// cannot be read whole, is not a regular file or is not text reads as empty too, but a load
// asks CheckReadable first, so such a file is never taken for an empty one; it is never
// written over either.
//
// A file that begins with a byte-order mark is text in that encoding, as the Windows profile
// functions read a Unicode file: UTF-16 (either order) or UTF-8, read and written back in its
// encoding with its mark. A UTF-8 file whose first section appears again further down is read
// byte for byte as before (the mark then hides the first section, and the later one, which a
// program appended, holds the settings). Either way the first use of such a file leaves one
// warning record and one line for the user (SetNoticeSink).
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue);
    // Decimal, or hexadecimal after "0x"/"0X"; anything else gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue);
    // An integer; any value other than 0 is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue);
    // A number in the regional form; empty or unreadable gives the default.
    double ReadFloat(const QString& section, const QString& key, double defaultValue);
    // True when the section holds the key, whatever its value.
    bool ValueExists(const QString& section, const QString& key) { return Value(section, key).has_value(); }
    // The names of the section's keys, in the file's order and spelling (TIniText::KeyNames).
    QStringList KeyNames(const QString& section);
    // Raises EIniFileReadError, naming the file and the reason, when the file exists but cannot
    // be read whole, is not a regular file (never opened then: a FIFO would block, a device act),
    // or is not text (a UTF-32 mark, or NUL bytes without a UTF-16 mark). A missing file passes.
    void CheckReadable();

    // Each raises EIniFileException "Unable to write to <file>" when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteFloat(const QString& section, const QString& key, double value);

    // The integer rule on its own: decimal with an optional sign, or "0x" + hexadecimal.
    static std::optional<int> ParseInteger(const QString& text);

private:
    // A file's text as the rules read it, and how it goes back to bytes.
    struct TContent {
        QByteArray Body;
        TIniEncoding Encoding = TIniEncoding::Ansi;
        TByteOrderMark Mark = TByteOrderMark::None;
    };
    TContent Decode(const QByteArray& bytes) const;
    static QByteArray Encode(const TContent& content);
    std::optional<QString> Value(const QString& section, const QString& key);

    // The file's text, read at the first use; empty with FReadError set when it cannot be read.
    const TContent& Content();

    QString FFileName;
    // The file as last read or written by this object, so a load reads it once.
    std::optional<TContent> FCache;
    QString FReadError;
};
