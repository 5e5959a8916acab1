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

// A fingerprint is compared character by character with one read elsewhere:
// the box is made wide enough that no line holding one wraps (as far as the
// screen allows), since a break inside it would fall at a "/" or "+".
void keepFingerprintLinesWhole(QMessageBox &box)
{
    static const QRegularExpression fingerprint(QStringLiteral("SHA256:[A-Za-z0-9+/]{43}"));
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    int widest = 0;
    for (const QString &line : box.text().split(QLatin1Char('\n'))) {
        if (line.contains(fingerprint))
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line) + 4);
    }
    if (widest == 0)
        return;
    const QScreen *screen = box.screen();
    const int room = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
    label->setMinimumWidth(qMin(widest, room));
}

// Message texts carry names, paths and tool output: shown as plain text, never as markup.
int showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(WithQtLineBreaks(text));
    box.setDefaultButton(defaultButton);
    keepFingerprintLinesWhole(box);
    return box.exec();
}

bool askYesNo(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text, DefaultAnswer answer)
{
    const QMessageBox::StandardButton defaultButton = answer == DefaultAnswer::No ? QMessageBox::No : QMessageBox::Yes;
    return showBox(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton) == QMessageBox::Yes;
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

void QtPrompts::information(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::warning(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::error(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtPrompts::confirm(QWidget *parent, const QString &text, DefaultAnswer answer)
{
    return askYesNo(parent, QMessageBox::Question, QStringLiteral("Confirm"), text, answer);
}

bool QtPrompts::confirmWarning(QWidget *parent, const QString &text, DefaultAnswer answer)
{
    return askYesNo(parent, QMessageBox::Warning, QStringLiteral("Warning"), text, answer);
}

bool QtPrompts::inputText(QWidget *parent, const QString &title, const QString &prompt, QString &value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

QList<int> QtPrompts::chooseItems(QWidget *parent, const QString &title, const QString &text,
                                  const QStringList &items)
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

QString QtPrompts::openFileName(QWidget *parent, const FileDialogRequest &request)
{
    return QFileDialog::getOpenFileName(parent, request.title, request.initialPath, QtFileFilter(request.filter));
}

QString QtPrompts::saveFileName(QWidget *parent, const FileDialogRequest &request)
{
    QFileDialog dialog(parent, request.title, request.initialPath, QtFileFilter(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.initialPath.isEmpty())
        dialog.selectFile(request.initialPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}
