#pragma once

#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The assistant's proposed replies, one chip each, in the order it gave
// them; and whether a request for them runs.
class QuickReplyListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the compose view model")
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, ToneRole, HelpTextRole };

    explicit QuickReplyListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_replies.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AIQuickReply> &replies() const { return m_replies; }
    void setReplies(QList<AIQuickReply> replies);
    std::optional<AIQuickReply> reply(const QString &id) const;
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);

    // "Use this quick reply (" + tone + ")".
    static QString helpText(ReplyTone tone);

Q_SIGNALS:
    void isLoadingChanged();
    void countChanged();

private:
    QList<AIQuickReply> m_replies;
    bool m_isLoading = false;
};

} // namespace orvane::ui
