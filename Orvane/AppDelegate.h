#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace orvane {

// The desktop program's application delegate: how the program is entered
// from outside besides its windows. URLs (mailto: and orvane:), a search
// result naming a message, and the two launcher actions become in-process
// notifications that the application state observes; a link-tracking URL
// records the click and opens its web target.
//
// Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // A search provider's request to show one of our items.
    struct UserActivity {
        QString activityType;
        std::optional<QVariantMap> userInfo;
    };
    static QString searchableItemActivityType() { return QStringLiteral("com.orvane.app.searchable-item"); }
    static QString searchableItemIdentifierKey() { return QStringLiteral("searchableItemIdentifier"); }

    using QObject::QObject;

    static const QLoggingCategory &logger();

    // Each URL in turn, each handled completely before the next.
    void openURLs(const QList<QUrl> &urls);
    void handleOpenURL(const QUrl &url);
    void handleOrvaneURL(const QUrl &url);

    // True when the activity was a search result that named a message.
    bool continueUserActivity(const UserActivity &activity);
    bool handleSpotlightContinuation(const UserActivity &activity);

    // The launcher's "New Message" and "Get All Mail".
    void dockComposeMessage();
    void dockGetAllMail();

    // Records a tracked link's click, then opens its target when it is a web
    // address. Never throws.
    static orvane::Task<> trackLinkClick(QString linkID, QString target);

private:
    void handleTrackURL(const QUrl &url);
    void handleMessageURL(const QUrl &url);
};

} // namespace orvane
