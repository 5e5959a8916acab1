#pragma once

#include "servers/HostProfiles.h"

#include <QDialog>

#include <functional>

class TPrompts;
class QListWidget;
class QPlainTextEdit;

// The saved host profiles with their details, and New, Edit, Delete, Test and
// Import from SSH config.
// Every change is written to hosts.ini at once, as a change of the file as it
// is then (so a profile that vantrel-cli or another window saved meanwhile is
// kept), and the list then shows the file; when the write fails, the file is
// as it was and the list shows that.
class THostProfilesDialog : public QDialog
{
    Q_OBJECT

public:
    // The prompts must outlive the dialog.
    THostProfilesDialog(QWidget *AOwner, TPrompts &prompts);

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
    // Applies the change to the store, then shows the store, selecting the
    // profile with select's values; false after showing the reason.
    bool ChangeOrReport(const std::function<bool(THostProfileList &, QString &)> &change, const THostProfile *select);

    TPrompts &FPrompts;
    THostProfileList FProfiles;
    QListWidget *FList = nullptr;
    QPlainTextEdit *FDetails = nullptr;
};
