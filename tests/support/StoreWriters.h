#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// A store of the data folder as vantrel-cli changes it.
struct ChangedStore
{
    QString path;                                         // the store's file
    std::function<QStringList()> contents;                // what it holds now
    std::function<QStringList(int)> change;               // vantrel-cli's arguments for change i
    std::function<QStringList(QStringList, int)> changed; // the contents after change i of the given ones
};

// vantrel-cli killed outright at any moment of a change to a large store: the
// store is the old one or the new one, whole, and the next writer finds the
// lock free at once. Change 0 runs to its end (and sets the pace); changes 1 to
// 20 are each killed anywhere from their start to a little past the end of a
// whole run; change 21 runs to its end again and leaves no file of its own
// beside the store. Fails the calling test through Qt Test's checks.
void KillWritersMidChange(const QString &cli, const ChangedStore &store);

} // namespace testsupport
