#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Settings/StructuredSetting.h"

#include <QDateTime>
#include <QString>

namespace orvane {

// One record of out-of-office settings. Its two sender switches are kept,
// not applied here. Equal when all seven fields are, the dates to the instant.
struct VacationResponder {
    bool isEnabled = false;
    QString subject = QStringLiteral("Out of office");
    QString bodyText;
    QDateTime startDate = QDateTime::currentDateTime();
    QDateTime endDate = defaultEndDate(QDateTime::currentDateTime());
    bool replyOncePerSender = true;
    bool excludeMailingLists = true;

    // Seven calendar days after `from` in local time: the same wall-clock
    // time, so across a daylight-saving change the interval is not 7 x 24 h.
    // `from` itself when that date does not exist.
    static QDateTime defaultEndDate(const QDateTime &from);
    // A record with every default, made at `now`.
    static VacationResponder madeAt(const QDateTime &now);

    // Enabled and `moment` within the period, both ends included; never when
    // the end lies before the start.
    bool isActive(const QDateTime &moment = QDateTime::currentDateTimeUtc()) const;

    bool operator==(const VacationResponder &) const = default;
};

template<>
struct json::Record<VacationResponder> {
    static constexpr auto fields = std::tuple{
        json::field("isEnabled", &VacationResponder::isEnabled),
        json::field("subject", &VacationResponder::subject),
        json::field("bodyText", &VacationResponder::bodyText),
        json::field("startDate", &VacationResponder::startDate),
        json::field("endDate", &VacationResponder::endDate),
        json::field("replyOncePerSender", &VacationResponder::replyOncePerSender),
        json::field("excludeMailingLists", &VacationResponder::excludeMailingLists),
    };
};

// The one vacation record under "orvane.vacation.responder", an object whose
// dates are seconds since 2001. Nothing is cached. Thread-safe: one store's
// operations run one at a time.
class VacationResponderStore {
public:
    static VacationResponderStore &standard();
    VacationResponderStore() : m_setting(key(), nullptr) {}
    explicit VacationResponderStore(UserDefaults &defaults) : m_setting(key(), &defaults) {}

    static QString key() { return QStringLiteral("orvane.vacation.responder"); }

    // The stored record, else a fresh record with every default (anything
    // stored that does not decode stays as it is).
    VacationResponder load() const;
    // Throws GenericError, writing nothing, when a date is not valid (JSON
    // has no form for it).
    void save(const VacationResponder &record);

private:
    StructuredSetting m_setting;
};

} // namespace orvane
