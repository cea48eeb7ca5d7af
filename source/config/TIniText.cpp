#include "config/TIniText.h"

#include "platform/AnsiText.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView Trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && IsBlank(v[b]))
        ++b;
    while (e > b && IsBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

// One line of the file: [Begin, End) is its text, End + EolLength the start of the next.
struct TLine {
    qsizetype Begin = 0;
    qsizetype End = 0;
    qsizetype EolLength = 0;
};

class TLineReader {
public:
    explicit TLineReader(QByteArrayView bytes) : FBytes(bytes) {}

    bool Next(TLine& line)
    {
        if (FPos >= FBytes.size())
            return false;
        const char* data = FBytes.data();
        qsizetype i = FPos;
        const qsizetype n = FBytes.size();
        while (i < n && data[i] != '\n' && data[i] != '\r')
            ++i;
        line.Begin = FPos;
        line.End = i;
        line.EolLength = 0;
        if (i < n) {
            line.EolLength = (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        }
        FPos = i + line.EolLength;
        return true;
    }

private:
    QByteArrayView FBytes;
    qsizetype FPos = 0;
};

enum class TLineKind { Other, Section, Key };

struct TParsedLine {
    TLineKind Kind = TLineKind::Other;
    QByteArrayView Name;   // section or key name, trimmed
    QByteArrayView Value;  // key value, trimmed, quotes still on
};

TParsedLine Parse(QByteArrayView text)
{
    TParsedLine result;
    QByteArrayView t = Trimmed(text);
    if (t.isEmpty() || t[0] == ';')
        return result;
    if (t[0] == '[') {
        const qsizetype close = t.indexOf(']');
        if (close > 0) {
            result.Kind = TLineKind::Section;
            result.Name = Trimmed(t.sliced(1, close - 1));
        }
        return result;
    }
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0)
        return result;
    QByteArrayView name = Trimmed(t.first(eq));
    if (name.isEmpty())
        return result;
    result.Kind = TLineKind::Key;
    result.Name = name;
    result.Value = Trimmed(t.sliced(eq + 1));
    return result;
}

QString Decode(QByteArrayView bytes, TIniEncoding encoding)
{
    return encoding == TIniEncoding::Utf8 ? QString::fromUtf8(bytes) : AnsiToString(bytes);
}

bool SameName(QByteArrayView bytes, const QString& name, TIniEncoding encoding)
{
    // Names are short; only lines whose length could match are decoded. In UTF-8 a
    // character takes one to three bytes per UTF-16 unit.
    if (encoding == TIniEncoding::Ansi ? bytes.size() != name.size()
                                       : bytes.size() < name.size() || bytes.size() > 3 * name.size())
        return false;
    return Decode(bytes, encoding).compare(name, Qt::CaseInsensitive) == 0;
}

QString Unquoted(QByteArrayView value, TIniEncoding encoding)
{
    if (value.size() >= 2) {
        const char q = value[0];
        if ((q == '"' || q == '\'') && value[value.size() - 1] == q)
            value = value.sliced(1, value.size() - 2);
    }
    return Decode(value, encoding);
}

QByteArray OneLine(const QString& text, TIniEncoding encoding)
{
    QByteArray bytes = encoding == TIniEncoding::Utf8 ? text.toUtf8() : StringToAnsi(text);
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes;
}

// Where the key and its section stand in the file.
struct TPlace {
    bool SectionFound = false;
    qsizetype InsertAt = -1;      // after the section's last key (or its header)
    bool InsertAfterBareLine = false;  // that line is the file's last and has no line break
    bool KeyFound = false;
    TLine KeyLine;
    QByteArrayView KeyName;
};

// Walks the first section of the name: `onSection` with its header line, then `onKey` with each
// of its key lines until it returns false. Only the first section of a name counts, as the
// Windows profile functions read it.
template <class OnSection, class OnKey>
void WalkSection(QByteArrayView bytes, const QString& section, TIniEncoding encoding, OnSection onSection,
                 OnKey onKey)
{
    TLineReader reader(bytes);
    TLine line;
    bool inSection = false;
    while (reader.Next(line)) {
        const TParsedLine parsed = Parse(bytes.sliced(line.Begin, line.End - line.Begin));
        if (parsed.Kind == TLineKind::Section) {
            if (inSection)
                return;  // the first section of the name has ended
            inSection = SameName(parsed.Name, section, encoding);
            if (inSection)
                onSection(line);
            continue;
        }
        if (inSection && parsed.Kind == TLineKind::Key && !onKey(line, parsed))
            return;
    }
}

TPlace Locate(QByteArrayView bytes, const QString& section, const QString& key,
              TIniEncoding encoding)
{
    TPlace place;
    auto after = [&](const TLine& line) {
        place.InsertAt = line.End + line.EolLength;
        place.InsertAfterBareLine = line.EolLength == 0;
    };
    WalkSection(
        bytes, section, encoding,
        [&](const TLine& line) {
            place.SectionFound = true;
            after(line);
        },
        [&](const TLine& line, const TParsedLine& parsed) {
            after(line);
            if (!SameName(parsed.Name, key, encoding))
                return true;
            place.KeyFound = true;
            place.KeyLine = line;
            place.KeyName = parsed.Name;
            return false;
        });
    return place;
}

}  // namespace

