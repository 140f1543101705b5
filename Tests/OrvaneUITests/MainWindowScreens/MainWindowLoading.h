#pragma once

#include "ProcessViewServices.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Support/QmlImportPaths.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QQuickItem>
#include <QString>
#include <QTest>

namespace orvane::test {

// Items a Loader made are in the item tree, not always among QObject children.
inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// What the window shows now, kept as <name>.png in ORVANE_SCREENSHOT_DIR
// so that a person can look at it.
inline QImage grabAndKeep(QQuickWindow *window, const QString &name)
{
    const QImage frame = window->grabWindow();
    const QString screenshots = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!screenshots.isEmpty() && QDir().mkpath(screenshots))
        frame.save(screenshots + QStringLiteral("/") + name + QStringLiteral(".png"));
    return frame;
}

// A state that knows Alice's one account, of a user who accepted the terms.
inline void addAlice(test::DesktopState &state)
{
    processEULA().markAccepted(false);
    Account account;
    account.id = QStringLiteral("alice");
    account.email = QStringLiteral("alice@example.org");
    account.displayName = QStringLiteral("Alice");
    state.setAccounts({account});
}

// Loads the program's window as main() does, over the given state and the
// views' services it offers with the process's engines; its root object, or
// nullptr when it did not load.
inline QObject *loadMainWindow(QQmlApplicationEngine &engine, test::DesktopState &state)
{
    ui::addQmlImportPaths(engine);
    ViewServices::install(engine, processViewServices(state));
    engine.load(QUrl::fromLocalFile(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/Orvane/Main.qml")));
    return engine.rootObjects().size() == 1 ? engine.rootObjects().first() : nullptr;
}

} // namespace orvane::test
