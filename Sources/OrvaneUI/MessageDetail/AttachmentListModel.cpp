/*
 * Shows the source message's attachments as rows and runs the open, save, zip and drag actions on
 * them. An action first takes a snapshot of the account, the message and its items, then goes on
 * as a detached coroutine. The model may be destroyed while one waits, so a coroutine checks a
 * QPointer before it touches the model again. Saving to a folder takes two steps: the request is
 * parked, a signal asks for the folder, and chooseFolder() or cancelFolderChoice() settles it.
 * Alerts and open questions wait in queues of which only the first is shown.
 */
#include "OrvaneUI/MessageDetail/AttachmentListModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Repository/AttachmentDownload.h"
#include "OrvaneUI/MessageDetail/AttachmentOpenRisk.h"
#include "OrvaneUI/MessageDetail/AttachmentPaneLayout.h"
#include "OrvaneUI/MessageDetail/AttachmentText.h"
#include "OrvaneDomain/Export/AttachmentZipper.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcAttachments, "MessageDetail")

const QString zipSetting = u"orvane.pref.downloadAllAsZip"_s;

QString describe(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const OrvaneError *>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}

// Awaits `task` into `result`; answers the failure's description, or nothing.
template<typename T>
orvane::Task<std::optional<QString>> failureOf(orvane::Task<T> task, T &result)
{
    // `result` is a reference into the caller's frame, so the caller has to await this at once, as
    // both callers do. On failure it keeps the value it had.
    try {
        result = co_await std::move(task);
    } catch (const std::exception &error) {
        co_return describe(error);
    }
    co_return std::nullopt;
}

} // namespace

AttachmentListModel::AttachmentListModel(QObject *parent)
    : AttachmentListModel(std::make_shared<LocalAttachmentFiles>(), UserDefaults::standard(), FileRevealer(), parent)
{
}

AttachmentListModel::AttachmentListModel(std::shared_ptr<AttachmentFiles> files, UserDefaults &defaults,
                                         FileRevealer revealer, QObject *parent)
    : QAbstractListModel(parent), m_files(std::move(files)), m_defaults(defaults), m_revealer(std::move(revealer))
{
}

AttachmentListModel::~AttachmentListModel() = default;

void AttachmentListModel::setSource(MessageDetailViewModel *source)
{
    if (m_source == source)
        return;
    // Only the stored connection is cut, so that the former source no longer triggers reload().
    disconnect(m_sourceConnection);
    m_source = source;
    if (source)
        m_sourceConnection = connect(source, &MessageDetailViewModel::messageChanged, this, &AttachmentListModel::reload);
    // The rows are replaced before sourceChanged, so its handlers already see the new list.
    // Without a source the list becomes empty.
    reload();
    Q_EMIT sourceChanged();
}

void AttachmentListModel::reload()
{
    const QList<AttachmentItem> items = m_source ? m_source->attachments()->items() : QList<AttachmentItem>();
    // An unchanged list is not reset, which spares the view from rebuilding its rows on a
    // messageChanged that left the attachments alone.
    if (items == m_items)
        return;
    beginResetModel();
    m_items = items;
    endResetModel();
    Q_EMIT countChanged();
}

int AttachmentListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AttachmentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const AttachmentItem &item = m_items.at(index.row());
    const QString size = AttachmentText::sizeText(item.sizeBytes);
    switch (role) {
    case IdRole:
        return item.id;
    case FileNameRole:
        return AttachmentText::plainName(item.fileName);
    case SizeTextRole:
        return size;
    case SymbolNameRole:
        return item.iconName();
    case TypeIconNameRole:
        return typeIconName(item.fileName);
    case ToolTipRole:
        return AttachmentText::isolatedName(item.fileName) + u" \u2014 "_s + size;
    case AccessibleNameRole:
        return u"Download "_s + AttachmentText::plainName(item.fileName) + u", "_s + size;
    case IsDownloadingRole:
        return m_downloading.contains(item.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> AttachmentListModel::roleNames() const
{
    return {{IdRole, "attachmentID"},       {FileNameRole, "fileName"},
            {SizeTextRole, "sizeText"},     {SymbolNameRole, "symbolName"},
            {TypeIconNameRole, "typeIconName"}, {ToolTipRole, "toolTip"},
            {AccessibleNameRole, "accessibleName"}, {IsDownloadingRole, "isDownloading"}};
}

QString AttachmentListModel::countText() const
{
    return AttachmentText::countText(m_items.size());
}

bool AttachmentListModel::downloadAllAsZip() const
{
    return m_defaults.boolValue(zipSetting).value_or(false);
}

void AttachmentListModel::setDownloadAllAsZip(bool zip)
{
    // A first choice equal to the default is still written: with nothing stored, setting false
    // passes this check and leaves an explicit false behind.
    if (downloadAllAsZip() == zip && m_defaults.hasStoredValue(zipSetting))
        return;
    m_defaults.set(zipSetting, zip);
    Q_EMIT downloadAllAsZipChanged();
}

QString AttachmentListModel::alertText() const
{
    return m_alerts.isEmpty() ? QString() : m_alerts.constFirst().text;
}

bool AttachmentListModel::usesSidePane(double width) const
{
    return AttachmentPaneLayout::usesSidePane(width, m_defaults);
}

QString AttachmentListModel::typeIconName(const QString &fileName)
{
    // Only the last suffix counts, so "a.tar.gz" is looked up as "gz".
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension.isEmpty())
        return {};
    static const QMimeDatabase database;
    // Matching a made-up name by extension alone means no file has to exist and no content is
    // read.
    const QMimeType type = database.mimeTypeForFile(u"file."_s + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    // The type's own icon is preferred to the generic one, and a name counts only if the current
    // icon theme has it. With neither there, the answer is empty.
    for (const QString &name : {type.iconName(), type.genericIconName()}) {
        if (QIcon::hasThemeIcon(name))
            return name;
    }
    return {};
}

std::optional<AttachmentListModel::Download> AttachmentListModel::currentDownload() const
{
    // Only one message selected, with its account known: anything else does
    // nothing, without a word.
    if (!m_source || !m_source->selectedMessageAccount() || m_source->selectedMessageIDs().size() != 1)
        return std::nullopt;
    // Account, message and items are taken now, so a selection that changes while the action runs
    // does not redirect it to another message.
    return Download{m_source->sharedServices(), *m_source->selectedMessageAccount(),
                    m_source->selectedMessageIDs().constFirst(), m_items};
}

std::optional<AttachmentItem> AttachmentListModel::item(const QString &id) const
{
    for (const AttachmentItem &candidate : m_items) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

void AttachmentListModel::setDownloading(const QString &id, bool downloading)
{
    // Calls that change nothing stop here, so callers may set or clear the mark again without
    // extra signals.
    if (m_downloading.contains(id) == downloading)
        return;
    if (downloading)
        m_downloading.insert(id);
    else
        m_downloading.remove(id);
    // The mark belongs to the id and not to a row: an id that has left the list is still recorded,
    // and only the row update falls away.
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id == id)
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {IsDownloadingRole});
    }
    Q_EMIT downloadingChanged();
}

// With `releasesID` the attachment keeps its downloading mark until the alert is dismissed;
// without it the caller deals with the mark itself.
void AttachmentListModel::showAttachmentError(const QString &message, std::optional<QString> releasesID)
{
    qCWarning(lcAttachments).noquote() << u"Attachment action failed: %1"_s.arg(privateValue(message));
    m_alerts.append({AttachmentText::alertText(message), std::move(releasesID)});
    // A later alert waits behind the first and is announced by dismissAlert() when its turn comes.
    if (m_alerts.size() == 1)
        Q_EMIT alertChanged();
}

// Ends one item's turn in a run that stops at the first failure: clears its mark, shows the
// failure if there is one, and answers whether the run may go on.
bool AttachmentListModel::endStep(const QString &id, const std::optional<QString> &failure)
{
    setDownloading(id, false);
    if (failure)
        showAttachmentError(*failure);
    return !failure;
}

