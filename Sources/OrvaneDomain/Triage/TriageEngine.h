#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Triage/SenderProfile.h"
#include "OrvaneDomain/Triage/TriageScore.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

// Scores a message's priority from its envelope alone, by six fixed
// heuristics and no language model: who sent it, urgent or bulk wording in
// the subject and snippet, whether it belongs to a conversation, its age,
// where the user stands among the recipients, and the sender's history.
//
// Each owner makes its own engine and keeps it; engines share nothing and
// keep nothing on disk. The owner addresses and the sender profiles start
// empty, and while they are empty scores rest on the message alone and stay
// below about 0.565; the desktop program fills both from its accounts and
// its stored mail (SenderProfileBook).
//
// Every table lookup lower-cases the address it looks up (the From address,
// each recipient) but nothing lower-cases what it is given: owner addresses
// and profile keys go in lower case or are never found.
//
// Main thread only. Only scoreBatch suspends (once, to let other work run),
// and calls made meanwhile apply to the envelopes it scores afterwards.
class TriageEngine {
public:
    struct Analysis {
        TriageScore score;
        // The analysis prompt written for the message.
        QString reasoning;
    };

    explicit TriageEngine(const DateProvider &clock = SystemDateProvider::shared());
    TriageEngine(const TriageEngine &) = delete;
    TriageEngine &operator=(const TriageEngine &) = delete;

    // Replaces the user's own addresses.
    void setOwnerEmails(QSet<QString> emails);
    // The "now" of the scores and of the profiles' importance.
    const DateProvider &clock() const { return m_clock; }

    TriageScore score(const MessageEnvelope &envelope) const;
    // The first AppConstants::AI::defaultTriageBatchSize envelopes scored,
    // highest score first, equal scores in input order; the rest are left
    // out. Gives way to the event loop once after every 50.
    orvane::Task<QList<QPair<MessageEnvelope, TriageScore>>> scoreBatch(QList<MessageEnvelope> envelopes);

    // The score refined with the urgency wording of the body (its plain
    // text, else its HTML as it is), weighed 0.3 against 0.7 of the
    // envelope's score; without a body the envelope's score. Nothing is
    // sent anywhere: the reasoning is the prompt a model would be given.
    // Never throws.
    orvane::Task<Analysis> deepAnalysis(MessageEnvelope envelope, std::optional<MessageBody> body);

    // Sender statistics. Each creates the sender's profile when it has none;
    // the address is the key exactly as given.
    void loadProfiles(QHash<QString, SenderProfile> profiles);
    QHash<QString, SenderProfile> allProfiles() const { return m_senderProfiles; }
    void recordNewMessage(const QString &senderEmail);
    void recordRead(const QString &senderEmail, double timeToReadSeconds);
    void recordReply(const QString &senderEmail);
    void recordArchivedWithoutReading(const QString &senderEmail);
    void setVIP(const QString &email, bool isVIP);

private:
    float scoreSenderImportance(const MessageEnvelope &envelope) const;
    float scoreContentUrgency(const MessageEnvelope &envelope) const;
    float scoreThreadActivity(const MessageEnvelope &envelope) const;
    float scoreTimeSensitivity(const MessageEnvelope &envelope) const;
    float scoreRecipientRelevance(const MessageEnvelope &envelope) const;
    float scoreHistoricalPattern(const MessageEnvelope &envelope) const;
    float detectUrgencyInBody(const QString &text) const;
    QString buildAnalysisPrompt(const MessageEnvelope &envelope, const std::optional<MessageBody> &body) const;

    // The stored profile of `email`, or a new one made now; then `change`,
    // then stored back.
    template<typename Change>
    void updateProfile(const QString &email, Change change);

    const DateProvider &m_clock;
    QHash<QString, SenderProfile> m_senderProfiles;
    QSet<QString> m_ownerEmails;
};

} // namespace orvane
