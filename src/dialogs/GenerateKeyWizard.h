#pragma once

#include "keys/KeyInfo.h"

#include <QDialog>

class TPrompts;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The three-page wizard that describes a new key pair. It creates nothing:
// Execute hands back what the user chose; ssh-keygen asks for the passphrase.
class TGenerateKeyWizard : public QDialog
{
    Q_OBJECT

public:
    TGenerateKeyWizard(TPrompts &prompts, QWidget *AOwner = nullptr);

    // Shows the wizard modally; true with the request filled when it was finished.
    bool Execute(TKeyGenerationRequest &ARequest);

    // The proposed private-key path for the current name and algorithm.
    QString DefaultOutputFile() const;

    // One row of the algorithm list.
    struct TAlgorithm
    {
        QString Item;
        QString Token;
        TSSHKeyKind Kind;
        QStringList Strengths;
    };
    static const std::vector<TAlgorithm> &Algorithms();

    // The file-name slug of a key name ("My Work Key!" gives "my_work_key").
    static QString NameSlug(const QString &name);

    // The request the wizard would hand back now.
    TKeyGenerationRequest Request() const;

public slots:
    void NextClick();
    void BackClick();
    void AlgorithmChange();
    void NameChange();
    void OutputChange();
    void BrowseClick();

private:
    // The checks of one page, as Next makes them; on a refusal the page is
    // shown with the warning and the focus on the offending box.
    bool CheckPage(int APage);
    void UpdateStep();
    void UpdateOutputFile();
    void UpdateReview();
    QWidget *AddPage(const QString &tab, const QString &title, const QString &subtitle);
    const TAlgorithm *SelectedAlgorithm() const;

    TPrompts &FPrompts;
    QTabWidget *FPages = nullptr;
    QLabel *FStepLabel = nullptr;
    QPushButton *FBackButton = nullptr;
    QPushButton *FNextButton = nullptr;
    QLineEdit *FNameEdit = nullptr;
    QLineEdit *FCommentEdit = nullptr;
    QLineEdit *FOutputEdit = nullptr;
    QComboBox *FAlgorithmCombo = nullptr;
    QComboBox *FStrengthCombo = nullptr;
    QPlainTextEdit *FReviewMemo = nullptr;
    bool FOutputWasCustomized = false;
    bool FUpdatingOutput = false;
};
