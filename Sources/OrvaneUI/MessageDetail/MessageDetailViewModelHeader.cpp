// The reading pane's header (subject, avatar, sender and recipients,
// paperclip, date, label chips) and the raw-source sheet: what they show of
// the pane's state and the few flags they change.

#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneUI/Contacts/ContactCardModel.h"
#include "OrvaneUI/MessageDetail/AttachmentPaneLayout.h"
#include "OrvaneUI/MessageDetail/MessageHeaderAvatars.h"
#include "OrvaneUI/Support/LabelChips.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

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
        // Hours and minutes: some locales' short form carries seconds.
        time = locale.timeFormat(QLocale::ShortFormat);
        time.remove(u":ss"_s);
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

void MessageDetailViewModel::setHeaderExpanded(bool expanded)
{
    if (m_isHeaderExpanded == expanded)
        return;
    m_isHeaderExpanded = expanded;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::toggleHeaderExpanded()
{
    setHeaderExpanded(!m_isHeaderExpanded);
}

void MessageDetailViewModel::setShowContactCard(bool show)
{
    if (m_showContactCard == show)
        return;
    m_showContactCard = show;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::setAttachmentsExpanded(bool expanded)
{
    if (m_attachmentsExpanded == expanded)
        return;
    m_attachmentsExpanded = expanded;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::setShowAttachmentPopover(bool show)
{
    if (m_showAttachmentPopover == show)
        return;
    m_showAttachmentPopover = show;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::setShowRawSource(bool show)
{
    if (m_showRawSource == show)
        return;
    m_showRawSource = show;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::setDetailPaneWidth(double width)
{
    if (qFuzzyCompare(m_detailPaneWidth + 1, width + 1))
        return;
    m_detailPaneWidth = width;
    Q_EMIT headerChanged();
}

void MessageDetailViewModel::toggleAttachments()
{
    if (AttachmentPaneLayout::usesSidePane(m_detailPaneWidth, m_defaults))
        setAttachmentsExpanded(!m_attachmentsExpanded);
    else
        setShowAttachmentPopover(!m_showAttachmentPopover);
}

// The tooltip and the name follow the side pane only: while the popover
// shows the attachments, the paperclip still offers to show them.
QString MessageDetailViewModel::attachmentsToolTip() const
{
    if (m_attachmentsExpanded)
        return u"Hide attachments"_s;
    const qsizetype count = m_attachments.size();
    return u"Show %1 attachment%2"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
}

QString MessageDetailViewModel::attachmentsAccessibleName() const
{
    return m_attachmentsExpanded ? u"Hide attachments"_s : u"Show attachments"_s;
}

QStringList MessageDetailViewModel::displayLabels() const
{
    return LabelChips::visibleLabels(m_labels);
}

QVariantList MessageDetailViewModel::toRecipientEntries() const
{
    return entries(m_toRecipients);
}

QVariantList MessageDetailViewModel::ccRecipientEntries() const
{
    return entries(m_ccRecipients);
}

QString MessageDetailViewModel::recipientSummary() const
{
    return m_toRecipients.join(u", "_s);
}

QString MessageDetailViewModel::headerDateText() const
{
    return headerDateText(m_date, QDateTime::currentDateTime());
}

QString MessageDetailViewModel::headerDateText(const QDateTime &date, const QDateTime &now)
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

int MessageDetailViewModel::avatarPaletteIndex() const
{
    return avatarPaletteIndex(m_fromEmail);
}

int MessageDetailViewModel::avatarPaletteIndex(const QString &fromEmail)
{
    // The sender card draws the same address in the same colours.
    return ui::ContactCardModel::gradientIndex(fromEmail);
}

QString MessageDetailViewModel::avatarInitial() const
{
    return text::avatarInitial(m_fromName);
}

QString MessageDetailViewModel::senderAvatarSource() const
{
    const QString base = u"image://"_s + MessageHeaderAvatarProvider::providerID();
    if (!m_senderContactPicture.isNull())
        return base + u"/contact/"_s + m_avatarKey + u'/' + QString::number(m_senderContactPicture.cacheKey());
    if (m_fromEmail.isEmpty())
        return {};
    return base + u"/logo/"_s + QString::fromLatin1(QUrl::toPercentEncoding(m_fromEmail));
}

// Bytes that do not decode are no picture: the logo, then the initial.
void MessageDetailViewModel::setSenderContactImage(std::optional<QByteArray> data)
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

// The paperclip's texts count the attachments, which come with the message.
// The header's sizes follow "general.textSize" as soon as the settings file
// changes, whoever wrote it.
void MessageDetailViewModel::setUpHeader()
{
    connect(this, &MessageDetailViewModel::messageChanged, this, &MessageDetailViewModel::headerChanged);
    m_announcedTextSize = textSize();
    connect(m_settingsWatcher.get(), &UserDefaultsWatcher::changed, this, [this] {
        const int size = textSize();
        if (size == m_announcedTextSize)
            return;
        m_announcedTextSize = size;
        Q_EMIT settingsChanged();
    });
}

} // namespace orvane
