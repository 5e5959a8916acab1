/*
 * Holds the pieces the server dialogs share: captions, profile fields, the box of sign-in methods
 * and a check for changed host keys. The functions keep no state of their own; what has to be
 * remembered is stored in the widgets passed in. FillSignInBox attaches a private-key path and a
 * fingerprint to its items, and SignInIdentity and SelectRecordedSignIn read them back, so these
 * three must agree on the item roles and on the agent being first.
 */
#include "ServerDialogParts.h"

#include "HostKeyDialog.h"
#include "keys/KeyDiscovery.h"
#include "keys/KeyInfo.h"
#include "platform/PlatformTexts.h"
#include "servers/HostKeyScan.h"
#include "servers/KeyLocationTexts.h"
#include "servers/KeyLocations.h"
#include "servers/SshOptions.h"
#include "servers/TrustStore.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>

namespace {

// Two roles keep the path used for signing in apart from the fingerprint used for finding an entry
// again. The agent's entry sets neither.
constexpr int kIdentityRole = Qt::UserRole;
constexpr int kFingerprintRole = Qt::UserRole + 1;

class TElideMiddleDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call comes first because it fills the option from the index; the elide mode is then
    // changed on the result. Cutting in the middle keeps both the start and the end of a long text
    // visible.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

QLabel *AddFieldLabel(QWidget *parent, const QString &caption, int left, int top)
{
    return MakeLabel(parent, caption, QRect(left, top, 150, 20));
}

void AddKeyLines(QWidget *parent, const TSSHKeyInfo &key, int nameTop, int fingerprintTop, int width)
{
    QLabel *name = MakeLabel(parent,
                             MessageLine(key.Name(), 200) + QStringLiteral("  -  ") + key.KindText() +
                                 QLatin1Char(' ') + key.Strength(),
                             QRect(22, nameTop, width, 22), QStringLiteral("KeyNameLabel"));
    StyleLabel(name, 0, true);
    QLabel *fingerprint = MakeLabel(parent, QStringLiteral("Fingerprint:  ") + key.Fingerprint(),
                                    QRect(22, fingerprintTop, width, 22), QStringLiteral("KeyFingerprintLabel"));
    StyleLabel(fingerprint, 0, false, Theme::SubtleText);
}

void FillProfileBox(QComboBox *box, const THostProfileList &profiles)
{
    box->clear();
    for (const auto &profile : profiles)
        box->addItem(profile->Name);
    // This entry is no profile: its index 0 lies outside an empty profile list, so
    // ShowProfileFields clears the fields for it.
    if (box->count() == 0)
        box->addItem(QStringLiteral("(No saved host profiles)"));
}

// The index is the position in the profile list, which matches a box filled by FillProfileBox from
// the same list. An index of -1 clears all three fields.
void ShowProfileFields(const THostProfileList &profiles, int index, QLineEdit *host, QLineEdit *port, QLineEdit *user)
{
    if (index >= 0 && index < int(profiles.size())) {
        const THostProfile &profile = *profiles[std::size_t(index)];
        host->setText(profile.HostName);
        port->setText(QString::number(profile.Port));
        user->setText(profile.UserName);
    } else {
        host->clear();
        port->clear();
        user->clear();
    }
}

// The port is written even on failure, so use it only when the result is true: " 22 " gives 22 and
// true, "70000" gives 70000 and false, "abc" gives 0 and false.
bool PortFromText(const QString &text, int &port)
{
    bool ok = false;
    port = text.trimmed().toInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

void ShowTrustStatus(QLabel *label, bool good, const QString &text)
{
    StyleLabel(label, 0, true, good ? QColor(0, 128, 0) : QColor(255, 0, 0));
    label->setText(text);
}

QString ServerAccountText(const QString &user, const QString &host, int port)
{
    return AccountText(MessageLine(user.trimmed(), 60), MessageLine(host.trimmed(), 80), port);
}

void ShowInMemo(QPlainTextEdit *memo, const QString &text)
{
    memo->setPlainText(WithQtLineBreaks(text));
}

void ElideInTheMiddle(QAbstractItemView *view, int column)
{
    // The view does not take ownership of a delegate set this way; making the view its parent is
    // what gets it deleted.
    view->setItemDelegateForColumn(column, new TElideMiddleDelegate(view));
}

// The agent goes in first, so index 0 is a valid choice even when no key has a private file.
// SelectRecordedSignIn falls back on that position.
void FillSignInBox(QComboBox *box, const TSSHKeyList &keys)
{
    box->clear();
    box->addItem(Text(TPlatformText::AgentSignInMethod));
    for (const auto &key : keys) {
        const QString privateKey = ExistingPrivateKeyFile(*key);
        if (privateKey.isEmpty())
            continue;
        box->addItem(QStringLiteral("%1  (%2)").arg(MessageLine(key->Name()), key->Fingerprint()));
        box->setItemData(box->count() - 1, privateKey, kIdentityRole);
        box->setItemData(box->count() - 1, key->Fingerprint(), kFingerprintRole);
    }
    box->setCurrentIndex(0);
}

// An empty result means the agent, whose item has no path, or a box with nothing selected.
QString SignInIdentity(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData(kIdentityRole).toString();
}

void SelectRecordedSignIn(QComboBox *box, const QString &AHostName, int APort, const QString &AUserName,
                          const QString &AKeyInUse)
{
    const TRecordedSignIn last = LastSignInOnAccount(AHostName, APort, AUserName, AKeyInUse);
    int index = 0;
    // findData gives -1 when the recorded key is not in the box, for example because its private
    // file is gone; qMax turns that into 0, the agent.
    if (!last.Fingerprint.isEmpty())
        index = qMax(0, box->findData(last.Fingerprint, kFingerprintRole));
    box->setCurrentIndex(index);
}

// False means that a changed or revoked host key was found and shown. True means no more than that
// none was found: it is also returned for a host that was not trusted beforehand and when the scan
// fails.
bool HostKeysStillTrusted(QWidget *parent, const QString &AHostName, int APort, const QString &AUserName,
                          TPrompts &prompts)
{
    if (!IsHostTrusted(AHostName, APort))
        return true;
    THostTrustState state = THostTrustState::htsTrusted;
    {
        // The busy state ends with this block, before the host key dialog opens, and also on the
        // early return inside it.
        const TBusyState busy({parent});
        QStringList records;
        QString message;
        if (!ScanHostKeys(AHostName, APort, records, message))
            return true;
        state = JudgeHostTrust(AHostName, APort, records + ScanHostCertificates(AHostName, APort)).State;
    }
    if (state != THostTrustState::htsChanged && state != THostTrustState::htsRevoked)
        return true;
    ShowHostKeyDialog(parent, AHostName, APort, AUserName, prompts);
    // The outcome of the dialog is not looked at, so the caller gets false whatever the user
    // decided there.
    return false;
}
