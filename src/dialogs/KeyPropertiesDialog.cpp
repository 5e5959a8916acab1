#include "KeyPropertiesDialog.h"

#include "ConnectionTestDialog.h"
#include "widgets/FormParts.h"
#include "widgets/Resources.h"
#include "widgets/Theme.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

TKeyPropertiesDialog::TKeyPropertiesDialog(const TSSHKeyInfo &AKey, Prompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , FKey(AKey)
    , FPrompts(prompts)
{
    EnsureResources();
    setWindowTitle(FKey.Name() + QStringLiteral(" - Key Properties"));
    setFixedSize(650, 430);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Key Properties"), 56, 15);

    auto *bar = MakeButtonBar(this, 54);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(548, 12, 86, 28), QStringLiteral("CloseButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *copyKey = MakeButton(bar, QStringLiteral("Copy Public Key"), QRect(18, 12, 128, 28),
                               QStringLiteral("CopyPublicKeyButton"));
    connect(copyKey, &QPushButton::clicked, this, &TKeyPropertiesDialog::CopyPublicKeyClick);
    auto *copyFingerprint = MakeButton(bar, QStringLiteral("Copy Fingerprint"), QRect(154, 12, 128, 28),
                                       QStringLiteral("CopyFingerprintButton"));
    connect(copyFingerprint, &QPushButton::clicked, this, &TKeyPropertiesDialog::CopyFingerprintClick);
    auto *test = MakeButton(bar, QStringLiteral("Test Authentication..."), QRect(290, 12, 156, 28),
                            QStringLiteral("TestAuthenticationButton"));
    connect(test, &QPushButton::clicked, this, &TKeyPropertiesDialog::TestAuthenticationClick);

    auto *content = new QFrame(this);
    content->setObjectName(QStringLiteral("Content"));
    content->setGeometry(0, 56, 650, 430 - 56 - 54);
    SetBackground(content, Qt::white);

    auto *picture = MakeLabel(content, QString(), QRect(26, 22, 96, 166), QStringLiteral("Picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(QPixmap(QStringLiteral(":/KEY_PROPERTIES")));

    auto *name = MakeLabel(content, FKey.Name(), QRect(150, 24, 450, 28), QStringLiteral("NameLabel"));
    StyleLabel(name, 13, true);
    auto *kind = MakeLabel(content, FKey.KindText() + QStringLiteral("  ") + FKey.Strength(), QRect(150, 52, 450, 20),
                           QStringLiteral("KindLabel"));
    StyleLabel(kind, 0, false, Theme::SubtleText);
    AddPropertyRow(content, QStringLiteral("Fingerprint"), FKey.Fingerprint(), 88);
    AddPropertyRow(content, QStringLiteral("Comment"), FKey.Comment(), 116);
    AddPropertyRow(content, QStringLiteral("Location"), FKey.Location(), 144);
    AddPropertyRow(content, QStringLiteral("Status"), FKey.Status(), 172);

    MakeFieldLabel(content, QStringLiteral("Public-key preview"), QRect(24, 214, 580, 20));
    auto *preview = new QPlainTextEdit(FKey.PublicKey(), content);
    preview->setObjectName(QStringLiteral("PublicKeyMemo"));
    preview->setGeometry(24, 238, 600, 76);
    preview->setReadOnly(true);
    preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    ApplyFixedFont(preview, 9);
    auto *note =
        MakeLabel(content, QStringLiteral("Public-key data only - no private-key material is displayed or accessed."),
                  QRect(24, 326, 600, 20));
    StyleLabel(note, 0, false, Theme::SubtleText);
}

void TKeyPropertiesDialog::AddPropertyRow(QWidget *parent, const QString &caption, const QString &value, int top)
{
    MakeFieldLabel(parent, caption, QRect(150, top, 100, 20));
    MakeValueLabel(parent, value, QRect(260, top, 360, 20), caption + QStringLiteral("Value"));
}

void TKeyPropertiesDialog::CopyPublicKeyClick()
{
    QGuiApplication::clipboard()->setText(FKey.PublicKey());
}

void TKeyPropertiesDialog::CopyFingerprintClick()
{
    QGuiApplication::clipboard()->setText(FKey.Fingerprint());
}

void TKeyPropertiesDialog::TestAuthenticationClick()
{
    ShowConnectionTestDialog(this, nullptr, FKey.Location(), FKey.Name(), FKey.Fingerprint(), FPrompts);
}

void TKeyPropertiesDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
