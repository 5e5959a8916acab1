#include "GenerateKeyWizard.h"

#include "keys/KeyDiscovery.h"
#include "platform/Paths.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>

namespace {

const QString kInitialName = QStringLiteral("New SSH Key");

const QString kStepTexts[] = {
    QStringLiteral("1  Identity\r\n\r\n2  Algorithm\r\n\r\n3  Review"),
    QStringLiteral("1  Identity  [done]\r\n\r\n2  Algorithm\r\n\r\n3  Review"),
    QStringLiteral("1  Identity  [done]\r\n\r\n2  Algorithm  [done]\r\n\r\n3  Review"),
};

} // namespace

const std::vector<TGenerateKeyWizard::TAlgorithm> &TGenerateKeyWizard::Algorithms()
{
    static const std::vector<TAlgorithm> algorithms {
        {QStringLiteral("ED25519 (recommended)"),
         QStringLiteral("ed25519"),
         TSSHKeyKind::skEd25519,
         {QStringLiteral("256-bit")}},
        {QStringLiteral("ED25519-SK (FIDO2 security key)"),
         QStringLiteral("ed25519_sk"),
         TSSHKeyKind::skEd25519SK,
         {QStringLiteral("FIDO2")}},
        {QStringLiteral("ECDSA"),
         QStringLiteral("ecdsa"),
         TSSHKeyKind::skECDSA,
         {QStringLiteral("nistp256"), QStringLiteral("nistp384"), QStringLiteral("nistp521")}},
        {QStringLiteral("ECDSA-SK (FIDO2 security key)"),
         QStringLiteral("ecdsa_sk"),
         TSSHKeyKind::skECDSASK,
         {QStringLiteral("FIDO2 nistp256")}},
        {QStringLiteral("RSA"),
         QStringLiteral("rsa"),
         TSSHKeyKind::skRSA,
         {QStringLiteral("3072-bit"), QStringLiteral("4096-bit")}},
        {QStringLiteral("ML-DSA-44 + ED25519 (hybrid post-quantum)"),
         QStringLiteral("mldsa44_ed25519"),
         TSSHKeyKind::skMLDSA44Ed25519,
         {QStringLiteral("ML-DSA-44 + Ed25519")}},
        {QStringLiteral("DSA (legacy - recognition only)"),
         QStringLiteral("dsa"),
         TSSHKeyKind::skDSA,
         {QStringLiteral("1024-bit legacy")}},
    };
    return algorithms;
}