void AttachmentListModel::dismissAlert()
{
    if (m_alerts.isEmpty())
        return;
    const Alert shown = m_alerts.takeFirst();
    if (shown.releasesID)
        setDownloading(*shown.releasesID, false);
    // Sent even when another alert follows, since alertText() then answers the next one in the
    // queue.
    Q_EMIT alertChanged();
}

// The arguments are taken by value so that they live in the coroutine's own frame while the fetch
// is under way.
orvane::Task<QByteArray> AttachmentListModel::fetch(Download download, AttachmentItem item)
{
    co_return co_await download.services->fetchAttachmentData(download.messageID, item.id, download.account);
}

orvane::Task<> AttachmentListModel::fetchAhead(Download download)
{
    // A single item gains nothing from a batch; the caller's own fetch handles it.
    if (download.items.size() < 2)
        co_return;
    QStringList ids;
    for (const AttachmentItem &item : std::as_const(download.items)) {
        ids.append(item.id);
        // All items are marked at once, before the wait. The callers clear the marks one by one as
        // they work through the list, so a caller that stops early must clear the rest.
        setDownloading(item.id, true);
    }
    // Only the download is touched after this: the pane may be gone.
    co_await download.services->fetchAttachmentsIntoCache(download.messageID, ids, download.account);
}

void AttachmentListModel::openAttachment(const QString &attachmentID)
{
    if (const std::optional<AttachmentItem> found = item(attachmentID))
        orvane::detach(openAttachmentAsync(*found), u"AttachmentListModel.open"_s);
}

orvane::Task<> AttachmentListModel::openAttachmentAsync(AttachmentItem item)
{
    const std::optional<Download> download = currentDownload();
    if (!download)
        co_return;
    // Becomes null if the model is destroyed during the wait. No member may be used after a
    // co_await until this has been checked.
    QPointer<AttachmentListModel> self(this);
    setDownloading(item.id, true);
    QByteArray data;
    const std::optional<QString> failure = co_await failureOf(fetch(*download, item), data);
    if (!self)
        co_return;
    if (failure) {
        showAttachmentError(*failure, item.id);
        co_return;
    }
    // The desktop's opener would launch a launcher, a script or a program
    // without a word: the user is asked first, told what the file is.
    if (const auto kind = AttachmentOpenRisk::runnableKind(item.fileName, data)) {
        // Nothing is being downloaded while the question waits for its answer; confirmOpen() sets
        // the mark again.
        setDownloading(item.id, false);
        // The fetched bytes stay with the question, so a confirmed open does not fetch them a
        // second time.
        m_openQuestions.append({item, std::move(data), AttachmentOpenRisk::questionTitle(item.fileName),
                                AttachmentOpenRisk::questionText(item.fileName, *kind)});
        // If a question is already showing, this one waits its turn and the visible text does not
        // change.
        if (m_openQuestions.size() == 1)
            Q_EMIT openQuestionChanged();
        co_return;
    }
    co_await writeAndOpen(std::move(item), std::move(data));
}

orvane::Task<> AttachmentListModel::writeAndOpen(AttachmentItem item, QByteArray data)
{
    QPointer<AttachmentListModel> self(this);
    // A share of its own keeps the file writer alive even if the model goes away during the write.
    std::shared_ptr<AttachmentFiles> files = m_files;
    QString path;
    const std::optional<QString> failure =
        co_await failureOf(files->writeTemporaryOpenableFile(std::move(data), item.fileName), path);
    if (!self)
        co_return;
    if (failure) {
        showAttachmentError(*failure, item.id);
        co_return;
    }
    LinkHandler::openSafe(QUrl::fromLocalFile(path), LinkHandler::fileURLSchemes());
    setDownloading(item.id, false);
}

QString AttachmentListModel::openQuestionTitle() const
{
    return m_openQuestions.isEmpty() ? QString() : m_openQuestions.constFirst().title;
}

