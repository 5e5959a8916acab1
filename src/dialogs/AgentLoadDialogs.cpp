#include "AgentLoadDialogs.h"

#include "platform/TextLines.h"
#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel *PlainLabel(QWidget *parent, const QString &text, const QString &objectName)
{
    auto *label = MakeLabel(parent, text, QRect(), objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TConfirmKeyUseDialog::TConfirmKeyUseDialog(const TAgentConfirmRequest &request, const QString &displayName,
                                           QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Vantrel - Confirm Key Use"));
    ApplyUIFont(this, 9);
    auto *column = new QVBoxLayout(this);
    column->addWidget(PlainLabel(this, QStringLiteral("A program asks the agent to sign with this key. Allow it?"),
                                 QStringLiteral("FQuestion")));
    auto *form = new QFormLayout();
    // Every value is outside text (a comment, a host) and stays plain text;
    // its line breaks, other control characters and direction marks show as
    // escapes, so that no line of a comment can pose as a line of the prompt
    // ("Key fingerprint ...") and no text reads reordered.
    const auto shown = [](const QString &text) { return MessageLine(EscapeForDisplay(text), 200); };
    form->addRow(QStringLiteral("Key:"), PlainLabel(this, shown(displayName), QStringLiteral("FKeyName")));
    form->addRow(QStringLiteral("Comment:"), PlainLabel(this, shown(request.Comment), QStringLiteral("FComment")));
    form->addRow(QStringLiteral("Fingerprint:"), PlainLabel(this, request.Fingerprint, QStringLiteral("FFingerprint")));
    if (!request.Extra.isEmpty())
        form->addRow(QStringLiteral("Request:"), PlainLabel(this, shown(request.Extra), QStringLiteral("FExtra")));
    column->addLayout(form);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    FAllow = MakeButton(this, QStringLiteral("&Allow"), QRect(), QStringLiteral("FAllow"));
    FDeny = MakeButton(this, QStringLiteral("&Deny"), QRect(), QStringLiteral("FDeny"));
    FDeny->setDefault(true);
    FDeny->setAutoDefault(true);
    buttons->addWidget(FAllow);
    buttons->addWidget(FDeny);
    column->addLayout(buttons);
    connect(FAllow, &QPushButton::clicked, this, &QDialog::accept);
    connect(FDeny, &QPushButton::clicked, this, &QDialog::reject);
    FDeny->setFocus();
}

TAgentLoadOptionsDialog::TAgentLoadOptionsDialog(const QString &keyName, const TAgentLoadOptions &options,
                                                 QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Load into Agent"));
    ApplyUIFont(this, 9);
    auto *column = new QVBoxLayout(this);
    column->addWidget(PlainLabel(this, QStringLiteral("How should the agent hold ") + MessageLine(keyName) + '?',
                                 QStringLiteral("FKeyName")));
    FConfirm = new QCheckBox(QStringLiteral("Ask me each time the key is used"), this);
    FConfirm->setObjectName(QStringLiteral("FConfirm"));
    FConfirm->setChecked(options.Confirm);
    column->addWidget(FConfirm);

    auto *lifetimeRow = new QHBoxLayout();
    lifetimeRow->addWidget(new QLabel(QStringLiteral("Unload it after:"), this));
    FLifetime = new QComboBox(this);
    FLifetime->setObjectName(QStringLiteral("FLifetime"));
    for (const int seconds : AgentLifetimeChoices())
        FLifetime->addItem(AgentLifetimeText(seconds), seconds);
    int index = FLifetime->findData(options.LifetimeSeconds);
    if (index < 0) {
        // A lifetime set elsewhere (vantrel-cli --lifetime 2h) stays a choice.
        FLifetime->addItem(AgentLifetimeText(options.LifetimeSeconds), options.LifetimeSeconds);
        index = FLifetime->count() - 1;
    }
    FLifetime->setCurrentIndex(index);
    lifetimeRow->addWidget(FLifetime);
    lifetimeRow->addStretch(1);
    column->addLayout(lifetimeRow);

    FUnloadOnLock = new QCheckBox(QStringLiteral("Unload it when the screen locks or the computer sleeps"), this);
    FUnloadOnLock->setObjectName(QStringLiteral("FUnloadOnLock"));
    FUnloadOnLock->setChecked(options.UnloadOnLock);
    column->addWidget(FUnloadOnLock);

    FRestrict = new QCheckBox(QStringLiteral("Only for the servers it is recorded for"), this);
    FRestrict->setObjectName(QStringLiteral("FRestrict"));
    FRestrict->setChecked(options.Restrict);
    column->addWidget(FRestrict);

    auto *note = PlainLabel(this, ConfirmHelperAdvice(), QStringLiteral("FConfirmAdvice"));
    note->setWordWrap(true);
    note->setVisible(options.Confirm);
    connect(FConfirm, &QCheckBox::toggled, this, [this, note](bool shown) {
        note->setVisible(shown);
        // The window grows with the note: a shown window keeps its height, and
        // the wrapped lines would be cut at the buttons.
        adjustSize();
    });
    column->addWidget(note);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *load = MakeButton(this, QStringLiteral("Load"), QRect(), QStringLiteral("FLoad"));
    load->setDefault(true);
    auto *cancel = MakeButton(this, QStringLiteral("Cancel"), QRect(), QStringLiteral("FCancel"));
    buttons->addWidget(load);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(load, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(460);
}

TAgentLoadOptions TAgentLoadOptionsDialog::Options() const
{
    TAgentLoadOptions options;
    options.Confirm = FConfirm->isChecked();
    options.LifetimeSeconds = FLifetime->currentData().toInt();
    options.UnloadOnLock = FUnloadOnLock->isChecked();
    options.Restrict = FRestrict->isChecked();
    return options;
}