TGenerateKeyWizard::TGenerateKeyWizard(TPrompts &prompts, QWidget *AOwner)
    : QDialog(AOwner)
    , FPrompts(prompts)
{
    setWindowTitle(QStringLiteral("Generate SSH Key"));
    setFixedSize(760, 510);
    ApplyUIFont(this, 9);

    auto *side = new QFrame(this);
    side->setObjectName(QStringLiteral("SidePanel"));
    side->setGeometry(0, 0, 210, 510 - 62);
    SetBackground(side, QColor(133, 137, 138));
    auto *brand = MakeLabel(side, QStringLiteral("VANTREL"), QRect(24, 30, 170, 38));
    StyleLabel(brand, 13, true, Qt::white);
    FStepLabel = MakeLabel(side, QString(), QRect(24, 116, 170, 170), QStringLiteral("FStepLabel"));
    FStepLabel->setWordWrap(true);
    FStepLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(FStepLabel, 11, false, Qt::white);
    auto *note = MakeLabel(side, QStringLiteral("OpenSSH creates the key files only after you review and finish."),
                           QRect(24, 405, 164, 56));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(note, 0, false, QColor(232, 232, 232));

    // The bar spans the whole width under the side panel, as bottom-aligned panels do.
    auto *bar = MakeButtonBar(this, 62);
    FBackButton = MakeButton(bar, QStringLiteral("< Back"), QRect(420, 16, 92, 30), QStringLiteral("FBackButton"));
    connect(FBackButton, &QPushButton::clicked, this, &TGenerateKeyWizard::BackClick);
    FNextButton = MakeButton(bar, QStringLiteral("Next >"), QRect(518, 16, 92, 30), QStringLiteral("FNextButton"));
    FNextButton->setDefault(true);
    connect(FNextButton, &QPushButton::clicked, this, &TGenerateKeyWizard::NextClick);
    auto *cancel = MakeButton(bar, QStringLiteral("Cancel"), QRect(650, 16, 92, 30), QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *content = new QFrame(this);
    content->setObjectName(QStringLiteral("ContentPanel"));
    content->setGeometry(210, 0, 550, 510 - 62);
    SetBackground(content, QColor(241, 247, 248));
    FPages = new QTabWidget(content);
    FPages->setObjectName(QStringLiteral("FPages"));
    FPages->setDocumentMode(true);
    FPages->setGeometry(10, 10, 530, 510 - 62 - 20);

    QWidget *identity = AddPage(QStringLiteral("Identity"), QStringLiteral("Name this key"),
                                QStringLiteral("Choose a recognizable name and comment. These identify the key in the "
                                               "manager."));
    MakeLabel(identity, QStringLiteral("Key name"), QRect(24, 126, 120, 20));
    FNameEdit = MakeEdit(identity, kInitialName, QRect(24, 148, 460, 25), QStringLiteral("FNameEdit"));
    connect(FNameEdit, &QLineEdit::textChanged, this, &TGenerateKeyWizard::NameChange);
    MakeLabel(identity, QStringLiteral("Key comment (label only)"), QRect(24, 196, 160, 20));
    FCommentEdit = MakeEdit(identity, QStringLiteral("tolvin@workstation"), QRect(24, 218, 460, 25),
                            QStringLiteral("FCommentEdit"));
    MakeLabel(identity, QStringLiteral("Output filename"), QRect(24, 266, 160, 20));
    FOutputEdit = MakeEdit(identity, QString(), QRect(24, 288, 370, 25), QStringLiteral("FOutputEdit"));
    connect(FOutputEdit, &QLineEdit::textChanged, this, &TGenerateKeyWizard::OutputChange);
    auto *browse =
        MakeButton(identity, QStringLiteral("Browse..."), QRect(402, 286, 82, 28), QStringLiteral("BrowseButton"));
    connect(browse, &QPushButton::clicked, this, &TGenerateKeyWizard::BrowseClick);

    QWidget *algorithm = AddPage(QStringLiteral("Algorithm"), QStringLiteral("Choose an algorithm"),
                                 QStringLiteral("ED25519 is recommended for modern SSH servers. RSA remains available "
                                                "for compatibility."));
    MakeLabel(algorithm, QStringLiteral("Algorithm"), QRect(24, 126, 120, 20));
    FAlgorithmCombo = new QComboBox(algorithm);
    FAlgorithmCombo->setObjectName(QStringLiteral("FAlgorithmCombo"));
    FAlgorithmCombo->setGeometry(24, 148, 300, 25);
    for (const TAlgorithm &row : Algorithms())
        FAlgorithmCombo->addItem(row.Item);
    FAlgorithmCombo->setCurrentIndex(0);
    connect(FAlgorithmCombo, &QComboBox::currentIndexChanged, this, &TGenerateKeyWizard::AlgorithmChange);
    MakeLabel(algorithm, QStringLiteral("Strength / curve"), QRect(24, 196, 120, 20));
    FStrengthCombo = new QComboBox(algorithm);
    FStrengthCombo->setObjectName(QStringLiteral("FStrengthCombo"));
    FStrengthCombo->setGeometry(24, 218, 240, 25);
    AlgorithmChange();

    QWidget *review = AddPage(QStringLiteral("Review"), QStringLiteral("Review and finish"),
                              QStringLiteral("Confirm the key settings below. OpenSSH will create the key pair after "
                                             "you finish."));
    FReviewMemo = new QPlainTextEdit(review);
    FReviewMemo->setObjectName(QStringLiteral("FReviewMemo"));
    FReviewMemo->setGeometry(24, 126, 470, 168);
    FReviewMemo->setReadOnly(true);
    ApplyFixedFont(FReviewMemo, 10);

    UpdateOutputFile();
    UpdateStep();
    // Whether a page is reached by Next, Back or its tab, the step list, the
    // buttons and the review follow it.
    connect(FPages, &QTabWidget::currentChanged, this, &TGenerateKeyWizard::UpdateStep);
}

QWidget *TGenerateKeyWizard::AddPage(const QString &tab, const QString &title, const QString &subtitle)
{
    auto *page = new QWidget();
    page->setObjectName(tab + QStringLiteral("Page"));
    auto *heading = MakeLabel(page, title, QRect(24, 22, 450, 30));
    ApplyUIFont(heading, 15);
    StyleLabel(heading, 15, true);
    auto *sub = MakeLabel(page, subtitle, QRect(24, 58, 450, 44));
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(sub, 0, false, Theme::SubtleText);
    FPages->addTab(page, tab);
    return page;
}

const TGenerateKeyWizard::TAlgorithm *TGenerateKeyWizard::SelectedAlgorithm() const
{
    const int index = FAlgorithmCombo ? FAlgorithmCombo->currentIndex() : -1;
    return index >= 0 && index < int(Algorithms().size()) ? &Algorithms()[std::size_t(index)] : nullptr;
}

bool TGenerateKeyWizard::Execute(TKeyGenerationRequest &ARequest)
{
    ARequest = TKeyGenerationRequest();
    if (exec() != QDialog::Accepted)
        return false;
    ARequest = Request();
    return true;
}

TKeyGenerationRequest TGenerateKeyWizard::Request() const
{
    TKeyGenerationRequest request;
    const TAlgorithm *algorithm = SelectedAlgorithm();
    request.Name = FNameEdit->text().trimmed();
    request.Kind = algorithm ? algorithm->Kind : TSSHKeyKind::skEd25519;
    request.Strength = FStrengthCombo->currentText();
    request.Comment = FCommentEdit->text().trimmed();
    request.OutputFile = FOutputEdit->text().trimmed();
    return request;
}

void TGenerateKeyWizard::UpdateStep()
{
    const int page = FPages->currentIndex();
    FStepLabel->setText(WithQtLineBreaks(kStepTexts[qBound(0, page, 2)]));
    FBackButton->setEnabled(page > 0);
    if (page == FPages->count() - 1) {
        FNextButton->setText(QStringLiteral("Finish"));
        UpdateReview();
    } else {
        FNextButton->setText(QStringLiteral("Next >"));
    }
}

bool TGenerateKeyWizard::CheckPage(int APage)
{
    if (APage != 0)
        return true;
    QString refusal;
    QLineEdit *offending = nullptr;
    if (FNameEdit->text().trimmed().isEmpty()) {
        refusal = QStringLiteral("Enter a name for the key.");
        offending = FNameEdit;
    } else if (FOutputEdit->text().trimmed().isEmpty()) {
        refusal = QStringLiteral("Choose an output filename.");
        offending = FOutputEdit;
    } else if (FileExists(FOutputEdit->text()) || FileExists(FOutputEdit->text() + QStringLiteral(".pub"))) {
        refusal = QStringLiteral("A key already exists at this location. Choose another filename.");
        offending = FOutputEdit;
    }
    if (!offending)
        return true;
    // The refusal is shown on the page it is about, wherever the user stands.
    if (FPages->currentIndex() != APage)
        FPages->setCurrentIndex(APage);
    FPrompts.Warning(this, refusal);
    offending->setFocus();
    return false;
}

void TGenerateKeyWizard::NextClick()
{
    const int page = FPages->currentIndex();
    if (page < FPages->count() - 1) {
        if (!CheckPage(page))
            return;
        FPages->setCurrentIndex(page + 1);
        return;
    }
    // The tab strip lets the user reach the last page without Next: every page
    // is checked here, in order, before anything is generated.
    for (int earlier = 0; earlier < FPages->count(); ++earlier) {
        if (!CheckPage(earlier))
            return;
    }
    accept();
}

void TGenerateKeyWizard::BackClick()
{
    if (FPages->currentIndex() > 0)
        FPages->setCurrentIndex(FPages->currentIndex() - 1);
}

void TGenerateKeyWizard::AlgorithmChange()
{
    {
        const QSignalBlocker quiet(FStrengthCombo);
        FStrengthCombo->clear();
        if (const TAlgorithm *algorithm = SelectedAlgorithm())
            FStrengthCombo->addItems(algorithm->Strengths);
        FStrengthCombo->setCurrentIndex(0);
    }
    UpdateOutputFile();
}

void TGenerateKeyWizard::NameChange()
{
    UpdateOutputFile();
}

void TGenerateKeyWizard::OutputChange()
{
    if (!FUpdatingOutput)
        FOutputWasCustomized = true;
}

void TGenerateKeyWizard::BrowseClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Choose the private-key filename");
    request.InitialPath = FOutputEdit->text();
    const QString chosen = FPrompts.SaveFileName(this, request);
    if (chosen.isEmpty())
        return;
    FOutputWasCustomized = true;
    FOutputEdit->setText(chosen);
}

