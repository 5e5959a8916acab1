// The key properties' pages about the key's health and, for a certificate,
// what the certificate says.

#include "KeyPropertiesDialog.h"

#include "HealthFindingList.h"
#include "KeyHealthActions.h"
#include "servers/KeyLocations.h"
#include "tools/Certificates.h"
#include "tools/KeyHealth.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Both pages start their content at x 8, so a full-width part ends at 586; the Change Passphrase
// button ends there too (420 + 166).
constexpr int kPageWidth = 578;

// An empty list gives "(none)", so a certificate without principals or options still shows a
// readable row rather than a blank one.
QString ListText(const QStringList &items, const QString &separator)
{
    return items.isEmpty() ? QStringLiteral("(none)") : items.join(separator);
}

QString HealthSummary(const TKeyHealthReport &report)
{
    return report.empty() ? QStringLiteral("Nothing found: the key looks healthy.")
                          : FindingCountsText(report) + QLatin1Char('.');
}

} // namespace

// LoadHealth comes last because it needs the list, the status label and the tab in place: it finds
// the tab through the list's parent widget.
void TKeyPropertiesDialog::AddHealthPage()
{
    auto *page = new QWidget(FTabs);
    page->setObjectName(QStringLiteral("HealthPage"));
    FFindings = new THealthFindingList(page, false, QStringLiteral("FHealthList"));
    FFindings->setGeometry(8, 8, kPageWidth, 144);
    connect(FFindings, &THealthFindingList::RepairClicked, this, &TKeyPropertiesDialog::RepairClick);
    FHealthStatus = MakeLabel(page, QString(), QRect(8, 156, 404, 36), QStringLiteral("FHealthStatus"));
    FHealthStatus->setWordWrap(true);
    FHealthStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StyleLabel(FHealthStatus, 0, false, Theme::SubtleText);
    FChangePassphraseButton = MakeButton(page, QStringLiteral("Change Passphrase..."), QRect(420, 158, 166, 28),
                                         QStringLiteral("ChangePassphraseButton"));
    // Set once, from the FPrivateKey known while the page is built; LoadHealth does not look at it
    // again, so FPrivateKey must be filled in before this runs.
    FChangePassphraseButton->setEnabled(!FPrivateKey.isEmpty());
    connect(FChangePassphraseButton, &QPushButton::clicked, this, &TKeyPropertiesDialog::ChangePassphraseClick);
    FTabs->addTab(page, QStringLiteral("Health"));
    LoadHealth();
}

// Checks this one key and refills the list, the status text and the tab together. It runs when the
// page is built and after each successful repair or passphrase change, and it overwrites the
// status text, so a caller with something to add does so afterwards.
void TKeyPropertiesDialog::LoadHealth()
{
    TKeyHealthContext context;
    context.Installations = InstallationTimesByKey();
    QStringList unreadable;
    const TKeyHealthReport report = CheckKeyFilesHealth({FKey.Location()}, context, unreadable);
    FFindings->SetFindings(report);
    QString summary = HealthSummary(report);
    // What could not be read replaces the summary: with an empty report the label would otherwise
    // call the key healthy although its check was incomplete.
    if (!unreadable.isEmpty())
        summary = unreadable.join(QLatin1Char(' '));
    FHealthStatus->setText(summary);
    // The tab says how it stands without being opened.
    const int page = FTabs->indexOf(FFindings->parentWidget());
    // Three findings give "Health (3)", none gives plain "Health", so a count left from before a
    // repair disappears.
    FTabs->setTabText(page,
                      report.empty() ? QStringLiteral("Health") : QStringLiteral("Health (%1)").arg(report.size()));
    // The icon is borrowed from the list's first row, so SetFindings must have run already; an
    // empty report skips the lookup, as there is no row to take it from.
    FTabs->setTabIcon(page, report.empty() ? QIcon() : FFindings->item(0, 0)->icon());
}

