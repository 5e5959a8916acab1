#include "ApplicationIdentity.h"

#include <QGuiApplication>

void SetApplicationIdentity()
{
    QGuiApplication::setApplicationName(QStringLiteral("Vantrel"));
    // No application display name: Qt would append it to every window title,
    // and each window's title is its own caption and nothing more.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.vantrel.Vantrel"));
}