void TGenerateKeyWizard::UpdateOutputFile()
{
    if (FOutputWasCustomized || !FOutputEdit)
        return;
    FUpdatingOutput = true;
    const auto done = qScopeGuard([this] { FUpdatingOutput = false; });
    FOutputEdit->setText(DefaultOutputFile());
}

QString TGenerateKeyWizard::NameSlug(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.compare(kInitialName, Qt::CaseInsensitive) == 0 && trimmed.size() == kInitialName.size()) {
        bool asciiOnly = true;
        for (const QChar c : trimmed)
            asciiOnly = asciiOnly && c.unicode() < 128;
        if (asciiOnly)
            return QStringLiteral("new");
    }
    QString slug;
    for (QChar c : trimmed) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                          c == QLatin1Char('-');
        if (kept)
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('_')))
            slug += QLatin1Char('_');
    }
    while (slug.endsWith(QLatin1Char('_')))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("new") : slug;
}

QString TGenerateKeyWizard::DefaultOutputFile() const
{
    const TAlgorithm *algorithm = SelectedAlgorithm();
    const QString token = algorithm ? algorithm->Token : QStringLiteral("ed25519");
    const QString name = FNameEdit ? FNameEdit->text() : kInitialName;
    const QString base = JoinPath(GetSshDirectory(), QStringLiteral("id_") + token + QLatin1Char('_') + NameSlug(name));
    QString candidate = base;
    for (int n = 2; FileExists(candidate) || FileExists(candidate + QStringLiteral(".pub")); ++n)
        candidate = base + QLatin1Char('_') + QString::number(n);
    return candidate;
}

void TGenerateKeyWizard::UpdateReview()
{
    const QStringList lines {
        QStringLiteral("Name:       ") + FNameEdit->text().trimmed(),
        QStringLiteral("Comment:    ") + FCommentEdit->text().trimmed(),
        QStringLiteral("Algorithm:  ") + FAlgorithmCombo->currentText(),
        QStringLiteral("Parameters: ") + FStrengthCombo->currentText(),
        QStringLiteral("Output:     ") + FOutputEdit->text().trimmed(),
        QString(),
        QStringLiteral("Passphrase: entered directly in the OpenSSH console"),
    };
    FReviewMemo->setPlainText(lines.join(QLatin1Char('\n')));
}
