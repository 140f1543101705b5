#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneUI/MessageDetail/AttachmentFiles.h"
#include "OrvaneUI/Support/FileRevealer.h"
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {

class UserDefaults;

// The attachment strip of the reading pane: one row per attachment of the
// shown message (as the pane loaded them, inline parts included, unsorted),
// and every action behind the tiles: open one, download all as one zip
// archive in Downloads or one by one into a chosen folder, and the file a
// drag offers. Failures other than a drag's end in one alert at a time.
class AttachmentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(orvane::MessageDetailViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(bool downloadAllAsZip READ downloadAllAsZip WRITE setDownloadAllAsZip NOTIFY downloadAllAsZipChanged)
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY alertChanged)
    Q_PROPERTY(QString alertText READ alertText NOTIFY alertChanged)
    // The question before a file that could run is opened.
    Q_PROPERTY(bool openQuestionVisible READ openQuestionVisible NOTIFY openQuestionChanged)
    Q_PROPERTY(QString openQuestionTitle READ openQuestionTitle NOTIFY openQuestionChanged)
    Q_PROPERTY(QString openQuestionText READ openQuestionText NOTIFY openQuestionChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        SizeTextRole,
        SymbolNameRole,
        TypeIconNameRole,
        ToolTipRole,
        AccessibleNameRole,
        IsDownloadingRole,
    };

    explicit AttachmentListModel(QObject *parent = nullptr);
    AttachmentListModel(std::shared_ptr<AttachmentFiles> files, UserDefaults &defaults, FileRevealer revealer,
                        QObject *parent = nullptr);
    ~AttachmentListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    MessageDetailViewModel *source() const { return m_source; }
    void setSource(MessageDetailViewModel *source);
    int count() const { return int(m_items.size()); }
    QString countText() const;
    bool downloadAllAsZip() const;
    void setDownloadAllAsZip(bool zip);
    bool alertVisible() const { return !m_alerts.isEmpty(); }
    QString alertText() const;
    bool openQuestionVisible() const { return !m_openQuestions.isEmpty(); }
    QString openQuestionTitle() const;
    QString openQuestionText() const;
    const QSet<QString> &downloadingIDs() const { return m_downloading; }

    // The side pane's rule for a reading pane this wide.
    Q_INVOKABLE bool usesSidePane(double width) const;
    // The freedesktop icon for the file name's type; empty when the name has
    // no extension or the type is unknown (the tile then shows its symbol).
    static QString typeIconName(const QString &fileName);

    // The tile's Open: fetch, write a fresh copy, open it. A file that
    // could run (a desktop launcher, a script, a program) is opened only
    // once the user has answered the question naming its type.
    Q_INVOKABLE void openAttachment(const QString &attachmentID);
    // The question's answers: open the file anyway, or leave it.
    Q_INVOKABLE void confirmOpen();
    Q_INVOKABLE void cancelOpen();
    // "Download All": zip or folder, by the setting at this moment.
    Q_INVOKABLE void downloadAllAttachments();
    Q_INVOKABLE void downloadAllAttachmentsAsZip();
    // Asks for a folder (folderChoiceRequested); the view answers with
    // chooseFolder or cancelFolderChoice.
    Q_INVOKABLE void downloadAllAttachmentsToFolder();
    // The tile's Download: saves this one attachment into a folder the user
    // chooses in the same dialog (asked as folderChoiceRequested).
    Q_INVOKABLE void downloadAttachment(const QString &attachmentID);
    Q_INVOKABLE void chooseFolder(const QUrl &folder);
    Q_INVOKABLE void cancelFolderChoice();
    // The start of a tile drag: the file is fetched and written first (no
    // lazy file promises on X11 and Wayland), then dragReady offers it.
    Q_INVOKABLE void prepareDrag(const QString &attachmentID);
    // The alert's OK.
    Q_INVOKABLE void dismissAlert();

    // The same actions for callers that wait for them.
    orvane::Task<> openAttachmentAsync(AttachmentItem item);
    orvane::Task<> downloadAllAsZipAsync();
    orvane::Task<QString> dragFileAsync(AttachmentItem item);

Q_SIGNALS:
    void sourceChanged();
    void countChanged();
    void downloadAllAsZipChanged();
    void alertChanged();
    void openQuestionChanged();
    void downloadingChanged();
    void folderChoiceRequested(const QString &message);
    void dragReady(const QString &attachmentID, const QUrl &file);
    void dragFailed(const QString &attachmentID, const QString &message);

private:
    // What every download takes at its start and keeps to its end.
    struct Download {
        // Kept alive by the download itself, whatever happens to the pane.
        std::shared_ptr<MessageDetailServices> services;
        Account account;
        QString messageID;
        QList<AttachmentItem> items;
    };
    // A fetched file waiting for the user's answer before it is opened.
    struct OpenQuestion {
        AttachmentItem item;
        QByteArray data;
        QString title;
        QString text;
    };
    struct Alert {
        QString text;
        // An open keeps its spinner until its alert is dismissed.
        std::optional<QString> releasesID;
    };

    void reload();
    std::optional<Download> currentDownload() const;
    std::optional<AttachmentItem> item(const QString &id) const;
    orvane::Task<QByteArray> fetch(Download download, AttachmentItem item);
    // Every attachment of a download of several, fetched into the cache
    // over one connection before they are taken one by one (each would
    // otherwise log in to the server for itself). The spinners of all show
    // meanwhile.
    orvane::Task<> fetchAhead(Download download);
    // Writes the fresh copy and hands it to the desktop; the spinner of the
    // item is on and ends here.
    orvane::Task<> writeAndOpen(AttachmentItem item, QByteArray data);
    orvane::Task<> saveAllToFolder(Download download, QString folder);
    void setDownloading(const QString &id, bool downloading);
    void showAttachmentError(const QString &message, std::optional<QString> releasesID = std::nullopt);
    // Ends one attachment's turn in a "Download All": its spinner stops and
    // a failure is shown; false when the run ends there.
    bool endStep(const QString &id, const std::optional<QString> &failure);

    std::shared_ptr<AttachmentFiles> m_files;
    UserDefaults &m_defaults;
    FileRevealer m_revealer;
    QPointer<MessageDetailViewModel> m_source;
    QMetaObject::Connection m_sourceConnection;
    QList<AttachmentItem> m_items;
    QSet<QString> m_downloading;
    QList<Alert> m_alerts;
    QList<OpenQuestion> m_openQuestions;
    std::optional<Download> m_folderRequest;
};

} // namespace orvane
