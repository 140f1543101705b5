#pragma once

#include "OrvaneUI/Compose/ComposeListModels.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposeViewModel;

// The compose window's attachment strip: the files attached, added from the
// file dialog or a drop and taken off one by one.
class ComposeAttachmentsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")

    Q_PROPERTY(orvane::ui::ComposeAttachmentListModel *files READ files CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY attachmentsChanged)

public:
    explicit ComposeAttachmentsModel(ComposeViewModel &compose);

    ComposeAttachmentListModel *files() const;
    int count() const;

    Q_INVOKABLE void addAttachment(const QUrl &file);
    Q_INVOKABLE void addAttachments(const QList<QUrl> &files);
    Q_INVOKABLE void removeAttachment(const QString &id);

Q_SIGNALS:
    void attachmentsChanged();

private:
    ComposeViewModel &m_compose;
};

} // namespace orvane::ui
