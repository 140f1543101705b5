#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The pure decisions of the out-of-office reply: whether a sender is a
// machine, and whether a new message may be answered. No state, no storage;
// safe from any thread.
class VacationResponderPolicy {
public:
    VacationResponderPolicy() = delete;

    // Each sender gets at most one reply in this much elapsed time.
    static constexpr qint64 minimumReplyIntervalSeconds = 7 * 24 * 60 * 60;

    // Whole local parts of machine senders, at-sign included.
    static const QStringList &automatedPrefixes();

    // True when the lower-cased address starts with one of the prefixes, or
    // when the message carries a List-Unsubscribe header (even an empty one).
    static bool isAutomatedSender(const QString &senderEmail, const std::optional<QString> &listUnsubscribeHeader);

    // True when the message's header fields (names in any case) mark it as
    // one no automatic reply may answer (RFC 3834): Auto-Submitted with any
    // value other than "no" (another responder's reply, a notification),
    // Precedence "bulk", "list" or "junk", any List-* field of a mailing
    // list, or an empty Return-Path (a bounce, whose sender takes no mail).
    static bool isAutomaticMessage(const QMap<QString, QString> &headers);

    // The header field every automatic reply carries (RFC 3834 5.2), so that
    // other responders leave it unanswered.
    static constexpr const char *autoSubmittedField = "Auto-Submitted";
    static constexpr const char *autoReplied = "auto-replied";

    // False for the account's own address (any case), for a machine sender,
    // and while less than the minimum interval has passed since the last
    // reply (a last reply after `now` counts as recent).
    //
    // `isSenderInContacts` does not enter the decision: the contacts phase
    // has just given every sender a row, so refusing contacts would never
    // reply and requiring them would always reply. The interval alone keeps
    // the promise that each sender receives one reply per vacation period.
    static bool shouldAutoReply(const QString &senderEmail, const std::optional<QString> &ownEmail,
                                bool isSenderInContacts, const std::optional<QString> &listUnsubscribeHeader,
                                const std::optional<QDateTime> &lastReplyAt,
                                const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Whether a sender address can be written into the reply's To field as
    // it is: exactly one addr-spec of dot-atoms (local@domain), with no
    // space, control character, comma, group, quotes, comment or angle
    // bracket. A sender's address is outside text; anything else gets no
    // reply rather than a header it could bend.
    static bool isSingleAddress(const QString &address);

    // The reply's subject: "Re: " and the message's subject with CR, LF and
    // every other control character removed, or "Re: (no subject)".
    static QString replySubject(const std::optional<QString> &subject);
};

} // namespace orvane
