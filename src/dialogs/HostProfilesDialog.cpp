#include "HostProfilesDialog.h"

#include "ConnectionTestDialog.h"
#include "HostProfileEditor.h"
#include "SshConfigImportDialog.h"
#include "servers/SshConfigImport.h"
#include "widgets/BusyState.h"
#include "widgets/FormParts.h"
#include "widgets/GradientPanel.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

const QString kSelectFirst = QStringLiteral("Select a host profile first.");

} // namespace

THostProfilesDialog::THostProfilesDialog(QWidget *AOwner, Prompts &prompts)
    : QDialog(AOwner)
    , FPrompts(prompts)
{
    setWindowTitle(QStringLiteral("SSH Host Profiles"));
    resize(720, 430);
    setMinimumSize(620, 380);
    ApplyUIFont(this, 9);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(MakeHeaderBand(this, QStringLiteral("SSH Hosts"), 56, 15));

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    auto *listPanel = new QFrame(this);
    listPanel->setObjectName(QStringLiteral("ListPanel"));
    listPanel->setFixedWidth(250);
    auto *listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(12, 12, 6, 12);
    FList = new QListWidget(listPanel);
    FList->setObjectName(QStringLiteral("FList"));
    FList->setTextElideMode(Qt::ElideRight);
    listLayout->addWidget(FList);
    middle->addWidget(listPanel);

    auto *detailsArea = new QVBoxLayout;
    detailsArea->setContentsMargins(12, 12, 12, 12);
    FDetails = new QPlainTextEdit(this);
    FDetails->setObjectName(QStringLiteral("FDetails"));
    FDetails->setReadOnly(true);
    FDetails->setFrameShape(QFrame::NoFrame);
    FDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = FDetails->palette();
    palette.setColor(QPalette::Base, Theme::NavFill);
    palette.setColor(QPalette::Text, TextOnFixedBackground(palette.color(QPalette::Text), Theme::NavFill));
    FDetails->setPalette(palette);
    ApplyUIFont(FDetails, 10);
    detailsArea->addWidget(FDetails);
    middle->addLayout(detailsArea, 1);
    column->addLayout(middle, 1);

    auto *bar = MakeButtonBar(this, 58);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 14, 16, 14);
    row->setSpacing(8);
    const auto addButton = [&](const QString &caption, const QString &name, int width,
                               void (THostProfilesDialog::*slot)()) {
        auto *button = MakeButton(bar, caption, QRect(), name);
        button->setFixedSize(width, 30);
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("New..."), QStringLiteral("NewButton"), 84, &THostProfilesDialog::NewClick);
    addButton(QStringLiteral("Edit..."), QStringLiteral("EditButton"), 84, &THostProfilesDialog::EditClick);
    addButton(QStringLiteral("Delete"), QStringLiteral("DeleteButton"), 84, &THostProfilesDialog::DeleteClick);
    row->addSpacing(8);
    addButton(QStringLiteral("Test..."), QStringLiteral("TestButton"), 84, &THostProfilesDialog::TestClick);
    const QString importCaption = QStringLiteral("Import from SSH config...");
    addButton(importCaption, QStringLiteral("ImportButton"),
              qMax(170, fontMetrics().horizontalAdvance(importCaption) + 28), &THostProfilesDialog::ImportClick);
    row->addStretch(1);
    auto *close = MakeButton(bar, QStringLiteral("Close"), QRect(), QStringLiteral("CloseButton"));
    close->setFixedSize(90, 30);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    column->addWidget(bar);
    // Narrower than the row of buttons, the window would squeeze them over each other.
    setMinimumWidth(qMax(620, row->sizeHint().width()));

    // The row follows every change of selection, by mouse or by keyboard.
    connect(FList, &QListWidget::currentRowChanged, this, &THostProfilesDialog::ShowDetails);
    connect(FList, &QListWidget::itemDoubleClicked, this, &THostProfilesDialog::EditClick);

    LoadHostProfiles(FProfiles);
    RefreshList(0);
}

THostProfile *THostProfilesDialog::SelectedProfile() const
{
    const int index = FList->currentRow();
    return index >= 0 && index < int(FProfiles.size()) ? FProfiles[std::size_t(index)].get() : nullptr;
}

void THostProfilesDialog::RefreshList(int AIndex)
{
    {
        const QSignalBlocker blocker(FList);
        FList->clear();
        for (const auto &profile : FProfiles)
            FList->addItem(profile->Name);
        if (AIndex >= 0 && AIndex < FList->count())
            FList->setCurrentRow(AIndex);
        else
            FList->setCurrentRow(FList->count() > 0 ? 0 : -1);
    }
    ShowDetails();
}

