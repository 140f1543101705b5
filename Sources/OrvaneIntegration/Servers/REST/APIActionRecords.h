#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneData/Records/Rule.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The REST records of rules, triage and the status replies, with the checks
// a rule request must pass before it is stored. The coding conventions are
// those of APIRecords.h.

namespace orvane {

struct APIRuleCondition {
    QString field;
    QString operation;
    QString value;
};

struct APIRuleAction {
    QString type;
    std::optional<QString> value;
};

struct APIRuleCreateRequest {
    QString name;
    QList<APIRuleCondition> conditions;
    QList<APIRuleAction> actions;
    std::optional<QString> description;
};

struct APIRuleSummary {
    QString id;
    QString name;
    bool isEnabled = true;
    qint64 priority = 0;
    std::optional<QString> description;
};

struct APITriageRequest {
    std::optional<QString> provider;
    std::optional<QStringList> operations;
};

struct APITriageResponse {
    QString messageID;
    std::optional<QString> summary;
    std::optional<QStringList> keyPoints;
    std::optional<QStringList> actionItems;
    // A 32-bit score held as the double that prints as its shortest form
    // (apiPriorityScore), so 0.7f goes out as 0.7, not 0.699999988079071.
    std::optional<double> priorityScore;
    std::optional<QString> priorityTier;
    std::optional<QString> priorityReasoning;
    std::optional<QString> snoozeSuggestion;
};

struct APITriageActionRequest {
    QString action;
    std::optional<QString> snoozePreset;
    std::optional<QString> replyBody;
    std::optional<QString> labelName;
};

struct APISyncResponse {
    QString status;
    QString message;
};

struct APISuccessResponse {
    bool success = true;
    QString message;
};

// Declared with the others; no route answers with it, and the error reply
// the server writes carries no "code".
struct APIErrorResponse {
    bool error = true;
    QString reason;
    qint64 code = 0;
};

// A success reply with its fixed sentence.
APISuccessResponse succeeded(QString message);

// The rule a valid request stores: trimmed name, description, conditions and
// actions, a new id, enabled, priority 0. Throws RESTError 400 with the
// reason of the first check that fails, in the documented order.
Rule validatedRuleCreateRequest(const APIRuleCreateRequest &request);

// The preset a triage snooze names ("later_today", "NEXT_WEEK", ...);
// lower-cased first, and any other text is tomorrow.
SnoozePreset snoozePresetFromAPI(const QString &text);

// The double whose shortest printed form is the float's own.
double apiPriorityScore(float score);

template<>
struct json::Record<APIRuleCondition> {
    using T = APIRuleCondition;
    static constexpr auto fields = std::tuple{json::field("field", &T::field), json::field("operation", &T::operation),
                                              json::field("value", &T::value)};
};

template<>
struct json::Record<APIRuleAction> {
    using T = APIRuleAction;
    static constexpr auto fields = std::tuple{json::field("type", &T::type), json::field("value", &T::value)};
};

template<>
struct json::Record<APIRuleCreateRequest> {
    using T = APIRuleCreateRequest;
    static constexpr auto fields =
        std::tuple{json::field("name", &T::name), json::field("conditions", &T::conditions),
                   json::field("actions", &T::actions), json::field("description", &T::description)};
};

template<>
struct json::Record<APIRuleSummary> {
    using T = APIRuleSummary;
    static constexpr auto fields =
        std::tuple{json::field("id", &T::id), json::field("name", &T::name), json::field("isEnabled", &T::isEnabled),
                   json::field("priority", &T::priority), json::field("description", &T::description)};
};

template<>
struct json::Record<APITriageRequest> {
    using T = APITriageRequest;
    static constexpr auto fields =
        std::tuple{json::field("provider", &T::provider), json::field("operations", &T::operations)};
};

template<>
struct json::Record<APITriageResponse> {
    using T = APITriageResponse;
    static constexpr auto fields = std::tuple{
        json::field("messageID", &T::messageID),         json::field("summary", &T::summary),
        json::field("keyPoints", &T::keyPoints),         json::field("actionItems", &T::actionItems),
        json::field("priorityScore", &T::priorityScore), json::field("priorityTier", &T::priorityTier),
        json::field("priorityReasoning", &T::priorityReasoning), json::field("snoozeSuggestion", &T::snoozeSuggestion)};
};

template<>
struct json::Record<APITriageActionRequest> {
    using T = APITriageActionRequest;
    static constexpr auto fields =
        std::tuple{json::field("action", &T::action), json::field("snoozePreset", &T::snoozePreset),
                   json::field("replyBody", &T::replyBody), json::field("labelName", &T::labelName)};
};

template<>
struct json::Record<APISyncResponse> {
    using T = APISyncResponse;
    static constexpr auto fields = std::tuple{json::field("status", &T::status), json::field("message", &T::message)};
};

template<>
struct json::Record<APISuccessResponse> {
    using T = APISuccessResponse;
    static constexpr auto fields = std::tuple{json::field("success", &T::success), json::field("message", &T::message)};
};

template<>
struct json::Record<APIErrorResponse> {
    using T = APIErrorResponse;
    static constexpr auto fields = std::tuple{json::field("error", &T::error), json::field("reason", &T::reason),
                                              json::field("code", &T::code)};
};

} // namespace orvane
