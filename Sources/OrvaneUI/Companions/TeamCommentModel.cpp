#include "OrvaneUI/Companions/TeamCommentModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QLocale>
#include <QPointer>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane::ui {

TeamCommentModel::~TeamCommentModel() = default;

void TeamCommentModel::setThreadID(const QString &threadID)
{
    if (threadID == m_threadID)
        return;
    m_threadID = threadID;
    emit threadIDChanged();
    reload();
}

void TeamCommentModel::reload()
{
    detach(load(m_threadID, ++m_loadGeneration), u"thread comments: load"_s);
}

QVariantList TeamCommentModel::commentsVariant() const
{
    QVariantList list;
    list.reserve(m_comments.size());
    for (const ThreadComment &comment : m_comments)
        list.append(QVariantMap{{u"id"_s, comment.id},
                                {u"body"_s, comment.body},
                                {u"dateText"_s, dateText(comment.createdAt)}});
    return list;
}

void TeamCommentModel::setDraft(const QString &draft)
{
    if (draft == m_draft)
        return;
    const bool could = canAdd();
    m_draft = draft;
    emit draftChanged();
    if (could != canAdd())
        emit canAddChanged();
}

bool TeamCommentModel::canAdd() const
{
    return !m_isSaving && !m_draft.trimmed().isEmpty();
}

QString TeamCommentModel::dateText(const QDateTime &createdAt)
{
    return QLocale().toString(createdAt.toLocalTime().date(), QLocale::ShortFormat);
}

void TeamCommentModel::setSaving(bool saving)
{
    if (saving == m_isSaving)
        return;
    const bool could = canAdd();
    m_isSaving = saving;
    emit isSavingChanged();
    if (could != canAdd())
        emit canAddChanged();
}

void TeamCommentModel::addComment()
{
    // White space and line breaks go at both ends only; inner line breaks stay.
    const QString body = m_draft.trimmed();
    if (body.isEmpty())
        return;
    setSaving(true);
    // Not tied to the view's life: a note being stored is stored.
    detach(save(m_threadID, body, m_draft), u"thread comments: add"_s);
}

orvane::Task<> TeamCommentModel::load(QString threadID, quint64 generation)
{
    const QPointer<TeamCommentModel> self(this);
    MessageRepository *repository = m_repository;
    QList<ThreadComment> comments;
    try {
        if (repository)
            comments = co_await repository->workflow().fetchThreadComments(threadID);
    } catch (const std::exception &failure) {
        qCCritical(lcTeamCommentView).noquote()
            << u"Unhandled error in TeamCommentView: %1"_s.arg(privateValue(errorDescription(failure)));
        comments.clear();
    }
    // A newer thread's load owns the list now.
    if (!self || generation != self->m_loadGeneration)
        co_return;
    self->m_comments = std::move(comments);
    emit self->commentsChanged();
    emit self->loaded(threadID);
}

orvane::Task<> TeamCommentModel::save(QString threadID, QString body, QString typed)
{
    const QPointer<TeamCommentModel> self(this);
    MessageRepository *repository = m_repository;
    std::optional<ThreadComment> saved;
    try {
        if (repository)
            saved = co_await repository->workflow().addThreadComment(threadID, body);
    } catch (const std::exception &) {
        saved.reset();
    }
    if (!self)
        co_return;
    if (saved) {
        // The note belongs to the thread it was written under; another
        // thread shown meanwhile lists it only when it is opened again.
        if (saved->threadID == self->m_threadID) {
            self->m_comments.append(*saved);
            emit self->commentsChanged();
        }
        // The field stays editable while the note is stored: text typed
        // meanwhile is not the note, and clearing it would lose it.
        if (self->m_draft == typed)
            self->setDraft(QString());
    }
    self->setSaving(false);
    emit self->saveFinished(saved.has_value());
}

} // namespace orvane::ui
