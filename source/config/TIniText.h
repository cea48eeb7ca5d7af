#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The bytes of a profile (INI) file and the rules by which they are read and edited.
// Lines end with LF, CR LF or CR; section and key names compare without case; a value is
// trimmed of blanks and loses one pair of enclosing quotes. Only the first section of a
// name and the first key of a name inside it count, for reading and writing alike.
// Any bytes are accepted: what cannot be parsed is simply not a key.
// The bytes are Windows-1252 text, or UTF-8 for a file that announced a Unicode encoding;
// the marks, CR, LF, blanks and the signs are the same single bytes in both.
enum class TIniEncoding { Ansi, Utf8 };

class TIniText {
public:
    // The value as read, or nothing when the section or key is missing.
    static std::optional<QString> ReadValue(QByteArrayView bytes, const QString& section,
                                            const QString& key,
                                            TIniEncoding encoding = TIniEncoding::Ansi);

    // The names of the keys of the section, in the file's order and spelling, as a read finds
    // them: only its first section of the name counts, and a name repeated there is given once.
    static QStringList KeyNames(QByteArrayView bytes, const QString& section,
                                TIniEncoding encoding = TIniEncoding::Ansi);

    // The file with the key set: an existing key is rewritten in place, a new key goes at the
    // end of its section, a new section at the end of the file. Every other byte is kept.
    // New lines end with CR LF. Line breaks inside the names or value become blanks, so a
    // value can never add lines of its own.
    static QByteArray WriteValue(QByteArrayView bytes, const QString& section,
                                 const QString& key, const QString& value,
                                 TIniEncoding encoding = TIniEncoding::Ansi);

    // The name of the file's first section, when a later section has the same name (a
    // program that missed the first one has appended a second); nothing otherwise.
    static std::optional<QString> RepeatedFirstSection(QByteArrayView bytes);
};
