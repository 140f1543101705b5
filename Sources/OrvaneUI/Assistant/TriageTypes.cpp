/*
 * Maps triage operations to their progress texts and back, and lists the quick actions in bar
 * order.
 */
#include "OrvaneUI/Assistant/TriageTypes.h"

namespace orvane::ui::triage {

QString rawValue(TriageOperation operation)
{
    switch (operation) {
    case TriageOperation::summarize:
        return QStringLiteral("Summarizing");
    case TriageOperation::replies:
        return QStringLiteral("Generating replies");
    case TriageOperation::score:
        return QStringLiteral("Scoring priority");
    case TriageOperation::snooze:
        // Snooze leaves the switch for the final return, so every path returns a text.
        break;
    }
    return QStringLiteral("Predicting snooze");
}

std::optional<TriageOperation> operationFromRawValue(const QString &raw)
{
    // Compares against rawValue(), so the texts are written once; an operation left out of this
    // list would not be found.
    for (const TriageOperation operation :
         {TriageOperation::summarize, TriageOperation::replies, TriageOperation::score, TriageOperation::snooze}) {
        if (rawValue(operation) == raw)
            return operation;
    }
    return std::nullopt;
}

QList<TriageQuickAction> allQuickActions()
{
    return {TriageQuickAction::archive, TriageQuickAction::snooze, TriageQuickAction::reply,
            TriageQuickAction::forward, TriageQuickAction::label};
}

} // namespace orvane::ui::triage
