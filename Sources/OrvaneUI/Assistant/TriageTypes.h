#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane::ui {

// The triage requests a phase can name; the raw value is the progress text.
enum class TriageOperation { summarize, replies, score, snooze };


namespace triage {
QString rawValue(TriageOperation operation);
// Exact; none for any other text.
std::optional<TriageOperation> operationFromRawValue(const QString &raw);
} // namespace triage

// Where the per-message AI work stands: nothing asked, the most recent start
// still loading, or how the most recent finish went. Deliberately without
// equality: callers tell the cases apart by their kind.
class TriagePhase {
public:
    enum class Kind { idle, loading, ready, error };

    static TriagePhase idle() { return TriagePhase(Kind::idle); }
    static TriagePhase loading(TriageOperation operation)
    {
        TriagePhase phase(Kind::loading);
        phase.m_operation = operation;
        return phase;
    }
    static TriagePhase ready() { return TriagePhase(Kind::ready); }
    static TriagePhase error(QString message)
    {
        TriagePhase phase(Kind::error);
        phase.m_message = std::move(message);
        return phase;
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::loading; }
    bool isLoading(TriageOperation operation) const { return isLoading() && m_operation == operation; }
    // The loading operation; summarize for any other kind.
    TriageOperation operation() const { return m_operation; }
    // The sentence of an error; empty for any other kind.
    const QString &message() const { return m_message; }

private:
    explicit TriagePhase(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    TriageOperation m_operation = TriageOperation::summarize;
    QString m_message;
};

// The panel's one-click actions, in bar order. The panel gives them their
// titles, symbols and keys.
enum class TriageQuickAction { archive, snooze, reply, forward, label };

} // namespace orvane::ui

namespace orvane {

template<>
struct EnumText<ui::TriageQuickAction> {
    using A = ui::TriageQuickAction;
    static constexpr std::pair<A, std::string_view> cases[] = {
        {A::archive, "archive"}, {A::snooze, "snooze"}, {A::reply, "reply"}, {A::forward, "forward"}, {A::label, "label"}};
};

} // namespace orvane

namespace orvane::ui::triage {
QList<TriageQuickAction> allQuickActions();
inline QString rawValue(TriageQuickAction action) { return toString(action); }
} // namespace orvane::ui::triage
