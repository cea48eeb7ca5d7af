/*
 * Reads a settings file once into a cache and serves every read from it; each write edits one key
 * on disk. Content reads the bytes, rejects what is not text, and Decode turns a byte-order mark
 * into Windows-1252 or UTF-8 bytes that TIniText parses. WriteString reads the file from disk
 * again, sets the key with TIniText::WriteValue, Encode restores the file's own encoding, and
 * ReplaceFile swaps the file in atomically before the cache takes the new content. Read errors are
 * kept quietly until CheckReadable raises them; encoding notices go through Advise and
 * ClearAdvice, keyed by the file's absolute path.
 */
#include "config/TIniFile.h"

#include <QFileInfo>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIO.h"
#include "platform/RegionalSettings.h"
#include "platform/Warnings.h"

namespace {

// Why bytes of a settings file are not text, or nothing. UTF-16 text holds NUL bytes; any
// other text with one is a binary file or an encoding the settings are not read in.
QString NotText(QByteArrayView bytes)
{
    // UTF-32 is refused before the NUL scan, since its text is full of zero bytes anyway.
    const TByteOrderMark mark = DetectByteOrderMark(bytes);
    if (mark == TByteOrderMark::Utf32LE || mark == TByteOrderMark::Utf32BE)
        return QStringLiteral("Not text in an encoding settings are read in (a %1 byte-order mark); "
                              "save it as UTF-8, UTF-16 or Windows-1252")
            .arg(ByteOrderMarkName(mark));
    // UTF-16 text has a zero byte in every ASCII character, so only files without a UTF-16 mark
    // are scanned for NUL.
    if (mark != TByteOrderMark::Utf16LE && mark != TByteOrderMark::Utf16BE) {
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            return QStringLiteral("Not text (a NUL byte at offset %1)").arg(nul);
    }
    return {};
}

// The whole file when it is settings text; empty when there is none. Otherwise nothing, and
// `why` says why.
std::optional<QByteArray> ReadAll(const QByteArray& path, QString& why)
{
    QByteArray bytes;
    // A missing file gives an empty array rather than nothing, so it reads like an empty file
    // instead of an unreadable one.
    switch (ReadRegularFile(path, bytes, why)) {
    case TReadResult::Missing:
        return QByteArray();
    case TReadResult::Failed:
        return std::nullopt;
    case TReadResult::Read:
        break;
    }
    why = NotText(bytes);
    if (!why.isEmpty())
        return std::nullopt;
    return bytes;
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool WriteFully(int fd, const QByteArray& data) { return WriteAll(fd, data.constData(), data.size()); }

// Replaces the file with the bytes through a temporary file in the same folder, so a crash
// leaves either the old or the new file, never a truncated one. A link is followed, so the
// file it names is the one replaced. The file keeps its permissions.
bool ReplaceFile(const QByteArray& path, const QByteArray& data, const struct stat* existing)
{
    // The pid keeps names apart between processes and the atomic counter keeps them apart between
    // calls and threads.
    static std::atomic<unsigned> counter{0};
    QByteArray temp;
    int fd = -1;
    // O_EXCL fails on a name that already exists; only that case (EEXIST) tries the next counter
    // value, up to 100 times, while any other error stops at once and leaves errno for the
    // caller's SystemError.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + QByteArray::number(qint64(::getpid())) + '.' +
               QByteArray::number(counter++);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    if (existing) {
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
        // of st_mode.
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
        // The owner is kept where we may give it; where not, the new file is simply ours.
        [[maybe_unused]] const int owned = ::fchown(fd, existing->st_uid, existing->st_gid);
    }
    // fsync comes before the rename, so the name never points at contents that are not yet on
    // disk.
    ok = ok && WriteFully(fd, data) && ::fsync(fd) == 0;
    // The descriptor is closed even when the write failed, because close runs before the && with
    // the earlier result.
    ok = (::close(fd) == 0) && ok;
    // The temporary file sits in the target's folder, so the rename stays on one filesystem and
    // replaces the old file in one step.
    ok = ok && ::rename(temp.constData(), path.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// A marked file is told about once per file and encoding, since a load and a save open it
// many times; again only after it was read without its mark.
QString EncodingCause(const QString& fileName)
{
    // The absolute path lets two relative spellings of the same file share a single notice.
    return QStringLiteral("encoding of ") + QFileInfo(fileName).absoluteFilePath();
}

}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

TIniFile::TContent TIniFile::Decode(const QByteArray& bytes) const
{
    const TByteOrderMark mark = DetectByteOrderMark(bytes);
    if (mark == TByteOrderMark::None) {
        // A file read without its mark withdraws an earlier encoding notice, so a mark that comes
        // back is reported again.
        ClearAdvice(EncodingCause(FFileName));
        return {bytes, TIniEncoding::Ansi, mark};
    }
    const QByteArrayView body = QByteArrayView(bytes).sliced(ByteOrderMarkBytes(mark).size());
    const QString encoding = ByteOrderMarkName(mark);
    if (mark == TByteOrderMark::Utf8) {
        if (const std::optional<QString> repeated = TIniText::RepeatedFirstSection(body)) {
            Advise(QStringLiteral("TIniFile"), QStringLiteral("Read"),
                   QStringLiteral("%1 begins with a UTF-8 byte-order mark, but its first section "
                                  "[%2] appears again further down: the file is read byte for "
                                  "byte as before, and the later [%2] holds its settings")
                       .arg(FFileName, *repeated),
                   EncodingCause(FFileName));
            // The whole bytes come back with no mark, so the mark stays glued to the first line,
            // that first header is not found, and a save writes the mark back untouched.
            return {bytes, TIniEncoding::Ansi, TByteOrderMark::None};
        }
    }
    Advise(QStringLiteral("TIniFile"), QStringLiteral("Read"),
           QStringLiteral("%1 begins with a %2 byte-order mark: the file is read as %2 text and "
                          "written back so, with its mark")
               .arg(FFileName, encoding),
           EncodingCause(FFileName));
    if (mark == TByteOrderMark::Utf8)
        return {body.toByteArray(), TIniEncoding::Utf8, mark};
    // UTF-16 is carried as UTF-8, so TIniText still finds brackets, '=' and line breaks as single
    // bytes; Encode converts it back.
    return {DecodeUtf16(body, mark == TByteOrderMark::Utf16BE).toUtf8(), TIniEncoding::Utf8, mark};
}

QByteArray TIniFile::Encode(const TContent& content)
{
    if (content.Mark == TByteOrderMark::None)
        return content.Body;
    QByteArray bytes = ByteOrderMarkBytes(content.Mark).toByteArray();
    if (content.Mark == TByteOrderMark::Utf8)
        return bytes + content.Body;
    return bytes + EncodeUtf16(QString::fromUtf8(content.Body),
                               content.Mark == TByteOrderMark::Utf16BE);
}

const TIniFile::TContent& TIniFile::Content()
{
    if (!FCache) {
        FReadError.clear();
        // FReadError is cleared only here, so it always describes the read that filled the cache.
        const std::optional<QByteArray> bytes = ReadAll(QFile::encodeName(FFileName), FReadError);
        // An unreadable file caches an empty Ansi content without a mark, which makes every read
        // return its default.
        FCache = bytes ? Decode(*bytes) : TContent();
    }
    return *FCache;
}

void TIniFile::CheckReadable()
{
    // Called only to fill the cache; on a cached object the error is the one from the first read
    // or the last write.
    Content();
    if (!FReadError.isEmpty())
        throw EIniFileReadError(QStringLiteral("Unable to read %1: %2").arg(FFileName, FReadError));
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key)
{
    const TContent& content = Content();
    return TIniText::ReadValue(content.Body, section, key, content.Encoding);
}

QStringList TIniFile::KeyNames(const QString& section)
{
    const TContent& content = Content();
    return TIniText::KeyNames(content.Body, section, content.Encoding);
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue)
{
    return Value(section, key).value_or(defaultValue);
}

std::optional<int> TIniFile::ParseInteger(const QString& text)
{
    bool ok = false;
    qint64 v = 0;
    if (text.size() > 2 && text[0] == QLatin1Char('0') &&
        (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        const QString digits = text.mid(2);
        for (QChar c : digits)
            if (!isxdigit(c.unicode() < 128 ? c.unicode() : 'g'))
                return std::nullopt;
        v = digits.toLongLong(&ok, 16);
    } else {
        qsizetype i = 0;
        if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            ++i;
        // A lone "-" or "+" is refused here; "0x" alone, being only two characters, reaches the
        // decimal path and fails at 'x'.
        if (i == text.size())
            return std::nullopt;
        for (; i < text.size(); ++i)
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return std::nullopt;
        v = text.toLongLong(&ok, 10);
    }
    // The value is parsed as 64 bits and then range-checked: "0x7FFFFFFF" gives 2147483647, while
    // "0x80000000" (2147483648) and "2147483648" give nothing, so the caller's default applies.
    if (!ok || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return int(v);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue)
{
    const std::optional<QString> text = Value(section, key);
    if (!text)
        return defaultValue;
    return ParseInteger(*text).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue)
{
    // "2" and "-1" are true and "0" is false, but "yes" is not an integer and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double defaultValue)
{
    const std::optional<QString> text = Value(section, key);
    // The value starts at the default in case a failed TryStrToFloat has already written into it.
    double value = defaultValue;
    if (text && !text->isEmpty() && TryStrToFloat(*text, value))
        return value;
    return defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QByteArray requested = QFile::encodeName(FFileName);
    QByteArray path = requested;
    const QFileInfo info(FFileName);
    // Through a link, the file it names is the one edited and replaced, so the link itself
    // survives the rename.
    if (info.isSymLink()) {
        QString target = info.canonicalFilePath();  // the end of a chain of links
        if (target.isEmpty())
            target = info.symLinkTarget();  // a dangling link: create what it names
        if (!target.isEmpty())
            path = QFile::encodeName(target);
    }
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    std::optional<QByteArray> current;
    QString why;
    // Any stat failure other than a missing file refuses the write instead of creating a new file
    // over it.
    if (!exists && errno != ENOENT) {
        why = SystemError(errno);
    } else if (exists) {
        // A file we cannot read whole as text, or may not write, is never replaced.
        current = ReadAll(path, why);
        // Write permission is checked on the file itself, because the rename only needs the
        // folder's permission and would otherwise replace a read-only file.
        if (why.isEmpty() && ::access(path.constData(), W_OK) != 0)
            why = SystemError(errno);
    }
    TContent updated;
    if (why.isEmpty()) {
        // Decoding again keeps the file's mark and encoding on the way back; a new file is written
        // as Ansi without a mark.
        updated = Decode(current.value_or(QByteArray()));
        updated.Body = TIniText::WriteValue(updated.Body, section, key, value, updated.Encoding);
        // A new file gets no stat, so it is created with 0666 minus the umask.
        if (!ReplaceFile(path, Encode(updated), exists ? &st : nullptr))
            why = SystemError(errno);
    }
    const QString cause = QStringLiteral("writing ") + FFileName;
    if (!why.isEmpty()) {
        Advise(QStringLiteral("TIniFile"), QStringLiteral("WriteString"),
               QStringLiteral("Unable to write to %1: %2").arg(FFileName, why), cause);
        // The reason goes to the advice record; the exception carries only the short message.
        throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
    }
    // A success withdraws the notice, so a later failure to write this file is reported again.
    ClearAdvice(cause);
    // The cache takes what was written, so later reads see the new value without opening the file.
    FCache = std::move(updated);
    FReadError.clear();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    // 1 and 0 are what ReadBool's integer rule reads back.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, FloatToStr(value));
}
