#include "CliCommon.h"
#include "CliOutput.h"

#include "keys/KeyDiscovery.h"
#include "platform/PlatformTexts.h"
#include "tools/KeyDeletion.h"
#include "tools/KeyGeneration.h"

#include <QFileInfo>

#include <cstdio>

namespace {

// The key kind for an ssh-keygen type name ("ed25519", "rsa", ...). "dsa" is
// known, so that generation refuses it with its own words.
bool KindForType(const QString &type, TSSHKeyKind &kind)
{
    if (type == QLatin1String("dsa")) {
        kind = TSSHKeyKind::skDSA;
        return true;
    }
    for (const TSSHKeyKind candidate : {TSSHKeyKind::skEd25519, TSSHKeyKind::skEd25519SK, TSSHKeyKind::skECDSA,
                                        TSSHKeyKind::skECDSASK, TSSHKeyKind::skRSA, TSSHKeyKind::skMLDSA44Ed25519}) {
        QString keyType;
        if (KeyTypeForKind(candidate, keyType) && keyType == type) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

// The sizes the generate key wizard offers; no size means the wizard's first choice.
bool BitsFit(TSSHKeyKind kind, const QString &bits)
{
    if (bits.isEmpty())
        return true;
    if (kind == TSSHKeyKind::skRSA)
        return bits == QLatin1String("3072") || bits == QLatin1String("4096");
    if (kind == TSSHKeyKind::skECDSA)
        return bits == QLatin1String("256") || bits == QLatin1String("384") || bits == QLatin1String("521");
    return false;
}

void ListRecords(TCliContext &context, TCliFormat format, const QString &folder, QStringList &unreadable)
{
    TCliRows rows(context, format,
                 {{QStringLiteral("fingerprint"), QStringLiteral("FINGERPRINT")},
                  {QStringLiteral("kind"), QStringLiteral("KIND")},
                  {QStringLiteral("strength"), QStringLiteral("STRENGTH")},
                  {QStringLiteral("status"), QStringLiteral("STATUS")},
                  {QStringLiteral("name"), QStringLiteral("NAME")},
                  {QStringLiteral("comment"), QStringLiteral("COMMENT")},
                  {QStringLiteral("location"), QStringLiteral("LOCATION"), true}});
    // Each key becomes its row as it is read; no list of them all is kept.
    DiscoverKeys(
        folder,
        [&rows](std::unique_ptr<TSSHKeyInfo> key) {
            rows.AddTexts({key->Fingerprint(), key->KindText(), key->Strength(), key->Status(), key->Name(),
                           key->Comment(), key->Location()});
        },
        &unreadable);
}

} // namespace

int KeysListCommand(TCliContext &context)
{
    const TCliFormat format = TakeOutputFormat(context);
    if (context.Arguments.size() > 1 || HoldsUnknownOption(context.Arguments))
        return UsageError(context, QStringLiteral("list [--json] [FOLDER]"));
    const QString folder = context.Arguments.isEmpty() ? GetSshDirectory() : context.Arguments.first();
    QStringList unreadable;
    if (format == TCliFormat::cfTabs) {
        // Into a pipe, where listings of thousands of keys go: each line made
        // from the key file's own bytes, no record of the key on the way. The
        // columns are those below that are not for JSON alone.
        TCliTabLines lines(context);
        ListKeyFolder(
            folder,
            [&lines](TListedKey &key) {
                if (const TPlainKeyLine *line = key.Line) {
                    // The program's own texts, printable ASCII all: only the name and comment are the file's.
                    lines.PlainField(QLatin1StringView(line->Fingerprint, kFingerprintLength));
                    lines.Field(KindText(line->Kind));
                    if (line->RsaBits > 0) {
                        char size[24];
                        const int length = std::snprintf(size, sizeof size, "%d-bit", line->RsaBits);
                        lines.PlainField(QLatin1StringView(size, length));
                    } else {
                        lines.PlainField(line->Strength);
                    }
                    lines.Field(*key.Status);
                    lines.Field(key.Name());
                    lines.Field(QLatin1StringView(line->Comment.data(), line->Comment.size()));
                } else {
                    const TSSHKeyInfo &record = *key.Record;
                    for (const QString &text : {record.Fingerprint(), record.KindText(), record.Strength(),
                                                record.Status(), record.Name(), record.Comment()})
                        lines.Field(text);
                }
                lines.EndLine();
            },
            &unreadable);
    } else {
        ListRecords(context, format, folder, unreadable);
    }
    if (!unreadable.isEmpty())
        context.Err << TerminalText(UnreadableNamesText(unreadable));
    return 0;
}

int GenerateCommand(TCliContext &context)
{
    QStringList &arguments = context.Arguments;
    QString type = QStringLiteral("ed25519");
    QString bits;
    TKeyGenerationRequest request;
    TSSHKeyKind kind = TSSHKeyKind::skEd25519;
    const bool parsed = TakeOption(arguments, QStringLiteral("--type"), type) &&
                        TakeOption(arguments, QStringLiteral("--bits"), bits) &&
                        TakeOption(arguments, QStringLiteral("--comment"), request.Comment) &&
                        TakeOption(arguments, QStringLiteral("--name"), request.Name);
    if (!parsed || arguments.size() != 1 || !KindForType(type, kind) || !BitsFit(kind, bits)) {
        context.Err << "usage: vantrel-cli generate [--type TYPE] [--bits BITS] [--comment TEXT] [--name NAME] "
                       "PRIVATE_KEY_FILE\n";
        return 2;
    }
    request.Kind = kind;
    // Generation reads the size from the digits of the strength, as it does for the wizard's texts.
    request.Strength = bits;
    request.Name = request.Name.trimmed();
    request.OutputFile = QFileInfo(arguments.first()).absoluteFilePath();
    QString message;
    QString warning;
    if (!GenerateNamedKeyPair(request, message, warning, CliConsoleRunner()))
        return Fail(context, message);
    if (!warning.isEmpty())
        context.Err << warning << '\n';
    return 0;
}

int DeleteCommand(TCliContext &context)
{
    const bool yes = TakeFlag(context.Arguments, QStringLiteral("--yes"));
    if (context.Arguments.size() != 1) {
        context.Err << "usage: vantrel-cli delete [--yes] PUBLIC_KEY_FILE\n";
        return 2;
    }
    std::unique_ptr<TSSHKeyInfo> key;
    QString message;
    if (!LoadPublicKeyFile(context.Arguments.first(), key, message))
        return Fail(context, message);
    TKeyDeletionPlan plan;
    if (!PlanKeyDeletion(*key, plan, message))
        return Fail(context, PlainLines(message));
    if (!yes && !AskYes(context, PlainLines(KeyDeletionQuestion(plan))))
        return Fail(context, QStringLiteral("Nothing was changed."));
    // The keys "vantrel-cli list" shows: a certificate or copy among them keeps the shared name.
    TSSHKeyList listed;
    DiscoverKeys(GetSshDirectory(), listed);
    if (DeleteKeyFiles(plan, listed, message) != TKeyDeletionResult::kdrDeleted)
        return Fail(context, PlainLines(message));
    context.Out << Text(TPlatformText::DeleteDone) << '\n';
    return 0;
}
