#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// The one-click rewrites of a draft the compose help offers; each knows its
// label, icon, group and the instruction sent ahead of the draft.
enum class ComposeAIAction {
    improveWriting,
    fixGrammar,
    makeShorter,
    makeLonger,
    changeToneProfessional,
    changeToneFriendly,
    changeToneCasual,
    changeToneDirect,
    translate,
    summarize,
    generateSubject,
    continueWriting,
};

template<>
struct EnumText<ComposeAIAction> {
    using A = ComposeAIAction;
    static constexpr std::pair<A, std::string_view> cases[] = {
        {A::improveWriting, "improve"},
        {A::fixGrammar, "grammar"},
        {A::makeShorter, "shorter"},
        {A::makeLonger, "longer"},
        {A::changeToneProfessional, "tone_professional"},
        {A::changeToneFriendly, "tone_friendly"},
        {A::changeToneCasual, "tone_casual"},
        {A::changeToneDirect, "tone_direct"},
        {A::translate, "translate"},
        {A::summarize, "summarize"},
        {A::generateSubject, "subject"},
        {A::continueWriting, "continue"},
    };
};

// The groups the actions are shown in; the raw text is the group's label.
enum class ComposeAIActionCategory { edit, length, tone, transform };

template<>
struct EnumText<ComposeAIActionCategory> {
    using C = ComposeAIActionCategory;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::edit, "Edit"}, {C::length, "Length"}, {C::tone, "Tone"}, {C::transform, "Transform"}};
};

namespace compose_ai {

// The twelve actions, in the order above.
QList<ComposeAIAction> allActions();
// The four groups, in the order above.
QList<ComposeAIActionCategory> allCategories();

QString displayName(ComposeAIAction action);
QString iconName(ComposeAIAction action);
ComposeAIActionCategory category(ComposeAIAction action);
// The fixed instruction; `language` is read by translate alone (French when
// none is given, inserted as it is otherwise).
QString instruction(ComposeAIAction action, const std::optional<QString> &language = std::nullopt);
// The instruction, two line feeds, then `text` unchanged.
QString buildPrompt(ComposeAIAction action, const QString &text,
                    const std::optional<QString> &language = std::nullopt);

} // namespace compose_ai

} // namespace orvane
