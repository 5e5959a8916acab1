/*
 * Reads the --jobs option and runs one step over a list of server accounts, feeding each result
 * into a streaming listing.
 */
#include "CliServerRun.h"

bool TakeJobs(QStringList &arguments, int &jobs)
{
    QString value;
    if (!TakeOption(arguments, QStringLiteral("--jobs"), value))
        return false;
    // A null value means the option was not given; "0" or "x" fails the test below instead.
    if (value.isNull()) {
        jobs = ParallelServerSetting();
        return true;
    }
    bool ok = false;
    jobs = value.toInt(&ok);
    return ok && jobs >= 1 && jobs <= kMaxParallelServers;
}

QList<TServerResult> RunOverAccounts(TCliContext &context, TCliFormat format, const QStringList &accounts,
                                     const TServerRun::Step &step, int jobs)
{
    // A streaming table cannot wait for the longest account, hence the least width of 30.
    TCliRows rows(context, format,
                 {{QStringLiteral("account"), QStringLiteral("ACCOUNT"), false, 30},
                  {QStringLiteral("result"), QStringLiteral("RESULT")}},
                 true);
    TServerRun run(int(accounts.size()), step, jobs);
    run.Run([&](int index) { rows.Add({accounts.at(index), run.Result(index).Text}); }, true);
    rows.Finish();
    return run.Results();
}
