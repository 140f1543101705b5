#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneData/Records/RecordSupport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// The kinds of new mail a trigger rule of the coding-assistant bridge fires
// on. The raw texts are what the rules file and the trigger files hold.
enum class ClaudeCodeTriggerEvent {
    urgentEmail,
    invoiceDetected,
    securityAlert,
    appointmentRequest,
    highPriorityUnread,
    bulkNewsletterArrival,
};

template<>
struct EnumText<ClaudeCodeTriggerEvent> {
    static constexpr std::pair<ClaudeCodeTriggerEvent, std::string_view> cases[] = {
        {ClaudeCodeTriggerEvent::urgentEmail, "urgent_email"},
        {ClaudeCodeTriggerEvent::invoiceDetected, "invoice_detected"},
        {ClaudeCodeTriggerEvent::securityAlert, "security_alert"},
        {ClaudeCodeTriggerEvent::appointmentRequest, "appointment_request"},
        {ClaudeCodeTriggerEvent::highPriorityUnread, "high_priority_unread"},
        {ClaudeCodeTriggerEvent::bulkNewsletterArrival, "bulk_newsletter_arrival"},
    };
};

// One trigger rule: which event fires it, whether it is on, the user's own
// prompt template (the event's built-in prompt when absent) and the one
// account it is limited to (every account when absent). Made with designated
// initialisers; the id is a fresh upper-case UUID and the rule is enabled
// unless told otherwise.
struct ClaudeCodeTriggerRule {
    QString id = newRecordID();
    ClaudeCodeTriggerEvent event = ClaudeCodeTriggerEvent::urgentEmail;
    bool isEnabled = true;
    std::optional<QString> prompt;
    std::optional<QString> accountFilter;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    bool operator==(const ClaudeCodeTriggerRule &) const = default;
};

// The message behind one trigger file; `prompt` is the one member always
// written.
struct TriggerContext {
    std::optional<QString> messageID;
    std::optional<QString> accountID;
    std::optional<QString> subject;
    std::optional<QString> from;
    std::optional<QString> snippet;
    std::optional<QString> priority;
    QString prompt;

    bool operator==(const TriggerContext &) const = default;
};

// One trigger file, left for a hook or a later run of the tool to pick up.
// Holds texts only: `timestamp` is already in its written form.
struct TriggerFileContent {
    QString triggerID;
    QString event;
    QString timestamp;
    TriggerContext context;

    bool operator==(const TriggerFileContent &) const = default;
};

namespace claudecode {

// The rules file: a JSON array of one object per rule, two spaces a level,
// keys sorted, "createdAt" in whole seconds of UTC ("2025-03-01T09:30:00Z").
QByteArray encodeRules(const QList<ClaudeCodeTriggerRule> &rules);
// Reads the rules file whole or not at all: anything but an array, a rule
// missing a required member or holding one of another type, an event that is
// not one of the raw texts, or a "createdAt" in another form throws
// JsonDecodingError. Absent or null "prompt" and "accountFilter" read as
// absent; members it does not know are ignored.
QList<ClaudeCodeTriggerRule> decodeRules(const QByteArray &text);

// A trigger file, laid out like the rules file.
QByteArray encodeTriggerFile(const TriggerFileContent &content);
// All four top-level members are required, and in "context" only "prompt".
// Throws JsonDecodingError.
TriggerFileContent decodeTriggerFile(const QByteArray &text);

} // namespace claudecode
} // namespace orvane
