#pragma once

#include "OrvaneUI/Compose/ComposeListModels.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

// The compose window's attachment strip: the files attached, added from the
// file dialog or a drop and taken off one by one, and the inline images the
// body shows.
class ComposeAttachmentsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")

    Q_PROPERTY(orvane::ui::ComposeAttachmentListModel *files READ files CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY attachmentsChanged)

public:
    ComposeAttachmentsModel();

    ComposeAttachmentListModel *files() { return &m_files; }
    int count() const { return m_files.count(); }
    const QList<ComposeAttachment> &values() const { return m_files.values(); }
    void append(const ComposeAttachment &attachment) { m_files.append(attachment); }
    void replace(const QList<ComposeAttachment> &attachments) { m_files.setValues(attachments); }

    Q_INVOKABLE void addAttachment(const QUrl &file);
    Q_INVOKABLE void addAttachments(const QList<QUrl> &files);
    Q_INVOKABLE void removeAttachment(const QString &id);

Q_SIGNALS:
    void attachmentsChanged();

private:
    ComposeAttachmentListModel m_files;
};

} // namespace orvane::ui
