/*
 * Shows the saved host profiles beside the details of the selected one, and lets the user add,
 * edit, delete, test and import them. FProfiles is the copy on screen, and row n of FList stands
 * for its element n, so the two are always refilled together through RefreshList. New, Edit and
 * Delete do not touch that copy: they hand a function to ChangeOrReport, which has it applied to
 * the stored list, loads the store again and selects a row. Import writes through
 * ImportSshConfigHosts and then reloads in the same way.
 */
#include "HostProfilesDialog.h"

#include "ConnectionTestDialog.h"
#include "HostProfileEditor.h"
#include "SshConfigImportDialog.h"
#include "servers/SshConfigImport.h"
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

THostProfilesDialog::THostProfilesDialog(QWidget *AOwner, TPrompts &prompts)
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
    // The background is a fixed theme colour, so the text colour is fitted to it and not simply
    // taken from the system palette.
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
    // Makes one button of the bar and connects it to a slot of this dialog. The empty rectangle is
    // enough because the row layout places the button, in the order of the calls.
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
    // The caption is measured, as its width depends on the font: 160 pixels of text give a button
    // of 188, while 130 would give 158 and are raised to 170.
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
    // The signal carries the item, which EditClick does not take; it works on the current row, as
    // it does for the Edit button.
    connect(FList, &QListWidget::itemDoubleClicked, this, &THostProfilesDialog::EditClick);

    // Comes after the widgets and connections, because RefreshList fills both the list and the
    // details.
    LoadHostProfiles(FProfiles);
    RefreshList(0);
}

THostProfile *THostProfilesDialog::SelectedProfile() const
{
    // No selection gives row -1 and so null. The pointer belongs to FProfiles and must not be used
    // after the profiles are loaded again; the slots that change the store copy the values first.
    const int index = FList->currentRow();
    return index >= 0 && index < int(FProfiles.size()) ? FProfiles[std::size_t(index)].get() : nullptr;
}

void THostProfilesDialog::RefreshList(int AIndex)
{
    {
        // Clearing and filling would report row changes while the list is incomplete, and
        // ShowDetails would run for each. With the signals blocked it runs once, below, and has to
        // be called by hand.
        const QSignalBlocker blocker(FList);
        FList->clear();
        for (const auto &profile : FProfiles)
            FList->addItem(profile->Name);
        // An index outside the list selects the first row instead, and an empty list gets no
        // selection.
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
    // RefreshList leaves no selection only when the list is empty, hence the text about having no
    // profiles.
    if (!profile) {
        FDetails->setPlainText(QStringLiteral("No host profiles have been saved.\n\n"
                                              "Choose New to add a server. Profiles contain connection details only; "
                                              "passwords and passphrases are never stored."));
        return;
    }
    // The values stand in one column at a tab stop past the widest caption:
    // spaces cannot line them up in a proportional font.
    const QStringList captions {QStringLiteral("Host:"), QStringLiteral("Port:"), QStringLiteral("User:"),
                                QStringLiteral("Identity:")};
    qreal widest = 0;
    for (const QString &caption : captions)
        widest = qMax<qreal>(widest, FDetails->fontMetrics().horizontalAdvance(caption));
    // The tab stop lies two spaces past the widest caption: with a caption of 60 pixels and spaces
    // of 4 each, every value starts at 68.
    FDetails->setTabStopDistance(widest + FDetails->fontMetrics().horizontalAdvance(QStringLiteral("  ")));
    FDetails->setPlainText(
        profile->Name + QStringLiteral("\n\n") + QStringLiteral("Host:\t") + profile->HostName +
        QStringLiteral("\nPort:\t") + QString::number(profile->Port) + QStringLiteral("\nUser:\t") + profile->UserName +
        QStringLiteral("\nIdentity:\t") +
        (profile->IdentityFile.isEmpty() ? QStringLiteral("(OpenSSH default or agent)") : profile->IdentityFile) +
        QStringLiteral("\n\nThe Test command checks only whether this TCP port is reachable and reads ") +
        QStringLiteral("the server identification banner when available."));
}

bool THostProfilesDialog::ChangeOrReport(const std::function<bool(THostProfileList &, QString &)> &change,
                                         const THostProfile *select)
{
    QString message;
    const bool saved = ChangeHostProfiles(change, message);
    // The file as it is now, with what another program changed meanwhile.
    const int row = FList->currentRow();
    // Loads the store whether or not the change succeeded, so the list does not show a change that
    // was not saved. The row was read before this, as it refers to the list still on screen.
    LoadHostProfiles(FProfiles);
    int index = row;
    if (select) {
        // The loop runs on after a match, so the last of several equal profiles wins. A new
        // profile is appended at the end, so it is selected even when an older one has the same
        // values.
        for (std::size_t i = 0; i < FProfiles.size(); ++i) {
            if (SameHostProfile(*FProfiles[i], *select))
                index = int(i);
        }
    }
    // Keeps the row within the shortened list: deleting the last of three leaves row 2 and size 2,
    // which selects row 1. An empty list gives -1.
    RefreshList(std::min(index, int(FProfiles.size()) - 1));
    // A failure without a message is not reported in a box; the caller still gets false.
    if (!saved && !message.isEmpty())
        FPrompts.Error(this, QStringLiteral("The host profiles could not be saved.\r\n\r\n") + message);
    return saved;
}

void THostProfilesDialog::NewClick()
{
    THostProfile profile;
    {
        // The editor is gone before the store is changed, so an error message appears over this
        // dialog and not over a closed form.
        THostProfileEditor editor(this, FPrompts);
        if (!editor.Execute(profile))
            return;
    }
    // The function works on the list it is given, not on FProfiles. The stored list takes its own
    // copy of the profile, since the local one ends with this method.
    ChangeOrReport(
        [&profile](THostProfileList &profiles, QString &) {
            profiles.push_back(std::make_unique<THostProfile>());
            profiles.back()->Assign(&profile);
            return true;
        },
        &profile);
}

namespace {

// The stored profile that the one shown stands for: the same values, at the row
// shown when that one still has them. -1 when another program changed or deleted it.
int StoredIndexOf(const THostProfileList &profiles, const THostProfile &shown, int row)
{
    // The row on screen is tried first, so that of two profiles with equal values the one the user
    // picked is changed. Only if it no longer fits is the whole list searched, for instance when
    // an earlier profile was deleted elsewhere and the rest moved up.
    if (row >= 0 && row < int(profiles.size()) && SameHostProfile(*profiles[std::size_t(row)], shown))
        return row;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (SameHostProfile(*profiles[i], shown))
            return int(i);
    }
    return -1;
}

const QString kChangedMeanwhile =
    QStringLiteral("Another program changed or deleted this profile while it was shown here. The list now shows "
                   "the saved profiles; nothing was changed.");

} // namespace