void THostProfilesDialog::ShowDetails()
{
    const THostProfile *profile = SelectedProfile();
    if (!profile) {
        FDetails->setPlainText(QStringLiteral("No host profiles have been saved.\n\n"
                                              "Choose New to add a server. Profiles contain connection details only; "
                                              "passwords and passphrases are never stored."));
        return;
    }
    FDetails->setPlainText(
        profile->Name + QStringLiteral("\n\n") + QStringLiteral("Host:       ") + profile->HostName +
        QStringLiteral("\nPort:       ") + QString::number(profile->Port) + QStringLiteral("\nUser:       ") +
        profile->UserName + QStringLiteral("\nIdentity:   ") +
        (profile->IdentityFile.isEmpty() ? QStringLiteral("(OpenSSH default or agent)") : profile->IdentityFile) +
        QStringLiteral("\n\nThe Test command checks only whether this TCP port is reachable and reads ") +
        QStringLiteral("the server identification banner when available."));
}

bool THostProfilesDialog::SaveOrReport()
{
    QString message;
    if (SaveHostProfiles(FProfiles, message))
        return true;
    FPrompts.error(this, QStringLiteral("The host profiles could not be saved.\r\n\r\n") + message);
    return false;
}

void THostProfilesDialog::NewClick()
{
    auto profile = std::make_unique<THostProfile>();
    {
        THostProfileEditor editor(this, FPrompts);
        if (!editor.Execute(*profile))
            return;
    }
    FProfiles.push_back(std::move(profile));
    if (!SaveOrReport()) {
        FProfiles.pop_back();
        return;
    }
    RefreshList(int(FProfiles.size()) - 1);
}

void THostProfilesDialog::EditClick()
{
    THostProfile *profile = SelectedProfile();
    if (!profile) {
        FPrompts.information(this, kSelectFirst);
        return;
    }
    THostProfile before;
    before.Assign(profile);
    {
        THostProfileEditor editor(this, FPrompts);
        if (!editor.Execute(*profile))
            return;
    }
    if (!SaveOrReport()) {
        profile->Assign(&before);
        return;
    }
    RefreshList(FList->currentRow());
}

void THostProfilesDialog::DeleteClick()
{
    if (!SelectedProfile()) {
        FPrompts.information(this, kSelectFirst);
        return;
    }
    if (!FPrompts.confirm(this, QStringLiteral("Delete the selected host profile?\r\n\r\n"
                                               "No SSH keys or remote files will be changed.")))
        return;
    const int index = FList->currentRow();
    auto removed = std::move(FProfiles[std::size_t(index)]);
    FProfiles.erase(FProfiles.begin() + index);
    if (!SaveOrReport()) {
        FProfiles.insert(FProfiles.begin() + index, std::move(removed));
        return;
    }
    RefreshList(index < int(FProfiles.size()) ? index : index - 1);
}

void THostProfilesDialog::TestClick()
{
    const THostProfile *profile = SelectedProfile();
    if (!profile) {
        FPrompts.information(this, kSelectFirst);
        return;
    }
    ShowConnectionTestDialog(this, profile, QString(), QString(), QString(), FPrompts);
}

void THostProfilesDialog::ImportClick()
{
    const QString configPath = UserSshConfigPath();
    TSshConfigHostList hosts;
    QString message;
    bool listed = false;
    {
        // ssh -G runs once for every alias.
        const BusyState busy({this});
        listed = ListSshConfigHosts(hosts, message, configPath);
    }
    if (!listed) {
        FPrompts.information(this, message);
        return;
    }
    if (hosts.empty()) {
        FPrompts.information(this, QStringLiteral("The ssh configuration at %1 has no Host entry without wildcards.")
                                       .arg(MessageLine(configPath, 200)));
        return;
    }
    TSshConfigHostList picked;
    {
        TSshConfigImportDialog dialog(this, hosts, configPath);
        if (dialog.exec() != QDialog::Accepted)
            return;
        picked = dialog.PickedHosts();
    }
    int added = 0;
    if (!ImportSshConfigHosts(picked, added, message)) {
        FPrompts.error(this, QStringLiteral("The host profiles could not be saved.\r\n\r\n") + message);
        return;
    }
    if (added == 0)
        return;
    // The store has the profiles shown plus the new ones at its end: show it as it is now.
    const int firstAdded = int(FProfiles.size());
    LoadHostProfiles(FProfiles);
    RefreshList(firstAdded);
}

void THostProfilesDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
