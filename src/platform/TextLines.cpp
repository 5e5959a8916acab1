#include "TextLines.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[i], or 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
int ValidSequenceLength(const unsigned char *bytes, qsizetype i, qsizetype size)
{
    const unsigned char lead = bytes[i];
    int length = 0;
    char32_t minimum = 0;
    char32_t point = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (size - i < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!IsContinuation(bytes[i + k]))
            return 0;
        point = (point << 6) | (bytes[i + k] & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

bool IsEscapedByte(char16_t unit)
{
    return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF;
}

// The same unit is also the second half of many a valid pair (U+1F480 is
// D83D DC80): it stands for a byte only where no first half comes before it.
bool IsEscapedByteAt(const QString &text, qsizetype at)
{
    return IsEscapedByte(text.at(at).unicode()) && !(at > 0 && text.at(at - 1).isHighSurrogate());
}

bool IsControlCharacter(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// The marks that reorder the text around them (U+202E turns
// "alice@\u202Emoc.elpmaxe" into what reads as alice@example.com), in a window
// and in a terminal that lays out right-to-left text.
bool IsDirectionControl(char16_t unit)
{
    return unit == 0x200E || unit == 0x200F || unit == 0x061C || (unit >= 0x202A && unit <= 0x202E) ||
           (unit >= 0x2066 && unit <= 0x2069);
}

// What must not be shown as it stands: the control characters (C0, DEL, C1),
// the direction controls, bytes that were not UTF-8 and, where escapes are
// read back (a terminal's text), the backslash.
bool NeedsEscapeAt(const QString &text, qsizetype at, bool backslash)
{
    const char16_t unit = text.at(at).unicode();
    return (backslash && unit == u'\\') || IsControlCharacter(unit) || IsDirectionControl(unit) ||
           IsEscapedByteAt(text, at);
}

// How such a character is shown: the backslash doubled, a direction control
// as "\u202E", anything else as the octal escape of its code (a byte that was
// not UTF-8 as the byte it was).
QString EscapeOf(char16_t unit)
{
    if (unit == u'\\')
        return QStringLiteral("\\\\");
    if (IsDirectionControl(unit))
        return QStringLiteral("\\u") + QString::number(unit, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    const int code = IsEscapedByte(unit) ? int(unit - kEscapedByteBase) : int(unit);
    return QStringLiteral("\\%1").arg(code, 3, 8, QLatin1Char('0'));
}

QString Escaped(const QString &text, bool backslash)
{
    qsizetype first = 0;
    while (first < text.size() && !NeedsEscapeAt(text, first, backslash))
        ++first;
    // Most text has nothing to escape: hand it back as it is, without a copy.
    if (first == text.size())
        return text;
    QString escaped = text.left(first);
    escaped.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        if (NeedsEscapeAt(text, i, backslash))
            escaped += EscapeOf(text.at(i).unicode());
        else
            escaped += text.at(i);
    }
    return escaped;
}

// Valid UTF-8 as it stands: a byte-order mark inside the text is a character
// like any other (plain QString::fromUtf8 would drop one at the start).
QString DecodeValidRun(const char *bytes, qsizetype size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes, size));
}

} // namespace

QByteArray StripUtf8Bom(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

QStringList SplitLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString WithLfLineEnds(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

QString DecodeUtf8Lossless(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    // Key lines and most other text are plain ASCII, which is its own UTF-16.
    // Tested by or-ing every byte, eight at a time, without an early way out:
    // ASCII text is read to its end anyway.
    quint64 highBits = 0;
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        quint64 word;
        std::memcpy(&word, data + at, sizeof word);
        highBits |= word;
    }
    for (; at < size; ++at)
        highBits |= data[at];
    if ((highBits & 0x8080808080808080ull) == 0)
        return QString::fromLatin1(bytes);
    QString text;
    text.reserve(size);
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        const int length = ValidSequenceLength(data, i, size);
        if (length > 0) {
            i += length;
            continue;
        }
        text += DecodeValidRun(bytes.constData() + runStart, i - runStart);
        text += QChar(char16_t(kEscapedByteBase + data[i]));
        ++i;
        runStart = i;
    }
    text += DecodeValidRun(bytes.constData() + runStart, size - runStart);
    return text;
}

QByteArray EncodeUtf8Lossless(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone low surrogate here can only have come from DecodeUtf8Lossless.
        if (!IsEscapedByteAt(text, i))
            continue;
        const char16_t unit = text.at(i).unicode();
        bytes += QStringView(text).mid(runStart, i - runStart).toUtf8();
        bytes += char(unit - kEscapedByteBase);
        runStart = i + 1;
    }
    bytes += QStringView(text).mid(runStart).toUtf8();
    return bytes;
}

bool HoldsControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return IsControlCharacter(c.unicode()); });
}

bool HoldsUndecodedBytes(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsEscapedByteAt(text, i))
            return true;
    }
    return false;
}

QString EscapeControlCharacters(const QString &text)
{
    return Escaped(text, true);
}

QString EscapeForDisplay(const QString &text)
{
    return Escaped(text, false);
}
