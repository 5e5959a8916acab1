#pragma once

#include <QString>
#include <QStringList>

// Moves the files to the desktop's trash (the Recycle Bin on Windows) as one
// operation: either all of them go, or none does. When a later file cannot be
// moved, the ones already moved are put back; if that fails as well, the
// message says exactly which file now lies where. The message on failure is
// the one to show the user, whole.
bool MoveFilesToTrash(const QStringList &paths, QString &message);
