/*
 * Recognises the byte-order mark at the start of a text, names the encoding it announces, and
 * decodes or encodes the code units that follow. DecodeMarkedText ties the parts together.
 * DetectByteOrderMark picks the mark, and ByteOrderMarkBytes gives its length so the body can be
 * cut after it. The body then goes to the matching UTF-8, UTF-16 or UTF-32 decoder, or to the
 * Windows-1252 reader when there is no mark. Detection and slicing share the same mark constants,
 * so they always agree on a mark's length.
 */
#include "platform/ByteOrderMark.h"

#include <string>

#include "platform/AnsiText.h"

namespace {

const QByteArrayView kUtf8("\xEF\xBB\xBF");
const QByteArrayView kUtf16LE("\xFF\xFE");
const QByteArrayView kUtf16BE("\xFE\xFF");
const QByteArrayView kUtf32LE("\xFF\xFE\0\0", 4);
const QByteArrayView kUtf32BE("\0\0\xFE\xFF", 4);

// UTF-32 code units in the given byte order; an incomplete last unit is dropped.
QString DecodeUtf32(QByteArrayView bytes, bool bigEndian)
{
    // Only whole four-byte units are decoded: 10 bytes give 2 units, and the last 2 bytes are
    // ignored.
    std::u32string units(size_t(bytes.size() / 4), U'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const auto* b = reinterpret_cast<const uchar*>(bytes.data()) + 4 * i;
        units[i] = bigEndian ? char32_t(b[0]) << 24 | char32_t(b[1]) << 16 | char32_t(b[2]) << 8 | b[3]
                             : char32_t(b[3]) << 24 | char32_t(b[2]) << 16 | char32_t(b[1]) << 8 | b[0];
    }
    return QString::fromUcs4(units.data(), qsizetype(units.size()));
}

}  // namespace

TByteOrderMark DetectByteOrderMark(QByteArrayView bytes)
{
    if (bytes.startsWith(kUtf8))
        return TByteOrderMark::Utf8;
    // Checked before UTF-16 little-endian, whose mark is a prefix of this one; in the other order
    // a UTF-32 text would be read as UTF-16.
    if (bytes.startsWith(kUtf32LE))
        return TByteOrderMark::Utf32LE;
    if (bytes.startsWith(kUtf32BE))
        return TByteOrderMark::Utf32BE;
    if (bytes.startsWith(kUtf16LE))
        return TByteOrderMark::Utf16LE;
    if (bytes.startsWith(kUtf16BE))
        return TByteOrderMark::Utf16BE;
    return TByteOrderMark::None;
}

QByteArrayView ByteOrderMarkBytes(TByteOrderMark mark)
{
    switch (mark) {
    case TByteOrderMark::Utf8:
        return kUtf8;
    case TByteOrderMark::Utf16LE:
        return kUtf16LE;
    case TByteOrderMark::Utf16BE:
        return kUtf16BE;
    case TByteOrderMark::Utf32LE:
        return kUtf32LE;
    case TByteOrderMark::Utf32BE:
        return kUtf32BE;
    case TByteOrderMark::None:
        break;
    }
    // None gives an empty view, so slicing by its size keeps the whole text.
    return {};
}

QString ByteOrderMarkName(TByteOrderMark mark)
{
    switch (mark) {
    case TByteOrderMark::Utf8:
        return QStringLiteral("UTF-8");
    case TByteOrderMark::Utf16LE:
        return QStringLiteral("UTF-16 little-endian");
    case TByteOrderMark::Utf16BE:
        return QStringLiteral("UTF-16 big-endian");
    case TByteOrderMark::Utf32LE:
        return QStringLiteral("UTF-32 little-endian");
    case TByteOrderMark::Utf32BE:
        return QStringLiteral("UTF-32 big-endian");
    case TByteOrderMark::None:
        break;
    }
    // Unmarked text is named after the encoding DecodeMarkedText falls back to for it.
    return QStringLiteral("Windows-1252");
}

QString DecodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    // There are half as many units as bytes, rounded down: 5 bytes give 2 units. Units are copied
    // as they are, with no check that surrogates pair up.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar a = uchar(bytes[2 * i]), b = uchar(bytes[2 * i + 1]);
        text[i] = QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return text;
}

QByteArray EncodeUtf16(QStringView text, bool bigEndian)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const char high = char(u >> 8), low = char(u & 0xFF);
        // No mark is written. For U+00E9, little-endian gives E9 00 and big-endian gives 00 E9.
        bytes[2 * i] = bigEndian ? high : low;
        bytes[2 * i + 1] = bigEndian ? low : high;
    }
    return bytes;
}

QString DecodeMarkedText(QByteArrayView bytes)
{
    const TByteOrderMark mark = DetectByteOrderMark(bytes);
    // Skips the mark's own bytes before decoding; with no mark, nothing is skipped.
    const QByteArrayView body = bytes.sliced(ByteOrderMarkBytes(mark).size());
    switch (mark) {
    case TByteOrderMark::Utf8:
        return QString::fromUtf8(body);
    case TByteOrderMark::Utf16LE:
        return DecodeUtf16(body, false);
    case TByteOrderMark::Utf16BE:
        return DecodeUtf16(body, true);
    case TByteOrderMark::Utf32LE:
        return DecodeUtf32(body, false);
    case TByteOrderMark::Utf32BE:
        return DecodeUtf32(body, true);
    case TByteOrderMark::None:
        break;
    }
    return AnsiToString(body);
}
