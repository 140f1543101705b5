#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcTeamCommentView, "TeamCommentView")

// The private notes of one thread, below the reading pane's body: the
// thread's notes oldest first, the field's text and the add. Notes live in
// the repository's thread_comments rows; they are never edited or deleted
// here. A change of thread reloads the list and keeps the field's text; a
// load or save that ends after the thread changed leaves the new thread's
// list alone.
class TeamCommentModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY threadIDChanged)
    // Each as {id, body, dateText}, in the order shown.
    Q_PROPERTY(QVariantList comments READ commentsVariant NOTIFY commentsChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)

public:
    using QObject::QObject;
    ~TeamCommentModel() override;

    // The repository the notes are read from and written to; without one
    // the list stays empty and nothing is stored.
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_repository = services.repository; }

    QString threadID() const { return m_threadID; }
    // A new thread starts its load; the same one changes nothing.
    void setThreadID(const QString &threadID);
    const QList<ThreadComment> &comments() const { return m_comments; }
    QVariantList commentsVariant() const;
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool isSaving() const { return m_isSaving; }
    // The add button: some text besides blanks and line breaks, and no save running.
    bool canAdd() const;

    // The date a note shows: its day in the user's locale, never the time.
    static QString dateText(const QDateTime &createdAt);

    // Stores the trimmed field as a note of the thread shown; a field of
    // blanks alone changes nothing.
    Q_INVOKABLE void addComment();
    // The list again from the store, as a new thread would load it.
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void threadIDChanged();
    void commentsChanged();
    void draftChanged();
    void isSavingChanged();
    void canAddChanged();
    // A load ran to its end (also a failed one, which empties the list).
    void loaded(const QString &threadID);
    // A save ended; `saved` is false when the store refused it.
    void saveFinished(bool saved);

private:
    orvane::Task<> load(QString threadID, quint64 generation);
    // `typed` is the field's text as the add was pressed.
    orvane::Task<> save(QString threadID, QString body, QString typed);
    void setSaving(bool saving);

    MessageRepository *m_repository = nullptr;
    QString m_threadID;
    QList<ThreadComment> m_comments;
    QString m_draft;
    bool m_isSaving = false;
    quint64 m_loadGeneration = 0;
};

} // namespace orvane::ui
