#include "DesktopNotifications.h"

#include <QApplication>
#include <QGuiApplication>

#ifdef VANTREL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#endif

namespace {

#ifdef VANTREL_HAVE_DBUS

const QString kService = QStringLiteral("org.freedesktop.Notifications");

bool ServiceAvailable(const QDBusConnection &bus)
{
    const QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface)
        return false;
    if (busInterface->isServiceRegistered(kService).value())
        return true;
    // A service the bus starts on the first call counts as running.
    return busInterface->activatableServiceNames().value().contains(kService);
}

#endif

} // namespace

void NotifyRunFinished(const QString &title, const QString &summary)
{
    // The user is looking at the program: its window says it already.
    if (QApplication::activeWindow())
        return;
#ifdef VANTREL_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ServiceAvailable(bus))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    // The body may be read as markup by the service; the summary is text.
    call << QStringLiteral("Vantrel") << uint(0) << QStringLiteral("vantrel") << title << summary.toHtmlEscaped()
         << QStringList() << hints << int(-1);
    bus.call(call, QDBus::NoBlock);
#else
    Q_UNUSED(title);
    Q_UNUSED(summary);
#endif
}
