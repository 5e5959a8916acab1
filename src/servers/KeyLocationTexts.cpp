#include "KeyLocationTexts.h"

QString AccountText(const QString &AUserName, const QString &AHostName, int APort)
{
    const QString host =
        AHostName.contains(QLatin1Char(':')) ? QLatin1Char('[') + AHostName + QLatin1Char(']') : AHostName;
    return AUserName + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(APort);
}

QString AccountText(const TKeyLocation &ALocation)
{
    return AccountText(ALocation.UserName, ALocation.HostName, ALocation.Port);
}

QString RecordTimeText(const QDateTime &ATime)
{
    return ATime.isValid() ? ATime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

QString VerificationText(const TKeyLocation &ALocation, TRecordTextUse AUse)
{
    if (!ALocation.VerifiedAt.isValid())
        return AUse == TRecordTextUse::rtuWindow ? QStringLiteral("Not checked yet") : QStringLiteral("not checked");
    return VerificationText(ALocation.Verified, ALocation.VerificationMessage, AUse);
}

QString VerificationText(bool AVerified, const QString &AMessage, TRecordTextUse AUse)
{
    const bool window = AUse == TRecordTextUse::rtuWindow;
    if (AVerified)
        return window ? QStringLiteral("Signs in") : QStringLiteral("signs in");
    return (window ? QStringLiteral("Failed - ") : QStringLiteral("failed: ")) + AMessage;
}
