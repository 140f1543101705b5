#pragma once

#include "OrvaneDomain/Threading/ThreadBuilder.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace orvane {

class MessageDetailViewModel;

// The conversation of the shown message: its reply trees and the team
// comments kept under the thread's key.
class MessageThreadModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    // Whether the body area shows the conversation as a reply tree.
    Q_PROPERTY(bool showsThreadTree READ showsThreadTree NOTIFY threadNodesChanged)
    Q_PROPERTY(QString currentThreadID READ currentThreadID NOTIFY messageChanged)
    Q_PROPERTY(bool teamCommentsEnabled READ teamCommentsEnabled NOTIFY showCommentsChanged)
    Q_PROPERTY(bool showComments READ showComments WRITE setShowComments NOTIFY showCommentsChanged)
    Q_PROPERTY(bool showsComments READ showsComments NOTIFY showCommentsChanged)

public:
    explicit MessageThreadModel(MessageDetailViewModel &pane);

    // The reply trees of the shown message's thread; empty unless the thread
    // holds at least two stored messages.
    const std::vector<ThreadNode> &threadNodes() const { return m_threadNodes; }
    bool showsThreadTree() const;
    // A body fetched on demand for a message of the conversation (the one
    // shown, stored without a body): the tree shows it too, since in a
    // conversation the tree stands in for the pane's own renderer.
    void takeFetchedBody(const Message &fetched);
    // The thread the shown message belongs to: the key of its comments.
    QString currentThreadID() const { return m_currentThreadID; }
    // The user's "team_comments" switch, read at every question.
    bool teamCommentsEnabled() const;
    // The pane's comments toggle; every message shown starts with it off.
    bool showComments() const { return m_showComments; }
    void setShowComments(bool show);
    // The comments show below the body: the toggle, the switch and a thread.
    bool showsComments() const;

Q_SIGNALS:
    void messageChanged();
    void threadNodesChanged();
    void showCommentsChanged();

private:
    friend class MessageDetailViewModel;

    MessageDetailViewModel &m_pane;
    std::vector<ThreadNode> m_threadNodes;
    QString m_currentThreadID;
    bool m_showComments = false;
};

} // namespace orvane
