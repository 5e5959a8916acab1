#include "SshConfigImportDialog.h"

#include "ServerDialogParts.h"
#include "widgets/FormParts.h"
#include "widgets/Theme.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 500;

enum TColumn
{
    ColumnAlias,
    ColumnHost,
    ColumnPort,
    ColumnUser,
    ColumnIdentity,
    ColumnNote,
};

QTableWidgetItem *Cell(const QString &text)
{
    auto *item = new QTableWidgetItem(MessageLine(text, 300));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(PlainToolTip(MessageLine(text, 1000)));
    return item;
}

QString NoteOf(const TSshConfigHost &host)
{
    switch (host.State) {
    case TSshConfigHostState::schNew:
        return QStringLiteral("New");
    case TSshConfigHostState::schAlreadyPresent:
        return host.Detail;
    case TSshConfigHostState::schNeedsJumpHost:
        return QStringLiteral("Needs a jump host - not imported: ") + host.Detail;
    case TSshConfigHostState::schRefused:
    case TSshConfigHostState::schNotResolved:
        break;
    }
    return QStringLiteral("Cannot import - ") + host.Detail;
}

} // namespace

TSshConfigImportDialog::TSshConfigImportDialog(QWidget *AOwner, const TSshConfigRead &ARead, const QString &AConfigPath)
    : QDialog(AOwner)
    , FRead(ARead)
    , FConfigPath(AConfigPath)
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

    FHostList = new QTableWidget(int(FRead.Aliases.size()), 6, this);
    FHostList->setObjectName(QStringLiteral("FHostList"));
    FHostList->setGeometry(22, 114, kWidth - 44, 284);
    LetTabLeave(FHostList);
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
    // The aliases at once; what ssh makes of them follows when it has answered.
    for (int row = 0; row < FHostList->rowCount(); ++row) {
        FHostList->setItem(row, ColumnAlias, Cell(FRead.Aliases.at(row)));
        for (int column = ColumnHost; column <= ColumnNote; ++column)
            FHostList->setItem(row, column, Cell(QString()));
        FHostList->item(row, ColumnNote)->setText(QStringLiteral("Waiting for ssh..."));
    }
    connect(FHostList, &QTableWidget::itemChanged, this, &TSshConfigImportDialog::UpdateState);

    FStatus = MakeLabel(this, QString(), QRect(22, 404, kWidth - 44, 20), QStringLiteral("FStatus"));
    StyleLabel(FStatus, 0, false, Theme::SubtleText);

    auto *bar = MakeButtonBar(this, 58);
    FImportButton =
        MakeButton(bar, QStringLiteral("Import Checked"), QRect(16, 14, 120, 30), QStringLiteral("FImportButton"));
    FImportButton->setDefault(true);
    FImportButton->setEnabled(false);
    connect(FImportButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel =
        MakeButton(bar, QStringLiteral("Cancel"), QRect(kWidth - 102, 14, 88, 30), QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &TSshConfigImportDialog::reject);
    FollowWindowSize(this, {FHostList}, {intro}, {FStatus});

    // ssh -G may wait on a Match exec command of the user's: never on this thread.
    ShowProgress(0, int(FRead.Aliases.size()));
    FThread = QThread::create([this] {
        ResolveSshConfigHosts(FRead, FConfigPath, FHosts, FProblem, &FCancel, [this](int done, int total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { ShowProgress(done, total); }, Qt::QueuedConnection);
        });
    });
    connect(FThread, &QThread::finished, this, &TSshConfigImportDialog::ResolutionDone);
    FThread->start();
}

TSshConfigImportDialog::~TSshConfigImportDialog()
{
    StopResolving();
    delete FThread;
}

bool TSshConfigImportDialog::IsResolving() const
{
    return !FResolved;
}

void TSshConfigImportDialog::StopResolving()
{
    if (FThread && FThread->isRunning()) {
        FCancel = true;
        // The runs end within moments: their processes are killed.
        FThread->wait();
    }
}

void TSshConfigImportDialog::reject()
{
    StopResolving();
    QDialog::reject();
}

void TSshConfigImportDialog::ShowProgress(int ADone, int ATotal)
{
    if (!FResolved)
        FStatus->setText(QStringLiteral("Asking ssh how it reads each host: %1 of %2 done...")
                             .arg(QString::number(ADone), QString::number(ATotal)));
}

void TSshConfigImportDialog::ResolutionDone()
{
    FResolved = true;
    if (FCancel)
        return;
    if (!FProblem.isEmpty()) {
        FHosts.clear();
        for (int row = 0; row < FHostList->rowCount(); ++row)
            FHostList->item(row, ColumnNote)->setText(QString());
        FStatus->setText(FProblem);
        return;
    }
    FillRows();
    UpdateState();
}

void TSshConfigImportDialog::FillRows()
{
    const QSignalBlocker quiet(FHostList);
    FHostList->setRowCount(int(FHosts.size()));
    for (int row = 0; row < int(FHosts.size()); ++row) {
        const TSshConfigHost &host = FHosts[std::size_t(row)];
        const bool importable = host.State == TSshConfigHostState::schNew;
        QTableWidgetItem *alias = Cell(host.Alias);
        if (importable) {
            alias->setFlags(alias->flags() | Qt::ItemIsUserCheckable);
            // Every new host is offered checked; the user clears what should not become a profile.
            alias->setCheckState(Qt::Checked);
        }
        FHostList->setItem(row, ColumnAlias, alias);
        FHostList->setItem(row, ColumnHost, Cell(host.Profile.HostName));
        // ssh was not asked about a refused alias: it has no port.
        FHostList->setItem(row, ColumnPort,
                           Cell(host.State == TSshConfigHostState::schRefused || host.Profile.Port == 0
                                    ? QString()
                                    : QString::number(host.Profile.Port)));
        FHostList->setItem(row, ColumnUser, Cell(host.Profile.UserName));
        FHostList->setItem(row, ColumnIdentity, Cell(host.Profile.IdentityFile));
        FHostList->setItem(row, ColumnNote, Cell(NoteOf(host)));
        if (!importable) {
            for (int column = 0; column < FHostList->columnCount(); ++column)
                FHostList->item(row, column)->setForeground(Theme::SubtleText);
        }
    }
}

TSshConfigHostList TSshConfigImportDialog::PickedHosts() const
{
    TSshConfigHostList picked;
    if (!FResolved)
        return picked;
    for (int row = 0; row < int(FHosts.size()); ++row) {
        const QTableWidgetItem *alias = FHostList->item(row, ColumnAlias);
        if ((alias->flags() & Qt::ItemIsUserCheckable) && alias->checkState() == Qt::Checked)
            picked.push_back(FHosts[std::size_t(row)]);
    }
    return picked;
}

void TSshConfigImportDialog::UpdateState()
{
    if (!FResolved || !FProblem.isEmpty())
        return;
    int importable = 0;
    for (const TSshConfigHost &host : FHosts) {
        if (host.State == TSshConfigHostState::schNew)
            ++importable;
    }
    const int checked = int(PickedHosts().size());
    FImportButton->setEnabled(checked > 0);
    QString status = QStringLiteral("%1 host(s) in the configuration, %2 new, %3 checked.")
                         .arg(QString::number(FHosts.size()), QString::number(importable), QString::number(checked));
    if (!FRead.Note.isEmpty())
        status += QLatin1Char(' ') + FRead.Note;
    FStatus->setText(status);
}
