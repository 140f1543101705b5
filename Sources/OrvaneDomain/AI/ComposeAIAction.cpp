#include "OrvaneDomain/AI/ComposeAIAction.h"

namespace orvane::compose_ai {

QList<ComposeAIAction> allActions()
{
    const auto cases = allCases<ComposeAIAction>();
    return QList<ComposeAIAction>(cases.begin(), cases.end());
}

QList<ComposeAIActionCategory> allCategories()
{
    const auto cases = allCases<ComposeAIActionCategory>();
    return QList<ComposeAIActionCategory>(cases.begin(), cases.end());
}

QString displayName(ComposeAIAction action)
{
    switch (action) {
    case ComposeAIAction::improveWriting:
        return QStringLiteral("Improve Writing");
    case ComposeAIAction::fixGrammar:
        return QStringLiteral("Fix Grammar & Spelling");
    case ComposeAIAction::makeShorter:
        return QStringLiteral("Make Shorter");
    case ComposeAIAction::makeLonger:
        return QStringLiteral("Make Longer");
    case ComposeAIAction::changeToneProfessional:
        return QStringLiteral("Professional Tone");
    case ComposeAIAction::changeToneFriendly:
        return QStringLiteral("Friendly Tone");
    case ComposeAIAction::changeToneCasual:
        return QStringLiteral("Casual Tone");
    case ComposeAIAction::changeToneDirect:
        return QStringLiteral("Direct Tone");
    case ComposeAIAction::translate:
        // Three full stops, as the menu shows it.
        return QStringLiteral("Translate...");
    case ComposeAIAction::summarize:
        return QStringLiteral("Summarize");
    case ComposeAIAction::generateSubject:
        return QStringLiteral("Generate Subject Line");
    case ComposeAIAction::continueWriting:
        return QStringLiteral("Continue Writing");
    }
    return {};
}

QString iconName(ComposeAIAction action)
{
    switch (action) {
    case ComposeAIAction::improveWriting:
        return QStringLiteral("wand.and.stars");
    case ComposeAIAction::fixGrammar:
        return QStringLiteral("textformat.abc");
    case ComposeAIAction::makeShorter:
        return QStringLiteral("arrow.down.right.and.arrow.up.left");
    case ComposeAIAction::makeLonger:
        return QStringLiteral("arrow.up.left.and.arrow.down.right");
    case ComposeAIAction::changeToneProfessional:
        return QStringLiteral("briefcase");
    case ComposeAIAction::changeToneFriendly:
        return QStringLiteral("face.smiling");
    case ComposeAIAction::changeToneCasual:
        return QStringLiteral("hand.wave");
    case ComposeAIAction::changeToneDirect:
        return QStringLiteral("bolt");
    case ComposeAIAction::translate:
        return QStringLiteral("globe");
    case ComposeAIAction::summarize:
        return QStringLiteral("doc.plaintext");
    case ComposeAIAction::generateSubject:
        return QStringLiteral("text.cursor");
    case ComposeAIAction::continueWriting:
        return QStringLiteral("ellipsis");
    }
    return {};
}

ComposeAIActionCategory category(ComposeAIAction action)
{
    switch (action) {
    case ComposeAIAction::improveWriting:
    case ComposeAIAction::fixGrammar:
        return ComposeAIActionCategory::edit;
    case ComposeAIAction::makeShorter:
    case ComposeAIAction::makeLonger:
    case ComposeAIAction::continueWriting:
        return ComposeAIActionCategory::length;
    case ComposeAIAction::changeToneProfessional:
    case ComposeAIAction::changeToneFriendly:
    case ComposeAIAction::changeToneCasual:
    case ComposeAIAction::changeToneDirect:
        return ComposeAIActionCategory::tone;
    case ComposeAIAction::translate:
    case ComposeAIAction::summarize:
    case ComposeAIAction::generateSubject:
        return ComposeAIActionCategory::transform;
    }
    return ComposeAIActionCategory::edit;
}

QString instruction(ComposeAIAction action, const std::optional<QString> &language)
{
    switch (action) {
    case ComposeAIAction::improveWriting:
        return QStringLiteral("Improve the writing quality of the following email text. Fix awkward phrasing, improve "
                              "clarity and flow, while keeping the original meaning and voice. Return only the "
                              "improved text, nothing else.");
    case ComposeAIAction::fixGrammar:
        return QStringLiteral("Fix all grammar, spelling, and punctuation errors in the following email text. Make "
                              "minimal changes \u2014 only correct errors, don't rewrite. Return only the corrected "
                              "text.");
    case ComposeAIAction::makeShorter:
        return QStringLiteral("Make the following email text more concise. Remove redundancy, tighten sentences, but "
                              "keep all essential information. Return only the shortened text.");
    case ComposeAIAction::makeLonger:
        return QStringLiteral("Expand the following email text with more detail, examples, or elaboration where "
                              "appropriate. Maintain the same tone. Return only the expanded text.");
    case ComposeAIAction::changeToneProfessional:
        return QStringLiteral("Rewrite the following email text in a professional, business-appropriate tone. Keep "
                              "the same content and meaning. Return only the rewritten text.");
    case ComposeAIAction::changeToneFriendly:
        return QStringLiteral("Rewrite the following email text in a warm, friendly tone. Keep the same content and "
                              "meaning. Return only the rewritten text.");
    case ComposeAIAction::changeToneCasual:
        return QStringLiteral("Rewrite the following email text in a casual, relaxed tone. Keep the same content and "
                              "meaning. Return only the rewritten text.");
    case ComposeAIAction::changeToneDirect:
        return QStringLiteral("Rewrite the following email text to be direct and to-the-point. Remove pleasantries "
                              "and filler. Keep essential information. Return only the rewritten text.");
    case ComposeAIAction::translate:
        return QStringLiteral("Translate the following email text to ") + language.value_or(QStringLiteral("French"))
               + QStringLiteral(". Preserve formatting and paragraph structure. Return only the translated text.");
    case ComposeAIAction::summarize:
        return QStringLiteral("Summarize the following email text in 1-3 bullet points. Return only the summary "
                              "bullets.");
    case ComposeAIAction::generateSubject:
        return QStringLiteral("Generate a concise, descriptive email subject line for the following email body. "
                              "Return only the subject line, nothing else.");
    case ComposeAIAction::continueWriting:
        return QStringLiteral("Continue writing the following email naturally. Add 2-3 more sentences that logically "
                              "follow. Match the existing tone and style. Return only the continuation (not the "
                              "original text).");
    }
    return {};
}

QString buildPrompt(ComposeAIAction action, const QString &text, const std::optional<QString> &language)
{
    return instruction(action, language) + QStringLiteral("\n\n") + text;
}

} // namespace orvane::compose_ai
