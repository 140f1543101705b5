// The reading pane's header (subject, avatar, sender and recipients, date,
// label chips, pin) and the raw-source sheet.

#include "OrvaneUI/MessageDetail/MessageHeaderModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneUI/Contacts/ContactCardModel.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/MessageHeaderAvatars.h"
#include "OrvaneUI/Support/LabelChips.h"
#include "OrvaneUI/Support/TimeOfDay.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcHeaderLabels, "MessageDetailView+Banners")
ORVANE_LOG_CATEGORY(lcHeaderPin, "MessageDetail")

// Qt has no medium date style: the locale's long date without its weekday
// and with the month's short name ("Jan 5, 2026", "5. Jan. 2026").
QString mediumDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(u"d{4}[,.]?\\s*|\\s*[,.]?\\s*d{4}"_s);
    format.remove(weekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

// The one formatter of every header: the locale current at the first
// header, kept for the run.
struct HeaderDateFormatter {
    QLocale locale;
    QString date;
    QString time;

    HeaderDateFormatter()
    {
        date = mediumDateFormat(locale);
        time = timeOfDayFormat(locale);
    }
};

const HeaderDateFormatter &headerDateFormatter()
{
    static const HeaderDateFormatter formatter;
    return formatter;
}

QVariantList entries(const QStringList &addresses)
{
    QVariantList out;
    out.reserve(addresses.size());
    for (const QString &address : addresses)
        out.append(QVariantMap{{u"name"_s, address}, {u"email"_s, address}});
    return out;
}

} // namespace

// The header's sizes follow "general.textSize" as soon as the settings file
// changes, whoever wrote it.
MessageHeaderModel::MessageHeaderModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageHeaderModel::messageChanged);
    connect(&pane, &MessageDetailViewModel::settingsChanged, this, &MessageHeaderModel::settingsChanged);
    // The view's handlers of the header's flags look at them again with
    // every message shown.
    connect(this, &MessageHeaderModel::messageChanged, this, &MessageHeaderModel::headerChanged);
    m_announcedTextSize = pane.textSize();
    connect(&pane.settingsWatcher(), &UserDefaultsWatcher::changed, this, [this] {
        const int size = m_pane.textSize();
        if (size == m_announcedTextSize)
            return;
        m_announcedTextSize = size;
        Q_EMIT m_pane.settingsChanged();
    });
}

MessageHeaderModel::~MessageHeaderModel()
{
    if (!m_avatarKey.isEmpty())
        MessageHeaderAvatarProvider::withdraw(m_avatarKey);
}

int MessageHeaderModel::senderNameFontSize() const
{
    return m_pane.textSize();
}

void MessageHeaderModel::setHeaderExpanded(bool expanded)
{
    if (m_isHeaderExpanded == expanded)
        return;
    m_isHeaderExpanded = expanded;
    Q_EMIT headerChanged();
}

void MessageHeaderModel::toggleHeaderExpanded()
{
    setHeaderExpanded(!m_isHeaderExpanded);
}

void MessageHeaderModel::setShowContactCard(bool show)
{
    if (m_showContactCard == show)
        return;
    m_showContactCard = show;
    Q_EMIT headerChanged();
}

void MessageHeaderModel::setShowRawSource(bool show)
{
    if (m_showRawSource == show)
        return;
    m_showRawSource = show;
    Q_EMIT headerChanged();
}

QStringList MessageHeaderModel::displayLabels() const
{
    return LabelChips::visibleLabels(m_labels);
}

QVariantList MessageHeaderModel::toRecipientEntries() const
{
    return entries(m_toRecipients);
}

QVariantList MessageHeaderModel::ccRecipientEntries() const
{
    return entries(m_ccRecipients);
}

QString MessageHeaderModel::recipientSummary() const
{
    return m_toRecipients.join(u", "_s);
}

QString MessageHeaderModel::headerDateText() const
{
    return headerDateText(m_date, QDateTime::currentDateTime());
}

QString MessageHeaderModel::headerDateText(const QDateTime &date, const QDateTime &now)
{
    const HeaderDateFormatter &formatter = headerDateFormatter();
    const QDateTime local = date.toLocalTime();
    const QString time = formatter.locale.toString(local.time(), formatter.time);
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    if (days == 0)
        return u"Today, "_s + time;
    if (days == 1)
        return u"Yesterday, "_s + time;
    return formatter.locale.toString(local.date(), formatter.date) + u", "_s + time;
}

int MessageHeaderModel::avatarPaletteIndex() const
{
    return avatarPaletteIndex(m_fromEmail);
}

