#include "ServerRunView.h"

#include "servers/KeyLocations.h"
#include "widgets/FormParts.h"
#include "widgets/Prompts.h"
#include "widgets/Theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kCancelWidth = 88;
constexpr int kProgressWidth = 220;
constexpr int kGap = 8;
constexpr int kControlHeight = 28;

} // namespace

TServerRunView::TServerRunView(QWidget *AParent, const QRect &AGeometry, const QString &AStatusName)
    : QWidget(AParent)
{
    setObjectName(QStringLiteral("FServerRun"));
    setGeometry(AGeometry);
    // A status of two lines wraps; the bar and the button keep a button's height.
    FStatus = MakeLabel(this, QString(), QRect(0, 0, AGeometry.width(), AGeometry.height()), AStatusName);
    FStatus->setWordWrap(true);
    StyleLabel(FStatus, 0, false, Theme::SubtleText);
    const int height = qMin(AGeometry.height(), kControlHeight);
    FProgress = new QProgressBar(this);
    FProgress->setObjectName(QStringLiteral("FRunProgress"));
    FProgress->setGeometry(AGeometry.width() - kCancelWidth - kGap - kProgressWidth, 0, kProgressWidth, height);
    FProgress->setTextVisible(true);
    FProgress->hide();
    FCancelButton =
        MakeButton(this, QStringLiteral("Cancel"), QRect(AGeometry.width() - kCancelWidth, 0, kCancelWidth, height),
                   QStringLiteral("FRunCancelButton"));
    FCancelButton->hide();
    connect(FCancelButton, &QPushButton::clicked, this, &TServerRunView::Cancel);
}

TServerRunView::~TServerRunView()
{
    if (FRun)
        FRun->Cancel();
    if (FThread.joinable())
        FThread.join();
}

void TServerRunView::Start(int ACount, TServerRun::Step AStep, THandlers AHandlers, int AJobs)
{
    if (FRun)
        return;
    FHandlers = std::move(AHandlers);
    FCancelled = false;
    FCounts = TServerRunCounts {};
    FCounts.Left = ACount;
    // The step tells the window when a row starts; the window may have gone by then.
    QPointer<TServerRunView> self(this);
    TServerRun::Step step = [self, step = std::move(AStep)](int index) {
        QMetaObject::invokeMethod(
            self,
            [self, index] {
                if (self && self->FHandlers.RowStarted)
                    self->FHandlers.RowStarted(index);
            },
            Qt::QueuedConnection);
        return step(index);
    };
    FRun = std::make_unique<TServerRun>(ACount, std::move(step), AJobs > 0 ? AJobs : ParallelServerSetting());
    FStatus->setGeometry(0, 0, width() - kCancelWidth - kProgressWidth - 2 * kGap, height());
    FProgress->setRange(0, qMax(1, ACount));
    FProgress->setValue(0);
    FProgress->show();
    FCancelButton->setEnabled(true);
    FCancelButton->show();
    ShowProgress();
    TServerRun *run = FRun.get();
    FThread = std::thread([this, run] {
        // The notes of every step are written once, at the end, off the GUI thread.
        TKeyLocationBatch record;
        run->Run([this, run](int index) {
            const TServerResult result = run->Result(index);
            QMetaObject::invokeMethod(
                this, [this, index, result] { RowFinished(index, result); }, Qt::QueuedConnection);
        });
        QString notSaved;
        const QString notRecorded = record.Save(notSaved) ? QString() : NotRecordedWarning(notSaved);
        QMetaObject::invokeMethod(
            this, [this, notRecorded] { RunEnded(notRecorded); }, Qt::QueuedConnection);
    });
    emit RunningChanged(true);
}

void TServerRunView::Cancel()
{
    if (!FRun)
        return;
    FRun->Cancel();
    FCancelled = true;
    FCancelButton->setEnabled(false);
}

bool TServerRunView::MayClose(TPrompts &APrompts)
{
    if (!FRun)
        return true;
    if (!APrompts.Confirm(window(),
                          QStringLiteral("The servers are still being worked on. Cancel the run and close "
                                         "the window?"),
                          TDefaultAnswer::No))
        return false;
    Cancel();
    // The tools are ended at once, so the wait is short; what the run reports
    // is taken now, while the window is still there.
    if (FThread.joinable())
        FThread.join();
    QCoreApplication::sendPostedEvents(this);
    return true;
}

void TServerRunView::RowFinished(int AIndex, const TServerResult &AResult)
{
    --FCounts.Left;
    FCounts.Add(AResult.Outcome);
    ShowProgress();
    if (FHandlers.RowFinished)
        FHandlers.RowFinished(AIndex, AResult);
}

void TServerRunView::RunEnded(const QString &ANotRecorded)
{
    if (FThread.joinable())
        FThread.join();
    const QList<TServerResult> results = FRun->Results();
    FRun.reset();
    FProgress->hide();
    FCancelButton->hide();
    FStatus->setGeometry(0, 0, width(), height());
    const THandlers handlers = std::move(FHandlers);
    FHandlers = THandlers {};
    emit RunningChanged(false);
    if (handlers.Finished)
        handlers.Finished(results, ANotRecorded);
}

void TServerRunView::ShowProgress()
{
    FProgress->setValue(FCounts.Total() - FCounts.Left);
    FProgress->setFormat(ServerRunProgressText(FCounts));
}