QString AttachmentListModel::openQuestionText() const
{
    return m_openQuestions.isEmpty() ? QString() : m_openQuestions.constFirst().text;
}

void AttachmentListModel::confirmOpen()
{
    if (m_openQuestions.isEmpty())
        return;
    // Taken off the queue before the signal, so handlers read the next question, or empty texts
    // when none is left.
    OpenQuestion answered = m_openQuestions.takeFirst();
    Q_EMIT openQuestionChanged();
    setDownloading(answered.item.id, true);
    orvane::detach(writeAndOpen(std::move(answered.item), std::move(answered.data)), u"AttachmentListModel.open"_s);
}

void AttachmentListModel::cancelOpen()
{
    if (m_openQuestions.isEmpty())
        return;
    // Drops the fetched bytes along with the question. No downloading mark needs clearing, as it
    // was cleared before the question was queued.
    m_openQuestions.removeFirst();
    Q_EMIT openQuestionChanged();
}

void AttachmentListModel::downloadAllAttachments()
{
    if (downloadAllAsZip())
        downloadAllAttachmentsAsZip();
    else
        downloadAllAttachmentsToFolder();
}

void AttachmentListModel::downloadAllAttachmentsAsZip()
{
    orvane::detach(downloadAllAsZipAsync(), u"AttachmentListModel.zip"_s);
}

