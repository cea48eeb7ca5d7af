#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The byte-order marks with which editors begin a text file, and the encodings they announce.
enum class TByteOrderMark { None, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

// The mark at the start of the bytes; UTF-32 little-endian (FF FE 00 00) is told apart from the
// UTF-16 mark it begins with.
TByteOrderMark DetectByteOrderMark(QByteArrayView bytes);
// The bytes of the mark; empty for None.
QByteArrayView ByteOrderMarkBytes(TByteOrderMark mark);
// How a message names the encoding: "UTF-8", "UTF-16 little-endian", "UTF-32 big-endian", ...
QString ByteOrderMarkName(TByteOrderMark mark);

// UTF-16 code units in the given byte order; an odd last byte is no unit and is dropped.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian);
QByteArray EncodeUtf16(QStringView text, bool bigEndian);

// The text after a mark, decoded as the mark says; bytes without one as Windows-1252.
QString DecodeMarkedText(QByteArrayView bytes);
