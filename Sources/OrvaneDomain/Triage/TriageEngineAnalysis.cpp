// The triage engine's sender statistics and its deep analysis of one
// message with its body.

#include "OrvaneDomain/Triage/TriageEngine.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcTriageEngine, "TriageEngine")

} // namespace

template<typename Change>
void TriageEngine::updateProfile(const QString &email, Change change)
{
    auto found = m_senderProfiles.find(email);
    if (found == m_senderProfiles.end())
        found = m_senderProfiles.insert(email, SenderProfile{.email = email, .lastInteractionDate = m_clock.now()});
    change(*found);
}

void TriageEngine::loadProfiles(QHash<QString, SenderProfile> profiles)
{
    m_senderProfiles = std::move(profiles);
}

void TriageEngine::recordNewMessage(const QString &senderEmail)
{
    updateProfile(senderEmail, [](SenderProfile &profile) { ++profile.messageCount; });
}

void TriageEngine::recordRead(const QString &senderEmail, double timeToReadSeconds)
{
    updateProfile(senderEmail, [&](SenderProfile &profile) {
        ++profile.readCount;
        // The running mean over every recorded read.
        profile.averageReadTimeSeconds =
            (profile.averageReadTimeSeconds * double(profile.readCount - 1) + timeToReadSeconds) /
            double(profile.readCount);
        profile.lastInteractionDate = m_clock.now();
    });
}

void TriageEngine::recordReply(const QString &senderEmail)
{
    updateProfile(senderEmail, [&](SenderProfile &profile) {
        ++profile.repliedCount;
        profile.lastInteractionDate = m_clock.now();
    });
}

void TriageEngine::recordArchivedWithoutReading(const QString &senderEmail)
{
    updateProfile(senderEmail, [&](SenderProfile &profile) {
        ++profile.archivedWithoutReadingCount;
        profile.lastInteractionDate = m_clock.now();
    });
}

void TriageEngine::setVIP(const QString &email, bool isVIP)
{
    updateProfile(email, [&](SenderProfile &profile) { profile.isVIP = isVIP; });
}

orvane::Task<TriageEngine::Analysis> TriageEngine::deepAnalysis(MessageEnvelope envelope,
                                                                std::optional<MessageBody> body)
{
    const QString prompt = buildAnalysisPrompt(envelope, body);
    qCInfo(lcTriageEngine, "Deep analysis using enhanced heuristic scoring for %s",
           qUtf8Printable(privateValue(envelope.fromAddress)));
    const TriageScore base = score(envelope);
    float value = base.score;
    if (body) {
        const QString text = body->textBody.value_or(body->htmlBody.value_or(QString()));
        value = 0.7f * base.score + 0.3f * detectUrgencyInBody(text);
    }
    co_return Analysis{
        .score = {.score = std::min(1.0f, std::max(0.0f, value)), .factors = base.factors, .timestamp = m_clock.now()},
        .reasoning = prompt,
    };
}

QString TriageEngine::buildAnalysisPrompt(const MessageEnvelope &envelope, const std::optional<MessageBody> &body) const
{
    const QString name = envelope.fromName ? *envelope.fromName + u' ' : QString();
    QString preview;
    if (body && body->textBody)
        preview = perceived::prefix(*body->textBody, 500);
    else
        preview = envelope.snippet.value_or(u"(no preview)"_s);
    const QStringList lines{
        u"Analyze this email for priority scoring (0.0 to 1.0):"_s,
        QString(),
        u"From: "_s + name + u'<' + envelope.fromAddress + u'>',
        u"Subject: "_s + envelope.subject.value_or(u"(no subject)"_s),
        u"Date: "_s + envelope.date.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" +0000"_s,
        u"Has Attachments: "_s + (envelope.hasAttachments ? u"true"_s : u"false"_s),
        u"Thread: "_s + envelope.threadID.value_or(u"none"_s),
        QString(),
        u"Body Preview:"_s,
        preview,
        QString(),
        u"Score each factor 0.0-1.0:"_s,
        u"1. Sender importance (known contact, VIP, or unknown)"_s,
        u"2. Content urgency (time-sensitive language, action items)"_s,
        u"3. Thread activity (part of active conversation)"_s,
        u"4. Time sensitivity (deadline mentions, event invites)"_s,
        u"5. Recipient relevance (direct to user vs mass mail)"_s,
        QString(),
        u"Return JSON: { \"score\": 0.X, \"reasoning\": \"...\" }"_s,
    };
    return lines.join(u'\n');
}

} // namespace orvane