orvane::Task<> AttachmentListModel::downloadAllAsZipAsync()
{
    const std::optional<Download> download = currentDownload();
    if (!download)
        co_return;
    QPointer<AttachmentListModel> self(this);
    std::shared_ptr<AttachmentFiles> files = m_files;
    QList<AttachmentFiles::File> collected;
    co_await fetchAhead(*download);
    if (!self)
        co_return;
    // One at a time, in list order; the first failure ends the run before
    // anything is written.
    for (qsizetype i = 0; i < download->items.size(); ++i) {
        const AttachmentItem &item = download->items.at(i);
        setDownloading(item.id, true);
        std::optional<QString> failure;
        // A failure is only noted in the handler; the model is touched after the check below has
        // shown that it still exists.
        try {
            collected.append({item.fileName, co_await fetch(*download, item)});
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        if (!endStep(item.id, failure)) {
            // fetchAhead() marked the whole list, so the items not reached are cleared here. With
            // four items and a failure at i = 1, endStep() clears that one and this loop clears 2
            // and 3.
            for (const AttachmentItem &left : download->items.mid(i + 1))
                setDownloading(left.id, false);
            co_return;
        }
    }
    // The subject as it is now, after the last fetch.
    QString base = m_source ? m_source->header()->subject().trimmed() : QString();
    if (base.isEmpty())
        base = u"attachments"_s;
    QString destination;
    std::optional<QString> failure;
    // Finding the folder and a free name is inside the try as well, so a failure there reaches the
    // user as an alert just like a failed write.
    try {
        destination = files->resolvedPath(AttachmentZipper::zipFilename(base), files->downloadsFolder());
        co_await files->zip(std::move(collected), destination);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        // No id is passed, because each item's mark was already cleared in the loop above.
        showAttachmentError(*failure);
        co_return;
    }
    m_revealer.reveal({destination});
}

void AttachmentListModel::downloadAllAttachmentsToFolder()
{
    std::optional<Download> download = currentDownload();
    if (!download)
        return;
    // Read before the request is moved away on the next line.
    const qsizetype count = download->items.size();
    // Parked before the signal, so a handler that answers at once finds it. A newer request
    // replaces one that is still waiting.
    m_folderRequest = std::move(download);
    Q_EMIT folderChoiceRequested(AttachmentText::folderChooserMessage(count));
}

void AttachmentListModel::downloadAttachment(const QString &attachmentID)
{
    std::optional<Download> download = currentDownload();
    const std::optional<AttachmentItem> chosen = item(attachmentID);
    if (!download || !chosen)
        return;
    // Narrows the snapshot to the chosen attachment; the rest of the way is the same as for saving
    // all, with fetchAhead() skipping its batch.
    download->items = {*chosen};
    m_folderRequest = std::move(download);
    Q_EMIT folderChoiceRequested(AttachmentText::folderChooserMessage(chosen->fileName));
}

void AttachmentListModel::cancelFolderChoice()
{
    m_folderRequest.reset();
}

void AttachmentListModel::chooseFolder(const QUrl &folder)
{
    // Empties the parked request whatever the answer, so a second call does nothing, and a URL
    // that is not a local file ends the request too.
    std::optional<Download> download = std::exchange(m_folderRequest, std::nullopt);
    if (!download || !folder.isLocalFile())
        return;
    orvane::detach(saveAllToFolder(std::move(*download), folder.toLocalFile()), u"AttachmentListModel.folder"_s);
}

orvane::Task<> AttachmentListModel::saveAllToFolder(Download download, QString folder)
{
    QPointer<AttachmentListModel> self(this);
    std::shared_ptr<AttachmentFiles> files = m_files;
    QStringList written;
    // One attachment the folder refuses (a disk that filled up, say) or the
    // server cannot give costs only itself: the rest are saved, and one
    // alert at the end names each one that was not.
    QStringList failures;
    co_await fetchAhead(download);
    if (!self)
        co_return;
    // `download` is a by-value parameter kept in the coroutine's frame, so `item` stays valid
    // across the waits even when the model's own list is replaced.
    for (const AttachmentItem &item : download.items) {
        setDownloading(item.id, true);
        std::optional<QString> failure;
        // Fetch and write share one try, so either failure is recorded against this item and the
        // loop moves on.
        try {
            const QByteArray data = co_await fetch(download, item);
            written.append(co_await files->write(data, item.fileName, folder));
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        setDownloading(item.id, false);
        if (failure)
            failures.append(AttachmentText::notSavedText(item.fileName, *failure));
    }
    if (!failures.isEmpty())
        showAttachmentError(failures.join(u'\n'));
    // Files that were saved are revealed even if others failed: with three items and the second
    // refused, one alert names the second and the other two are revealed.
    if (!written.isEmpty())
        m_revealer.reveal(written);
}

void AttachmentListModel::prepareDrag(const QString &attachmentID)
{
    const std::optional<AttachmentItem> found = item(attachmentID);
    if (!found)
        return;
    // The lambda captures nothing and gets all it needs as parameters. Captures would be destroyed
    // with the lambda at the end of this statement, while parameters live on in the coroutine's
    // frame.
    orvane::detach(
        [](QPointer<AttachmentListModel> self, orvane::Task<QString> drag, QString id) -> orvane::Task<> {
            QString path;
            std::optional<QString> failure;
            try {
                path = co_await std::move(drag);
            } catch (const std::exception &error) {
                failure = describe(error);
            }
            // While the model exists, a prepared drag ends in exactly one of the two signals
            // below.
            if (!self)
                co_return;
            if (failure)
                Q_EMIT self->dragFailed(id, *failure);
            else
                Q_EMIT self->dragReady(id, QUrl::fromLocalFile(path));
        }(QPointer<AttachmentListModel>(this), dragFileAsync(*found), attachmentID),
        u"AttachmentListModel.drag"_s);
}

orvane::Task<QString> AttachmentListModel::dragFileAsync(AttachmentItem item)
{
    // Taken when the drag begins; the tile shows no spinner for it.
    const std::optional<Download> download = currentDownload();
    // Thrown instead of returning quietly as the other actions do, so that prepareDrag() can
    // answer the waiting drag with dragFailed.
    if (!download)
        throw AttachmentDownloadError::notFound();
    // Held locally because the model may be gone once the fetch returns; the line after it uses
    // only locals and parameters.
    std::shared_ptr<AttachmentFiles> files = m_files;
    const QByteArray data = co_await fetch(*download, item);
    co_return co_await files->writeDragFile(data, item.fileName);
}

} // namespace orvane
