/*
 * Edits the name, address, port, user and identity file of one host profile in a modal form.
 * Execute fills the fields and runs the dialog; SaveClick accepts it only when
 * CheckHostProfileInput passes, and only then does Execute copy the fields back. The port travels
 * through FPort, which the check fills from the text, so Execute needs no conversion of its own.
 */
#include "HostProfileEditor.h"

#include "servers/HostProfiles.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

THostProfileEditor::THostProfileEditor(QWidget *AOwner, TPrompts &prompts)
    : QDialog(AOwner)
    , FPrompts(prompts)
{
    setWindowTitle(QStringLiteral("Host Profile"));
    setFixedSize(540, 370);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Host Profile"), 56, 15);
    auto *note = MakeLabel(this, QStringLiteral("Connection details only. Passwords and passphrases are never stored."),
                           QRect(24, 72, 480, 22), QStringLiteral("Note"));
    StyleLabel(note, 0, false, Theme::SubtleText);

    AddLabel(this, QStringLiteral("Profile name"), 24, 108);
    FNameEdit = MakeEdit(this, QString(), QRect(148, 104, 360, 25), QStringLiteral("FNameEdit"));
    AddLabel(this, QStringLiteral("Host or IP address"), 24, 148);
    FHostEdit = MakeEdit(this, QString(), QRect(148, 144, 360, 25), QStringLiteral("FHostEdit"));
    AddLabel(this, QStringLiteral("Port"), 24, 188);
    FPortEdit = MakeEdit(this, QString(), QRect(148, 184, 80, 25), QStringLiteral("FPortEdit"));
    // Lets only digits be typed, and also an empty field. Whether the port is usable is decided on
    // saving, by CheckHostProfileInput.
    FPortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FPortEdit));
    AddLabel(this, QStringLiteral("User name"), 24, 228);
    FUserEdit = MakeEdit(this, QString(), QRect(148, 224, 360, 25), QStringLiteral("FUserEdit"));
    AddLabel(this, QStringLiteral("Identity file"), 24, 268);
    FIdentityEdit = MakeEdit(this, QString(), QRect(148, 264, 270, 25), QStringLiteral("FIdentityEdit"));
    auto *browse =
        MakeButton(this, QStringLiteral("Browse..."), QRect(426, 263, 82, 28), QStringLiteral("BrowseButton"));
    connect(browse, &QPushButton::clicked, this, &THostProfileEditor::BrowseClick);

    auto *bar = MakeButtonBar(this, 58);
    auto *save = MakeButton(bar, QStringLiteral("Save"), QRect(340, 14, 88, 30), QStringLiteral("SaveButton"));
    // Enter in one of the text fields works like a click on Save.
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, &THostProfileEditor::SaveClick);
    auto *cancel = MakeButton(bar, QStringLiteral("Cancel"), QRect(436, 14, 88, 30), QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool THostProfileEditor::Execute(THostProfile &AProfile)
{
    // All five fields are overwritten, so nothing typed for an earlier profile remains when the
    // editor is used again.
    FNameEdit->setText(AProfile.Name);
    FHostEdit->setText(AProfile.HostName);
    FPortEdit->setText(QString::number(AProfile.Port));
    FUserEdit->setText(AProfile.UserName);
    FIdentityEdit->setText(AProfile.IdentityFile);
    if (exec() != QDialog::Accepted)
        return false;
    AProfile.Name = FNameEdit->text().trimmed();
    AProfile.HostName = FHostEdit->text().trimmed();
    // SaveClick is the only way to an accepted dialog, so FPort holds the checked port here.
    AProfile.Port = FPort;
    AProfile.UserName = FUserEdit->text().trimmed();
    AProfile.IdentityFile = FIdentityEdit->text().trimmed();
    return true;
}

void THostProfileEditor::SaveClick()
{
    QString message;
    THostProfileField field = THostProfileField::hpfName;
    // On failure the message is shown first and the focus then goes to the field at fault. The
    // dialog stays open with the typed text intact.
    if (!CheckHostProfileInput(FNameEdit->text(), FHostEdit->text(), FPortEdit->text(), FPort, message, field)) {
        FPrompts.Information(this, message);
        switch (field) {
        case THostProfileField::hpfName:
            FNameEdit->setFocus();
            break;
        case THostProfileField::hpfHost:
            FHostEdit->setFocus();
            break;
        case THostProfileField::hpfPort:
            FPortEdit->setFocus();
            break;
        }
        return;
    }
    accept();
}

void THostProfileEditor::BrowseClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Select an OpenSSH private key");
    request.Filter = QStringLiteral("Private key files (*.*)|*.*");
    // The folder part of the current text, as far as it has one.
    const QString current = FIdentityEdit->text();
    qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    // Windows paths may mix both separators, and the later one ends the folder: in "C:\keys/id"
    // they stand at 2 and 7, so 7 is taken.
    slash = qMax(slash, current.lastIndexOf(QLatin1Char('\\')));
#endif
    // The separator is kept: "/home/u/.ssh/id" has its last slash at 12, and the first 13
    // characters give "/home/u/.ssh/". A bare file name has no slash (-1) and sets no initial
    // path.
    if (slash >= 0)
        request.InitialPath = current.left(slash + 1);
    const QString chosen = FPrompts.OpenFileName(this, request);
    // An empty answer means that no file was chosen, and the typed path stays.
    if (!chosen.isEmpty())
        FIdentityEdit->setText(chosen);
}
