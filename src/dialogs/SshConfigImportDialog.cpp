#include "SshConfigImportDialog.h"

#include "ServerDialogParts.h"
#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 500;

enum Column
{
    ColumnAlias,
    ColumnHost,
    ColumnPort,
    ColumnUser,
    ColumnIdentity,
    ColumnNote,
};

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(MessageLine(text, 300));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(MessageLine(text, 1000));
    return item;
}

QString noteOf(const TSshConfigHost &host)
{
    switch (host.State) {
    case TSshConfigHostState::schNew:
        return QStringLiteral("New");
    case TSshConfigHostState::schAlreadyPresent:
        return host.Detail;
    case TSshConfigHostState::schRefused:
    case TSshConfigHostState::schNotResolved:
        break;
    }
    return QStringLiteral("Cannot import - ") + host.Detail;
}

} // namespace

TSshConfigImportDialog::TSshConfigImportDialog(QWidget *AOwner, const TSshConfigHostList &AHosts,
                                               const QString &AConfigPath)
    : QDialog(AOwner)
    , FHosts(AHosts)
{
    setWindowTitle(QStringLiteral("Import from SSH Config"));
    // Resizable: the Note column takes what the window gains, so a long note can be read whole.
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    ApplyUIFont(this, 9);

    MakeHeaderBand(this, QStringLiteral("Import from SSH Config"), 56, 15);
    QLabel *intro = MakeLabel(this,
                              QStringLiteral("Every Host entry without wildcards in %1 (and the files it includes), "
                                             "as ssh -G resolves it. Check the hosts to save as profiles; a host "
                                             "saved already with the same host, port and user is not saved twice.")
                                  .arg(MessageLine(AConfigPath, 200)),
                              QRect(22, 66, kWidth - 44, 40), QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);
    StyleLabel(intro, 0, false, Theme::SubtleText);

    FHostList = new QTableWidget(int(FHosts.size()), 6, this);
    FHostList->setObjectName(QStringLiteral("FHostList"));
    FHostList->setGeometry(22, 114, kWidth - 44, 284);
    FHostList->setHorizontalHeaderLabels({QStringLiteral("Alias"), QStringLiteral("Host"), QStringLiteral("Port"),
                                          QStringLiteral("User"), QStringLiteral("Identity file"),
                                          QStringLiteral("Note")});
    FHostList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FHostList->horizontalHeader()->setStretchLastSection(true);
    FHostList->verticalHeader()->hide();
    FHostList->verticalHeader()->setDefaultSectionSize(FHostList->fontMetrics().height() + 8);
    FHostList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FHostList->setSelectionMode(QAbstractItemView::SingleSelection);
    FHostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FHostList->setWordWrap(false);
    FHostList->setColumnWidth(ColumnAlias, 150);
    FHostList->setColumnWidth(ColumnHost, 150);
    FHostList->setColumnWidth(ColumnPort, 50);
    FHostList->setColumnWidth(ColumnUser, 90);
    FHostList->setColumnWidth(ColumnIdentity, 170);
    ElideInTheMiddle(FHostList, ColumnIdentity);
    for (int row = 0; row < int(FHosts.size()); ++row) {
        const TSshConfigHost &host = FHosts[std::size_t(row)];
        const bool importable = host.State == TSshConfigHostState::schNew;
        QTableWidgetItem *alias = cell(host.Alias);
        if (importable) {
            alias->setFlags(alias->flags() | Qt::ItemIsUserCheckable);
            // Every new host is offered checked; the user clears what should not become a profile.
            alias->setCheckState(Qt::Checked);
        }
        FHostList->setItem(row, ColumnAlias, alias);
        FHostList->setItem(row, ColumnHost, cell(host.Profile.HostName));
        // ssh was not asked about a refused alias: it has no port.
        FHostList->setItem(row, ColumnPort,
                           cell(host.State == TSshConfigHostState::schRefused || host.Profile.Port == 0
                                    ? QString()
                                    : QString::number(host.Profile.Port)));
        FHostList->setItem(row, ColumnUser, cell(host.Profile.UserName));
        FHostList->setItem(row, ColumnIdentity, cell(host.Profile.IdentityFile));
        FHostList->setItem(row, ColumnNote, cell(noteOf(host)));
        if (!importable) {
            for (int column = 0; column < FHostList->columnCount(); ++column)
                FHostList->item(row, column)->setForeground(Theme::SubtleText);
        }
    }
    connect(FHostList, &QTableWidget::itemChanged, this, &TSshConfigImportDialog::UpdateState);

    FStatus = MakeLabel(this, QString(), QRect(22, 404, kWidth - 44, 20), QStringLiteral("FStatus"));
    StyleLabel(FStatus, 0, false, Theme::SubtleText);

    auto *bar = MakeButtonBar(this, 58);
    FImportButton =
        MakeButton(bar, QStringLiteral("Import Checked"), QRect(16, 14, 120, 30), QStringLiteral("FImportButton"));
    FImportButton->setDefault(true);
    connect(FImportButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel =
        MakeButton(bar, QStringLiteral("Cancel"), QRect(kWidth - 102, 14, 88, 30), QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    FollowWindowSize(this, {FHostList}, {intro}, {FStatus});
    UpdateState();
}

TSshConfigHostList TSshConfigImportDialog::PickedHosts() const
{
    TSshConfigHostList picked;
    for (int row = 0; row < int(FHosts.size()); ++row) {
        const QTableWidgetItem *alias = FHostList->item(row, ColumnAlias);
        if ((alias->flags() & Qt::ItemIsUserCheckable) && alias->checkState() == Qt::Checked)
            picked.push_back(FHosts[std::size_t(row)]);
    }
    return picked;
}

void TSshConfigImportDialog::UpdateState()
{
    int importable = 0;
    for (const TSshConfigHost &host : FHosts) {
        if (host.State == TSshConfigHostState::schNew)
            ++importable;
    }
    const int checked = int(PickedHosts().size());
    FImportButton->setEnabled(checked > 0);
    FStatus->setText(QStringLiteral("%1 host(s) in the configuration, %2 new, %3 checked.")
                         .arg(QString::number(FHosts.size()), QString::number(importable), QString::number(checked)));
}
