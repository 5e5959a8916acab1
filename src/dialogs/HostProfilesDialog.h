#pragma once

#include "servers/HostProfiles.h"

#include <QDialog>

class Prompts;
class QListWidget;
class QPlainTextEdit;

// The saved host profiles with their details, and New, Edit, Delete, Test and
// Import from SSH config.
// Every change is written to hosts.ini at once; when that write fails, the
// list goes back to what it was before the command, so the list box, the
// details and the file always agree.
class THostProfilesDialog : public QDialog
{
    Q_OBJECT

public:
    // The prompts must outlive the dialog.
    THostProfilesDialog(QWidget *AOwner, Prompts &prompts);

    const THostProfileList &Profiles() const { return FProfiles; }
    // Null when no profile is selected.
    THostProfile *SelectedProfile() const;

public slots:
    void NewClick();
    void EditClick();
    void DeleteClick();
    void TestClick();
    void ImportClick();
    void ShowDetails();

protected:
    // Close is not a cancel button: Esc does not close the dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void RefreshList(int AIndex);
    // Writes the store; false after showing the store's message.
    bool SaveOrReport();

    Prompts &FPrompts;
    THostProfileList FProfiles;
    QListWidget *FList = nullptr;
    QPlainTextEdit *FDetails = nullptr;
};
