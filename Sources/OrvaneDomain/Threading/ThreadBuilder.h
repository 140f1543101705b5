#pragma once

#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Repository/ConversationThreading.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace orvane {

// One node of a reply tree. A plain value: copying a node copies its subtree.
template<typename MessageType>
struct BasicThreadNode {
    MessageType message;
    int depth = 0;
    bool isExpanded = false;
    std::vector<BasicThreadNode> children;
};

// Arranges the messages of one conversation into reply trees by their direct
// In-Reply-To link and lists a tree depth-first. Works on any message type with
// the fields `id` (QString), `messageIDRfc5322` and `inReplyTo`
// (std::optional<QString>) and `date` (QDateTime).
//
// Every input message appears in the result, once. Messages the reply links
// cannot place (members of a reply cycle, a message answering itself, replies
// to an empty Message-ID, replies below the depth cap) are appended after the
// real roots as extra roots without children, oldest first, so the thread view
// never hides a message that the conversation holds.
//
// Several messages may carry one Message-ID (a list's copy of a post beside
// the sender's own, a mailer that reuses ids). A reply to such an id is placed
// under the first of them the tree reaches, not under each: placed under each,
// a chain whose every message has two carriers doubles at every level, and
// forty messages made two million nodes.
template<typename MessageType>
class BasicThreadBuilder {
public:
    using Node = BasicThreadNode<MessageType>;

    static constexpr int maxDepth = 50;

    static std::vector<Node> build(const QList<MessageType> &messages)
    {
        std::vector<Node> roots;
        if (messages.isEmpty())
            return roots;
        Builder builder(messages);
        return builder.run();
    }

    static std::vector<Node> flatten(const std::vector<Node> &nodes)
    {
        std::vector<Node> result;
        for (const Node &node : nodes) {
            result.push_back(node);
            std::vector<Node> below = flatten(node.children);
            result.insert(result.end(), std::make_move_iterator(below.begin()),
                          std::make_move_iterator(below.end()));
        }
        return result;
    }

private:
    struct Builder {
        const QList<MessageType> &messages;
        QSet<QString> presentIDs;
        // The input positions of the replies to each Message-ID, in input
        // order: a conversation of thousands finds a node's replies without
        // reading every message for each node.
        QHash<QString, QList<qsizetype>> repliesTo;
        QString newestID;
        std::vector<bool> placed;
        // Each message's own Message-ID and the one it answers, as ids: the
        // headers are stored as written, and In-Reply-To may carry a comment
        // or fold ("<a@x> (Anna's note)"), which the conversation's filing
        // reads past and the tree must too.
        QList<std::optional<QString>> ownIDs;
        QList<std::optional<QString>> parentIDs;

        static std::optional<QString> idOf(const std::optional<QString> &header)
        {
            if (!header)
                return std::nullopt;
            const QStringList ids = ConversationThreading::messageIDs(*header);
            return ids.isEmpty() ? *header : ids.first();
        }

        explicit Builder(const QList<MessageType> &input)
            : messages(input), placed(size_t(input.size()), false)
        {
            ownIDs.reserve(messages.size());
            parentIDs.reserve(messages.size());
            for (qsizetype i = 0; i < messages.size(); ++i) {
                const MessageType &message = messages[i];
                ownIDs.append(idOf(message.messageIDRfc5322));
                parentIDs.append(idOf(message.inReplyTo));
                if (ownIDs[i])
                    presentIDs.insert(*ownIDs[i]);
                if (parentIDs[i])
                    repliesTo[*parentIDs[i]].append(i);
            }
            qsizetype newest = 0;
            for (qsizetype i = 1; i < messages.size(); ++i) {
                if (messages[i].date > messages[newest].date)
                    newest = i;
            }
            newestID = messages[newest].id;
        }

        QString keyOf(qsizetype index) const
        {
            return ownIDs[index] ? *ownIDs[index] : messages[index].id;
        }

        // Input positions sorted by date, ties keeping input order.
        QList<qsizetype> sortedByDate(QList<qsizetype> indexes) const
        {
            std::stable_sort(indexes.begin(), indexes.end(), [this](qsizetype a, qsizetype b) {
                return messages[a].date < messages[b].date;
            });
            return indexes;
        }

        Node makeNode(qsizetype index, int depth) const
        {
            Node node{messages[index], depth, messages[index].id == newestID, {}};
            return node;
        }

        Node buildNode(qsizetype index, int depth, QSet<QString> visited)
        {
            placed[size_t(index)] = true;
            visited.insert(keyOf(index));
            Node node = makeNode(index, depth);
            const auto &ownID = ownIDs[index];
            if (depth < maxDepth && ownID && !ownID->isEmpty()) {
                QList<qsizetype> children;
                for (qsizetype i : repliesTo.value(*ownID)) {
                    if (!placed[size_t(i)] && !visited.contains(keyOf(i)))
                        children.append(i);
                }
                for (qsizetype child : sortedByDate(children))
                    node.children.push_back(buildNode(child, depth + 1, visited));
            }
            return node;
        }

        std::vector<Node> run()
        {
            QList<qsizetype> rootIndexes;
            for (qsizetype i = 0; i < messages.size(); ++i) {
                const auto &parent = parentIDs[i];
                if (!parent || !presentIDs.contains(*parent))
                    rootIndexes.append(i);
            }
            std::vector<Node> roots;
            for (qsizetype index : sortedByDate(rootIndexes))
                roots.push_back(buildNode(index, 0, {}));

            QList<qsizetype> unplaced;
            for (qsizetype i = 0; i < messages.size(); ++i) {
                if (!placed[size_t(i)])
                    unplaced.append(i);
            }
            for (qsizetype index : sortedByDate(unplaced))
                roots.push_back(makeNode(index, 0));
            return roots;
        }
    };
};

// The reply trees of the thread view, over stored messages.
using ThreadNode = BasicThreadNode<Message>;
using ThreadBuilder = BasicThreadBuilder<Message>;

} // namespace orvane