void TKeyPropertiesDialog::AddCertificatePage()
{
    if (FKey.Status() != KeyStatus::Certificate)
        return;
    auto *page = new QWidget(FTabs);
    page->setObjectName(QStringLiteral("CertificatePage"));
    TCertificateInfo info;
    QString message;
    // A certificate that cannot be read still gets its tab, holding the reason in place of the
    // table.
    if (!ReadCertificate(FKey.Location(), info, message)) {
        auto *why = MakeLabel(page, message, QRect(8, 8, kPageWidth, 40), QStringLiteral("FCertificateMessage"));
        why->setWordWrap(true);
    } else {
        // Worked out once, when the page is built, and used twice below: for the words after the
        // end date and for the colour of that row.
        const bool expired = CertificateStateAt(info, QDateTime::currentDateTime()) == TCertificateState::csExpired;
        // The order of these rows matters, since the loop below picks out one of them by its
        // index. A date that is not valid stands for no limit on that side and reads "always" or
        // "forever".
        const QList<QPair<QString, QString>> rows {
            {QStringLiteral("Type"),
             CertificateKindText(info) + QStringLiteral(" certificate (") + info.CertificateType + QLatin1Char(')')},
            {QStringLiteral("Key ID"), info.KeyId},
            {QStringLiteral("Serial"), info.Serial},
            {QStringLiteral("Principals"), ListText(info.Principals, QStringLiteral(", "))},
            {QStringLiteral("Valid from"),
             info.ValidFrom.isValid() ? CertificateTimeText(info.ValidFrom) : QStringLiteral("always")},
            {QStringLiteral("Valid to"),
             info.ValidTo.isValid()
                 ? CertificateTimeText(info.ValidTo) + (expired ? QStringLiteral(" (expired)") : QString())
                 : QStringLiteral("forever")},
            {QStringLiteral("Signing CA"), info.CaKeyType + QLatin1Char(' ') + info.CaFingerprint},
            {QStringLiteral("Critical options"), ListText(info.CriticalOptions, QStringLiteral("; "))},
            {QStringLiteral("Extensions"), ListText(info.Extensions, QStringLiteral(", "))},
        };
        auto *table = new QTableWidget(int(rows.size()), 2, page);
        table->setObjectName(QStringLiteral("FCertificateList"));
        table->setGeometry(8, 8, kPageWidth, 184);
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
        table->setColumnWidth(0, 130);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        LetTabLeave(table);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setWordWrap(false);
        for (int row = 0; row < rows.size(); ++row) {
            auto *caption = new QTableWidgetItem(rows.at(row).first);
            QFont bold = caption->font();
            bold.setBold(true);
            caption->setFont(bold);
            auto *value = new QTableWidgetItem(rows.at(row).second);
            // Rows do not wrap, so a long list of principals or extensions can be cut off in its
            // cell; the tooltip carries the whole value.
            value->setToolTip(PlainToolTip(rows.at(row).second));
            // Row 5, counted from zero, is "Valid to": Type 0, Key ID 1, Serial 2, Principals 3,
            // Valid from 4. A row added above it means changing this number.
            if (expired && row == 5)
                value->setForeground(Theme::Problem);
            table->setItem(row, 0, caption);
            table->setItem(row, 1, value);
        }
    }
    FTabs->addTab(page, QStringLiteral("Certificate"));
    // For a certificate, what it says matters most.
    FTabs->setCurrentWidget(page);
}

void TKeyPropertiesDialog::RepairClick(const TKeyHealthFinding &AFinding)
{
    // A check over the servers signs in with this key's private-key file, so the files are left
    // alone until it has ended.
    if (IsRunning())
        return;
    // The reference may lead into the list's own data, so the repair works on a copy that stays
    // valid whatever happens to the list meanwhile.
    const TKeyHealthFinding finding = AFinding;
    QString status;
    if (!RunKeyRepair(this, finding, FPrompts, status))
        return;
    // Set only after a repair reported success and not cleared again here, so one repair is enough
    // to mark the caller's list as out of date.
    FKeyFilesChanged = true;
    LoadHealth();
    // This has to follow LoadHealth, which replaces the label's text; the repair's own message
    // then stands in front of the new summary.
    if (!status.isEmpty())
        FHealthStatus->setText(status + QLatin1Char(' ') + FHealthStatus->text());
}

void TKeyPropertiesDialog::ChangePassphraseClick()
{
    if (IsRunning())
        return;
    // The path is asked for at each click instead of taken from FPrivateKey; an empty one ends the
    // click before the console step.
    const QString privateKey = PrivateKeyForPassphrase(this, FKey.Location(), FPrompts);
    if (privateKey.isEmpty())
        return;
    QString status;
    if (!ChangePassphraseInConsole(this, privateKey, FPrompts, status))
        return;
    FKeyFilesChanged = true;
    LoadHealth();
}
