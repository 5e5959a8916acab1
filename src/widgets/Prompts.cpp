#include "Prompts.h"

#include "FormParts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// The widest a message box grows before it wraps its text (Qt's soft limit).
constexpr int kBoxWrapWidth = 500;

// A fingerprint is compared character by character with one read elsewhere:
// the box is made wide enough that no line holding one wraps (as far as the
// screen allows), since a break inside it would fall at a "/" or "+".
void KeepFingerprintLinesWhole(QMessageBox &box)
{
    static const QRegularExpression fingerprint(QStringLiteral("SHA256:[A-Za-z0-9+/]{43}"));
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    int widest = 0;
    int longest = 0;
    for (const QString &line : box.text().split(QLatin1Char('\n'))) {
        const int width = label->fontMetrics().horizontalAdvance(line) + 4;
        longest = qMax(longest, width);
        if (line.contains(fingerprint))
            widest = qMax(widest, width);
    }
    if (widest == 0)
        return;
    // The box wraps its text only when the label's minimum width would make it
    // wider than Qt's soft limit (500 pixels at most), and a minimum set here
    // stands in for the text's own. Set to the fingerprints alone, it would keep
    // a longer paragraph on one line, cut off at the box's edge.
    const int minimum = qMax(widest, qMin(longest, kBoxWrapWidth));
    const QScreen *screen = box.screen();
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : minimum;
    label->setMinimumWidth(qMin(minimum, room));
}

// Message texts carry names, paths and tool output: shown as plain text, never as markup.
int ShowBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(WithQtLineBreaks(text));
    box.setDefaultButton(defaultButton);
    KeepFingerprintLinesWhole(box);
    return box.exec();
}

bool AskYesNo(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, TDefaultAnswer answer)
{
    const QMessageBox::StandardButton defaultButton = answer == TDefaultAnswer::No ? QMessageBox::No : QMessageBox::Yes;
    return ShowBox(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton) == QMessageBox::Yes;
}

} // namespace

QString QtFileFilter(const QString &pipeFilter)
{
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // The description already names its patterns in this program's filters.
        filters << parts.at(i);
    }
    return filters.join(QStringLiteral(";;"));
}

void TQtPrompts::Information(QWidget *parent, const QString &text)
{
    ShowBox(parent, QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtPrompts::Warning(QWidget *parent, const QString &text)
{
    ShowBox(parent, QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtPrompts::Error(QWidget *parent, const QString &text)
{
    ShowBox(parent, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtPrompts::Confirm(QWidget *parent, const QString &text, TDefaultAnswer answer)
{
    return AskYesNo(parent, QMessageBox::Question, QStringLiteral("Confirm"), text, answer);
}

bool TQtPrompts::ConfirmWarning(QWidget *parent, const QString &text, TDefaultAnswer answer)
{
    return AskYesNo(parent, QMessageBox::Warning, QStringLiteral("Warning"), text, answer);
}

bool TQtPrompts::InputText(QWidget *parent, const QString &title, const QString &prompt, QString &value)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    // The prompt names a key, and a name can hold what a label would read as markup.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QList<int> TQtPrompts::ChooseItems(QWidget *parent, const QString &title, const QString &text, const QStringList &items)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(WithQtLineBreaks(text), &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ChoiceList"));
    // Fingerprints are read character by character: an item is never cut or wrapped.
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideNone);
    for (const QString &item : items) {
        auto *entry = new QListWidgetItem(WithQtLineBreaks(item), list);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(qMax(dialog.sizeHint().width(), list->sizeHintForColumn(0) + 60), dialog.sizeHint().height());
    QList<int> chosen;
    if (dialog.exec() != QDialog::Accepted)
        return chosen;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            chosen << i;
    }
    return chosen;
}

QString TQtPrompts::OpenFileName(QWidget *parent, const TFileDialogRequest &request)
{
    return QFileDialog::getOpenFileName(parent, request.Title, request.InitialPath, QtFileFilter(request.Filter));
}

QString TQtPrompts::SaveFileName(QWidget *parent, const TFileDialogRequest &request)
{
    QFileDialog dialog(parent, request.Title, request.InitialPath, QtFileFilter(request.Filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.ConfirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.InitialPath.isEmpty())
        dialog.selectFile(request.InitialPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}