bool MessageHeaderModel::nameWritesAnotherAddress() const
{
    return nameWritesAnotherAddress(m_fromName, m_fromEmail);
}

bool MessageHeaderModel::nameWritesAnotherAddress(const QString &sentName, const QString &address)
{
    // Read as the reader reads it: a full-width or small commercial at, and
    // full-width letters, draw an address as plainly as their ASCII forms.
    const QString name = sentName.normalized(QString::NormalizationForm_KC);
    if (!name.contains(u'@'))
        return false;
    static const QRegularExpression written(uR"([^\s<>()\[\]"',;:@]+@[^\s<>()\[\]"',;:@]+)"_s);
    QRegularExpressionMatchIterator it = written.globalMatch(name);
    while (it.hasNext()) {
        if (it.next().captured(0).compare(address, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

int MessageHeaderModel::avatarPaletteIndex(const QString &fromEmail)
{
    // The sender card draws the same address in the same colours.
    return ui::ContactCardModel::gradientIndex(fromEmail);
}

QString MessageHeaderModel::avatarInitial() const
{
    return text::avatarInitial(m_fromName);
}

QString MessageHeaderModel::senderAvatarSource() const
{
    const QString base = u"image://"_s + MessageHeaderAvatarProvider::providerID();
    if (!m_senderContactPicture.isNull())
        return base + u"/contact/"_s + m_avatarKey + u'/' + QString::number(m_senderContactPicture.cacheKey());
    if (m_fromEmail.isEmpty())
        return {};
    return base + u"/logo/"_s + QString::fromLatin1(QUrl::toPercentEncoding(m_fromEmail));
}

// Bytes that do not decode are no picture: the logo, then the initial.
void MessageHeaderModel::setSenderContactImage(std::optional<QByteArray> data)
{
    m_senderContactImage = std::move(data);
    QImage picture;
    if (m_senderContactImage && !m_senderContactImage->isEmpty())
        picture.loadFromData(*m_senderContactImage);
    m_senderContactPicture = picture;
    if (m_avatarKey.isEmpty())
        m_avatarKey = MessageHeaderAvatarProvider::newKey();
    if (picture.isNull())
        MessageHeaderAvatarProvider::withdraw(m_avatarKey);
    else
        MessageHeaderAvatarProvider::publish(m_avatarKey, picture);
    Q_EMIT senderPictureChanged();
}

orvane::Task<> MessageHeaderModel::togglePin()
{
    if (m_pane.selectedMessageIDs().size() != 1)
        co_return;
    QPointer<MessageHeaderModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QString id = m_pane.selectedMessageIDs().constFirst();
    const quint64 shown = m_pane.selectionGeneration();
    const bool previous = m_isPinned;
    m_isPinned = !previous;
    Q_EMIT m_pane.messageChanged();
    std::exception_ptr failure;
    try {
        co_await services->togglePinned(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    qCCritical(lcHeaderPin, "Toggle pin failed: %s", qUtf8Printable(errorDescription(failure)));
    if (!self || shown != m_pane.selectionGeneration())
        co_return;
    m_isPinned = previous;
    Q_EMIT m_pane.messageChanged();
}

orvane::Task<> MessageHeaderModel::persistLabelRemoval(QString label)
{
    if (m_pane.selectedMessageIDs().size() != 1)
        co_return;
    QPointer<MessageHeaderModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QPointer<StatusBoard> board = m_pane.viewServices().statusBoard;
    const quint64 shown = m_pane.selectionGeneration();
    std::exception_ptr failure;
    try {
        co_await services->removeLabel(m_pane.selectedMessageIDs().constFirst(), label);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const QString description = errorDescription(failure);
    qCCritical(lcHeaderLabels, "removeLabel failed: %s", qUtf8Printable(description));
    if (board)
        board->setTransientError(u"Failed to remove label: "_s + description);
    if (!self || shown != m_pane.selectionGeneration() || m_labels.contains(label))
        co_return;
    m_labels.append(label);
    Q_EMIT m_pane.messageChanged();
}

void MessageHeaderModel::startTogglePin()
{
    orvane::detach(togglePin(), u"MessageDetailViewModel.togglePin"_s);
}

void MessageHeaderModel::removeLabel(const QString &label)
{
    if (m_labels.removeAll(label) > 0)
        Q_EMIT m_pane.messageChanged();
    orvane::detach(persistLabelRemoval(label), u"MessageDetailViewModel.removeLabel"_s);
}

} // namespace orvane