void THostProfilesDialog::EditClick()
{
    const THostProfile *selected = SelectedProfile();
    if (!selected) {
        FPrompts.Information(this, kSelectFirst);
        return;
    }
    // Two copies are needed: one keeps the values as shown, to find the profile in the stored list
    // again, and the other takes the edits. Neither depends on FProfiles, which ChangeOrReport
    // fills anew.
    THostProfile before;
    before.Assign(selected);
    THostProfile after;
    after.Assign(selected);
    {
        THostProfileEditor editor(this, FPrompts);
        if (!editor.Execute(after))
            return;
    }
    const int row = FList->currentRow();
    ChangeOrReport(
        [&](THostProfileList &profiles, QString &message) {
            const int index = StoredIndexOf(profiles, before, row);
            // Refuses instead of guessing: without a match, the edit could overwrite a profile
            // that the user never saw.
            if (index < 0) {
                message = kChangedMeanwhile;
                return false;
            }
            profiles[std::size_t(index)]->Assign(&after);
            return true;
        },
        &after);
}

void THostProfilesDialog::DeleteClick()
{
    const THostProfile *selected = SelectedProfile();
    if (!selected) {
        FPrompts.Information(this, kSelectFirst);
        return;
    }
    if (!FPrompts.Confirm(this,
                          QStringLiteral("Delete the selected host profile?\r\n\r\n"
                                         "No SSH keys or remote files will be changed."),
                          TDefaultAnswer::No))
        return;
    // Copied because the profile has to be recognised in the stored list by its values, not by its
    // address in FProfiles.
    THostProfile doomed;
    doomed.Assign(selected);
    const int row = FList->currentRow();
    // With no profile to select, the row number stays: after deleting row 1 of four, the profile
    // that moved up to row 1 is selected.
    ChangeOrReport(
        [&](THostProfileList &profiles, QString &) {
            // Gone already (deleted by another program): nothing is left to do.
            const int index = StoredIndexOf(profiles, doomed, row);
            if (index >= 0)
                profiles.erase(profiles.begin() + index);
            return true;
        },
        nullptr);
}

void THostProfilesDialog::TestClick()
{
    const THostProfile *profile = SelectedProfile();
    if (!profile) {
        FPrompts.Information(this, kSelectFirst);
        return;
    }
    ShowConnectionTestDialog(this, profile, QString(), QString(), QString(), FPrompts);
}

void THostProfilesDialog::ImportClick()
{
    const QString configPath = UserSshConfigPath();
    // The configuration is read once, and the import dialog gets this same result, so the checks
    // here and the choice offered there rest on the same reading.
    const TSshConfigRead read = ReadSshConfig(configPath);
    // A reading problem is reported before the test for aliases, so that a file that could not be
    // read is not described as one without Host entries.
    if (!read.Problem.isEmpty()) {
        FPrompts.Information(this, read.Problem);
        return;
    }
    if (read.Aliases.isEmpty()) {
        FPrompts.Information(this, QStringLiteral("The ssh configuration at %1 has no Host entry without wildcards.")
                                       .arg(MessageLine(configPath, 200)));
        return;
    }
    // Before ssh runs anything of theirs, the user hears of it and may stop.
    if (read.RunsMatchExec &&
        !FPrompts.Confirm(this, MatchExecNote() + QStringLiteral("\r\n\r\nContinue with the import?")))
        return;
    TSshConfigHostList picked;
    {
        TSshConfigImportDialog dialog(this, read, configPath);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // Taken out by value before the dialog is destroyed at the end of the block.
        picked = dialog.PickedHosts();
    }
    int added = 0;
    QString message;
    if (!ImportSshConfigHosts(picked, added, message)) {
        FPrompts.Error(this, QStringLiteral("The host profiles could not be saved.\r\n\r\n") + message);
        return;
    }
    // Nothing new was stored, so the list and its selection stay as they are. Past this point at
    // least one host was picked, which picked.front() below relies on.
    if (added == 0)
        return;
    // The store as it is now, the first new profile selected.
    LoadHostProfiles(FProfiles);
    // If the first picked host is not found among the stored profiles, the selection falls back to
    // the current row. It is read before RefreshList clears the list.
    int first = FList->currentRow();
    for (std::size_t i = 0; i < FProfiles.size(); ++i) {
        if (SameHostProfile(*FProfiles[i], picked.front().Profile)) {
            first = int(i);
            break;
        }
    }
    RefreshList(first);
}

void THostProfilesDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would treat Esc as a rejection and close the window, so the plain key is not passed
    // on to it. All other keys keep their usual effect.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
