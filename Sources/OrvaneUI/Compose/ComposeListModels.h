#pragma once

#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"
#include "OrvaneUI/ComposeWidgets/RecipientToken.h"
#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <concepts>
#include <functional>

namespace orvane::ui {

// What the compose window's lists share: a row count QML can bind to and
// one signal for any change of the rows.
class ComposeListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();
    // Rows were added, removed or replaced.
    void contentsChanged();
};

// A list of plain values shown as rows. Changes are reported row by row, so
// a view keeps the delegates of the rows that stayed.
template<typename T>
class ValueListModel : public ComposeListModel {
public:
    using ComposeListModel::ComposeListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_values.size()); }
    const QList<T> &values() const { return m_values; }

    // Replaces the list. Values that compare equal keep their rows: only the
    // run between the unchanged start and the unchanged end is removed and
    // inserted anew.
    void setValues(const QList<T> &values)
    {
        const qsizetype oldSize = m_values.size();
        qsizetype head = 0;
        qsizetype tail = 0;
        if constexpr (std::equality_comparable<T>) {
            if (values == m_values)
                return;
            while (head < oldSize && head < values.size() && m_values[head] == values[head])
                ++head;
            while (tail < oldSize - head && tail < values.size() - head
                   && m_values[oldSize - 1 - tail] == values[values.size() - 1 - tail])
                ++tail;
        }
        if (head + tail < oldSize) {
            beginRemoveRows({}, int(head), int(oldSize - tail - 1));
            m_values.remove(head, oldSize - tail - head);
            endRemoveRows();
        }
        if (head + tail < values.size()) {
            beginInsertRows({}, int(head), int(values.size() - tail - 1));
            for (qsizetype i = head; i < values.size() - tail; ++i)
                m_values.insert(i, values[i]);
            endInsertRows();
        }
        changed(oldSize);
    }

    void append(const T &value)
    {
        const qsizetype oldSize = m_values.size();
        beginInsertRows({}, int(oldSize), int(oldSize));
        m_values.append(value);
        endInsertRows();
        changed(oldSize);
    }

    // Removes every row whose value matches, each as its own removal.
    void removeIf(const std::function<bool(const T &)> &matches)
    {
        const qsizetype oldSize = m_values.size();
        for (qsizetype row = m_values.size() - 1; row >= 0; --row) {
            if (!matches(m_values[row]))
                continue;
            beginRemoveRows({}, int(row), int(row));
            m_values.removeAt(row);
            endRemoveRows();
        }
        if (m_values.size() != oldSize)
            changed(oldSize);
    }

protected:
    const T *valueAt(const QModelIndex &index) const
    {
        return index.isValid() && !index.parent().isValid() && index.row() < m_values.size() ? &m_values[index.row()]
                                                                                             : nullptr;
    }

private:
    void changed(qsizetype oldSize)
    {
        if (m_values.size() != oldSize)
            Q_EMIT countChanged();
        Q_EMIT contentsChanged();
    }

    QList<T> m_values;
};

// One address line's recipients (To, Cc or Bcc).
class RecipientTokenListModel : public ValueListModel<RecipientToken> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a compose window's address line")

public:
    enum Role { IDRole = Qt::UserRole + 1, NameRole, EmailRole, ShownTextRole };

    using ValueListModel::ValueListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Keeps the address line's field and this list the same from now on:
    // the field starts with the list's tokens, and each side follows the
    // other's changes (typed, chosen or removed chips; prefill).
    Q_INVOKABLE void bindField(orvane::ui::TokenFieldModel *field);
};

// The files and inline images of the message, in the order they were added.
class ComposeAttachmentListModel : public ValueListModel<ComposeAttachment> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a compose window's attachments")

public:
    enum Role { IDRole = Qt::UserRole + 1, FileNameRole, SizeBytesRole, MimeTypeRole, IsInlineRole };

    using ValueListModel::ValueListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The send-as identities of the sending account, for the From picker:
// "value" is the identity's id, "text" what the picker shows.
class SendIdentityListModel : public ValueListModel<SendIdentity> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a compose window's identities")

public:
    enum Role { ValueRole = Qt::UserRole + 1, TextRole };

    using ValueListModel::ValueListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace orvane::ui
