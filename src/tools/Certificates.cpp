#include "Certificates.h"

#include "PrivateKeyProbe.h"
#include "platform/PlatformTexts.h"
#include "platform/ProcessRunner.h"
#include "platform/TextLines.h"
#include "platform/ToolFinder.h"

namespace {

const QString kField = QStringLiteral("        ");        // a field line: eight spaces
const QString kItem = QStringLiteral("                "); // an item of a list: sixteen
const QString kNone = QStringLiteral("(none)");
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// The lines of the description, taken from the front one by one.
class Lines
{
public:
    explicit Lines(QStringList lines)
        : m_lines(std::move(lines))
    {
    }

    bool allTaken() const { return m_next >= m_lines.size(); }

    // The value of the field line "        NAME: value", which must come next.
    bool takeField(const QString &name, QString &value)
    {
        const QString prefix = kField + name + QStringLiteral(": ");
        if (allTaken() || !m_lines.at(m_next).startsWith(prefix))
            return false;
        value = m_lines.at(m_next++).mid(prefix.size());
        return true;
    }

    // "        NAME: (none)", or "        NAME: " and the items below it.
    bool takeList(const QString &name, QStringList &items)
    {
        items.clear();
        QString value;
        if (!takeField(name, value))
            return false;
        if (value == kNone)
            return true;
        if (!value.isEmpty())
            return false;
        while (!allTaken() && m_lines.at(m_next).startsWith(kItem))
            items << m_lines.at(m_next++).mid(kItem.size());
        return !items.isEmpty();
    }

private:
    QStringList m_lines;
    qsizetype m_next = 0;
};

bool parseTime(const QString &text, QDateTime &time)
{
    time = QDateTime::fromString(text, kTimeFormat);
    return time.isValid();
}

bool parseValidity(const QString &text, QDateTime &from, QDateTime &to)
{
    from = QDateTime();
    to = QDateTime();
    if (text == QLatin1String("forever"))
        return true;
    if (text.startsWith(QLatin1String("after ")))
        return parseTime(text.mid(6), from);
    if (text.startsWith(QLatin1String("before ")))
        return parseTime(text.mid(7), to);
    if (!text.startsWith(QLatin1String("from ")))
        return false;
    const QStringList parts = text.mid(5).split(QStringLiteral(" to "));
    return parts.size() == 2 && parseTime(parts.at(0), from) && parseTime(parts.at(1), to);
}

// The "SHA256:..." word of a line such as "ED25519 SHA256:abc (using ssh-ed25519)".
QString fingerprintWord(const QStringList &words)
{
    for (const QString &word : words) {
        if (word.startsWith(QLatin1String("SHA256:")))
            return word;
    }
    return QString();
}

} // namespace

bool ParseCertificateListing(const QString &output, const QString &path, TCertificateInfo &info)
{
    info = TCertificateInfo();
    // The first line is the path itself, which the caller knows: a path with a
    // line break in it cannot make lines of its own.
    const QString heading = path + QStringLiteral(":\n");
    if (!output.startsWith(heading))
        return false;
    Lines lines(SplitLines(output.mid(heading.size())));

    QString type;
    if (!lines.takeField(QStringLiteral("Type"), type))
        return false;
    if (type.endsWith(QLatin1String(" user certificate")))
        info.hostCertificate = false;
    else if (type.endsWith(QLatin1String(" host certificate")))
        info.hostCertificate = true;
    else
        return false;
    info.certificateType = type.section(QLatin1Char(' '), 0, 0);

    QString publicKey;
    if (!lines.takeField(QStringLiteral("Public key"), publicKey))
        return false;
    info.publicKeyFingerprint = fingerprintWord(publicKey.split(QLatin1Char(' ')));

    QString signingCa;
    if (!lines.takeField(QStringLiteral("Signing CA"), signingCa))
        return false;
    const QStringList caWords = signingCa.split(QLatin1Char(' '));
    info.caKeyType = caWords.value(0);
    info.caFingerprint = fingerprintWord(caWords);

    QString keyId;
    if (!lines.takeField(QStringLiteral("Key ID"), keyId) || keyId.size() < 2 || !keyId.startsWith(QLatin1Char('"')) ||
        !keyId.endsWith(QLatin1Char('"')))
        return false;
    info.keyId = keyId.mid(1, keyId.size() - 2);

    QString serial;
    bool serialIsNumber = false;
    if (!lines.takeField(QStringLiteral("Serial"), serial))
        return false;
    serial.toULongLong(&serialIsNumber);
    if (!serialIsNumber)
        return false;
    info.serial = serial;

    QString validity;
    if (!lines.takeField(QStringLiteral("Valid"), validity) || !parseValidity(validity, info.validFrom, info.validTo))
        return false;

    if (!lines.takeList(QStringLiteral("Principals"), info.principals) ||
        !lines.takeList(QStringLiteral("Critical Options"), info.criticalOptions) ||
        !lines.takeList(QStringLiteral("Extensions"), info.extensions))
        return false;
    return lines.allTaken() && !info.publicKeyFingerprint.isEmpty() && !info.caFingerprint.isEmpty();
}

bool ReadCertificate(const QString &path, TCertificateInfo &info, QString &message)
{
    info = TCertificateInfo();
    message.clear();
    const QString keygen = FindSshKeygen();
    if (keygen.isEmpty()) {
        message = Text(PlatformText::SshKeygenNotFound);
        return false;
    }
    QString output;
    quint32 exitCode = kNoExitCode;
    if (!RunKeygenQuietly(keygen, {QStringLiteral("-L"), QStringLiteral("-f"), path}, output, exitCode)) {
        message = Text(PlatformText::SshKeygenNotStarted);
        return false;
    }
    if (exitCode != 0) {
        message = QStringLiteral("ssh-keygen could not read the certificate.");
        return false;
    }
    if (!ParseCertificateListing(output, path, info)) {
        message = QStringLiteral("ssh-keygen's description of the certificate could not be read.");
        return false;
    }
    return true;
}

QString CertificateKindText(const TCertificateInfo &info)
{
    return info.hostCertificate ? QStringLiteral("host") : QStringLiteral("user");
}

QString CertificateTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString CertificateValidityText(const TCertificateInfo &info)
{
    if (!info.validFrom.isValid() && !info.validTo.isValid())
        return QStringLiteral("forever");
    if (!info.validTo.isValid())
        return QStringLiteral("from ") + CertificateTimeText(info.validFrom);
    if (!info.validFrom.isValid())
        return QStringLiteral("until ") + CertificateTimeText(info.validTo);
    return QStringLiteral("from %1 to %2").arg(CertificateTimeText(info.validFrom), CertificateTimeText(info.validTo));
}

TCertificateState CertificateStateAt(const TCertificateInfo &info, const QDateTime &now)
{
    if (info.validTo.isValid() && now >= info.validTo)
        return TCertificateState::csExpired;
    if (info.validFrom.isValid() && now < info.validFrom)
        return TCertificateState::csNotYetValid;
    if (info.validTo.isValid() && now.addDays(kCertificateWarningDays) > info.validTo)
        return TCertificateState::csExpiring;
    return TCertificateState::csValid;
}
