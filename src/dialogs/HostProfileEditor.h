#pragma once

#include <QDialog>

class TPrompts;
class QLineEdit;
class THostProfile;

// Edits one saved connection. Nothing is written back unless the user saves
// input that passes the checks.
class THostProfileEditor : public QDialog
{
    Q_OBJECT

public:
    // The prompts must outlive the editor.
    THostProfileEditor(QWidget *AOwner, TPrompts &prompts);

    // Shows the profile modally; on Save writes the trimmed texts and the port
    // back into it and answers true. Cancel, Esc or the close box leave it untouched.
    bool Execute(THostProfile &AProfile);

public slots:
    void SaveClick();
    void BrowseClick();

private:
    TPrompts &FPrompts;
    QLineEdit *FNameEdit = nullptr;
    QLineEdit *FHostEdit = nullptr;
    QLineEdit *FPortEdit = nullptr;
    QLineEdit *FUserEdit = nullptr;
    QLineEdit *FIdentityEdit = nullptr;
    int FPort = 22; // the port that passed the checks
};
