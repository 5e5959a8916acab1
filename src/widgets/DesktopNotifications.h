#pragma once

#include <QString>

// Tells the user through the desktop's notifications that a long run of the
// window has ended, when they are not looking at it: only when none of the
// program's windows is active, and only when a notification service runs on
// the session bus (or can be started there). The call does not wait for the
// service. The summary is outside text for the service: it goes as plain text.
void NotifyRunFinished(const QString &title, const QString &summary);
