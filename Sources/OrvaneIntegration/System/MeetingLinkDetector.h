#pragma once

#include "OrvaneDomain/App/OpenableMeetingLink.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvane {

// The video-meeting services whose links the reading pane offers to join.
// Declaration order is the order of allCases() and of detection.
enum class MeetingProvider { zoom, microsoftTeams, googleMeet, webex, gotomeeting, facetime };

namespace MeetingProviders {
const QList<MeetingProvider> &allCases();
// "zoom", "microsoft_teams", ...: the value the settings store.
QString rawValue(MeetingProvider provider);
std::optional<MeetingProvider> fromRawValue(const QString &rawValue);
QString displayName(MeetingProvider provider);
QString iconName(MeetingProvider provider);
// The desktop IDs of the service's Linux application (native first, then
// Flatpak); empty where the vendor ships none, so its links open in the
// browser.
QStringList desktopIDs(MeetingProvider provider);
} // namespace MeetingProviders

// A meeting link found in a message.
class DetectedMeetingLink final : public OpenableMeetingLink {
public:
    DetectedMeetingLink() = default;
    // A fresh random id each time.
    DetectedMeetingLink(MeetingProvider provider, QUrl url, std::optional<QString> meetingID,
                        std::optional<QString> passcode);

    QString id;
    MeetingProvider provider = MeetingProvider::zoom;
    // Parsed from the exact matched text: an "http" link stays "http".
    QUrl url;
    std::optional<QString> meetingID;
    std::optional<QString> passcode;
};

// Finds meeting links in message bodies and opens them after a stricter
// check. The detection and checks are static and thread-free; opening is a
// service so the program's hook can be given another in tests.
class MeetingLinkDetector {
public:
    virtual ~MeetingLinkDetector() = default;
    // Main thread. Opens the meeting or logs the refusal.
    virtual void openMeeting(const DetectedMeetingLink &link) = 0;

    // Every link of one text: grouped by service in table order, each group
    // in text order; a matched text is reported once.
    static QList<DetectedMeetingLink> detectLinks(const QString &text);
    // The text body's links, then the HTML's that the text did not have.
    static QList<DetectedMeetingLink> detectLinks(const std::optional<QString> &bodyText,
                                                  const std::optional<QString> &bodyHTML);
    // Web scheme and a host of the provider's.
    static bool isSafeMeetingURL(const QUrl &url, MeetingProvider provider);
    // The address that may be opened for the link ("http" raised to
    // "https"), or nothing when it is refused.
    static std::optional<QUrl> safeURLForOpening(const DetectedMeetingLink &link);
    // The providers whose desktop application is installed, in allCases order.
    static QList<MeetingProvider> installedMeetingApps();
};

// The program's form: the service's application when installed, else the
// browser through LinkHandler.
class SystemMeetingLinkDetector final : public MeetingLinkDetector {
public:
    void openMeeting(const DetectedMeetingLink &link) override;
};

} // namespace orvane
