#pragma once

#include "OrvaneDomain/App/OpenableMeetingLink.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// A meeting link found in a message.
class DetectedMeetingLink final : public OpenableMeetingLink {
public:
    QString id;
    QString provider;
    QUrl url;
    std::optional<QString> meetingID;
    std::optional<QString> passcode;
};

// Opens meeting links. Main thread.
class MeetingLinkDetector {
public:
    virtual ~MeetingLinkDetector() = default;
    virtual void openMeeting(const DetectedMeetingLink &link) = 0;
};

// Stands in until the program can open meeting links: opens nothing and says
// so in the log.
class UnavailableMeetingLinkDetector final : public MeetingLinkDetector {
public:
    void openMeeting(const DetectedMeetingLink &link) override;
};

} // namespace orvane
