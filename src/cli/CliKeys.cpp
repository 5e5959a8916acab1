#include "CliCommon.h"

#include "keys/KeyDiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

int KeysListCommand(CliContext &context)
{
    const bool json = TakeFlag(context.arguments, QStringLiteral("--json"));
    if (context.arguments.size() > 1) {
        context.err << "usage: vantrel-cli list [--json] [FOLDER]\n";
        return 2;
    }
    const QString folder = context.arguments.isEmpty() ? GetSshDirectory() : context.arguments.first();
    TSSHKeyList keys;
    QStringList unreadable;
    DiscoverKeys(folder, keys, &unreadable);
    if (!unreadable.isEmpty())
        context.err << TerminalText(UnreadableNamesText(unreadable));
    if (json) {
        QJsonArray array;
        for (const auto &key : keys) {
            array.append(QJsonObject {
                {QStringLiteral("fingerprint"), key->Fingerprint()},
                {QStringLiteral("kind"), key->KindText()},
                {QStringLiteral("strength"), key->Strength()},
                {QStringLiteral("status"), key->Status()},
                {QStringLiteral("name"), key->Name()},
                {QStringLiteral("comment"), key->Comment()},
                {QStringLiteral("location"), key->Location()},
            });
        }
        context.out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return 0;
    }
    for (const auto &key : keys) {
        const QStringList fields {key->Fingerprint(), key->KindText(), key->Strength(),
                                  key->Status(),      key->Name(),     key->Comment()};
        QStringList cleaned;
        for (const QString &field : fields)
            cleaned << TabField(field);
        context.out << cleaned.join(QLatin1Char('\t')) << '\n';
    }
    return 0;
}