std::optional<QString> TIniText::ReadValue(QByteArrayView bytes, const QString& section,
                                           const QString& key, TIniEncoding encoding)
{
    const TPlace place = Locate(bytes, section, key, encoding);
    if (!place.KeyFound)
        return std::nullopt;
    const TParsedLine parsed =
        Parse(bytes.sliced(place.KeyLine.Begin, place.KeyLine.End - place.KeyLine.Begin));
    return Unquoted(parsed.Value, encoding);
}

QStringList TIniText::KeyNames(QByteArrayView bytes, const QString& section, TIniEncoding encoding)
{
    QStringList names;
    WalkSection(
        bytes, section, encoding, [](const TLine&) {},
        [&](const TLine&, const TParsedLine& parsed) {
            const QString name = Decode(parsed.Name, encoding);
            if (!names.contains(name, Qt::CaseInsensitive))
                names << name;
            return true;
        });
    return names;
}

QByteArray TIniText::WriteValue(QByteArrayView bytes, const QString& section,
                                const QString& key, const QString& value, TIniEncoding encoding)
{
    static const QByteArray kEol("\r\n");
    const TPlace place = Locate(bytes, section, key, encoding);
    QByteArray out;
    out.reserve(bytes.size() + key.size() + value.size() + section.size() + 8);
    if (place.KeyFound) {
        // The file's own spelling of the key and its line break stay.
        out.append(bytes.first(place.KeyLine.Begin));
        out.append(place.KeyName);
        out.append('=');
        out.append(OneLine(value, encoding));
        out.append(bytes.sliced(place.KeyLine.End));
        return out;
    }
    const QByteArray keyLine = OneLine(key, encoding) + '=' + OneLine(value, encoding) + kEol;
    if (place.SectionFound) {
        out.append(bytes.first(place.InsertAt));
        if (place.InsertAfterBareLine)
            out.append(kEol);
        out.append(keyLine);
        out.append(bytes.sliced(place.InsertAt));
        return out;
    }
    out.append(bytes);
    if (!bytes.isEmpty() && bytes.back() != '\n' && bytes.back() != '\r')
        out.append(kEol);  // a last line without its break must not run into the new one
    out.append('[');
    out.append(OneLine(section, encoding));
    out.append(']');
    out.append(kEol);
    out.append(keyLine);
    return out;
}

std::optional<QString> TIniText::RepeatedFirstSection(QByteArrayView bytes)
{
    TLineReader reader(bytes);
    TLine line;
    QString first;
    bool seen = false;
    while (reader.Next(line)) {
        const TParsedLine parsed = Parse(bytes.sliced(line.Begin, line.End - line.Begin));
        if (parsed.Kind != TLineKind::Section)
            continue;
        if (!seen) {
            seen = true;
            first = AnsiToString(parsed.Name);
        } else if (SameName(parsed.Name, first, TIniEncoding::Ansi)) {
            return first;
        }
    }
    return std::nullopt;
}
