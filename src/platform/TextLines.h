#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small text helpers shared by every reader of files and tool output.

// The bytes without a leading UTF-8 byte-order mark.
QByteArray StripUtf8Bom(const QByteArray &bytes);

// The text cut at LF; a CR before the LF is dropped, and a final line end does
// not start another (empty) line.
QStringList SplitLines(const QString &text);

// CR LF line breaks as LF, for widgets and terminals that show a CR.
QString WithLfLineEnds(const QString &text);

// UTF-8 decoding that loses nothing: every byte that is not part of a valid
// UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF, which
// EncodeUtf8Lossless turns back into that byte. Files the program rewrites
// therefore keep lines it did not change byte for byte, whatever their encoding.
QString DecodeUtf8Lossless(const QByteArray &bytes);
QByteArray EncodeUtf8Lossless(const QString &text);
// True when the text holds a byte that was not valid UTF-8.
bool HoldsUndecodedBytes(const QString &text);
// True when the text holds a control character (C0, DEL or C1), a line break among them.
bool HoldsControlCharacter(const QString &text);

// Outside text made safe for a terminal: control characters (C0, DEL and C1)
// and the backslash are written as backslash escapes ("\033", "\\"), as ssh
// itself shows text that a server sent, and the direction controls (U+200E,
// U+200F, U+061C, U+202A..U+202E, U+2066..U+2069) as "\u202E" and so on: left
// in, they would reorder what the user reads. Line breaks are escaped too:
// call it per line.
QString EscapeControlCharacters(const QString &text);

// The same for a window's list or label, where no escape is read back: a
// backslash stays as it is (a Windows path keeps its look).
QString EscapeForDisplay(const QString &text);
