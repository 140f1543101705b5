#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// How a compose window is to open: for what, with which account, and what it
// is prefilled with.
struct ComposeContext {
    // What the window is opened for; `messageID` names the message replied
    // to, forwarded or reopened as a draft.
    struct Mode {
        // `newMessage` stands for a new, empty message.
        enum class Kind { reply, replyAll, forward, draft, newMessage };
        Kind kind = Kind::newMessage;
        QString messageID;

        static Mode reply(QString messageID) { return {Kind::reply, std::move(messageID)}; }
        static Mode replyAll(QString messageID) { return {Kind::replyAll, std::move(messageID)}; }
        static Mode forward(QString messageID) { return {Kind::forward, std::move(messageID)}; }
        static Mode draft(QString messageID) { return {Kind::draft, std::move(messageID)}; }
        static Mode newMessage() { return {Kind::newMessage, {}}; }
    };

    Mode mode = Mode::newMessage();
    std::optional<QString> accountID;
    // A mailto: link whose contents prefill the message.
    std::optional<QUrl> mailto;
    std::optional<QString> feedbackTo;
    std::optional<QString> feedbackSubject;
    std::optional<QString> feedbackBody;
};

} // namespace orvane
