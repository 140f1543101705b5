// The Screener tab's "Blocked Domains" and "Always Allow" sections, over the
// blocked-sender store the pipeline asks.

#include "OrvaneUI/Settings/ScreenerTabModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

using EntryType = BlockedSenderManager::EntryType;

// Rebuilt from the store on every call and kept in the store's order. Without a store the list is
// empty. Allow-list entries are left out here and are picked up by allowedEntries instead.
QVariantList ScreenerTabModel::blockedDomains() const
{
    // The screener's blocks of single senders are listed with the domains:
    // a block the user cannot see is one the user cannot take back.
    QVariantList rows;
    if (const auto store = senderStore()) {
        for (const BlockedSenderManager::BlockedEntry &entry : store->blockedEntries()) {
            if (entry.entryType == EntryType::domain || entry.entryType == EntryType::address)
                rows.append(QVariantMap{{u"id"_s, entry.id},
                                        {u"value"_s, entry.value},
                                        {u"isDomain"_s, entry.entryType == EntryType::domain}});
        }
    }
    return rows;
}

// The counterpart of blockedDomains over the same store entries: it takes only the two whitelist
// types, so no entry shows in both sections. isDomain tells a whole allowed domain from a single
// allowed address.
QVariantList ScreenerTabModel::allowedEntries() const
{
    QVariantList rows;
    if (const auto store = senderStore()) {
        for (const BlockedSenderManager::BlockedEntry &entry : store->blockedEntries()) {
            if (entry.entryType == EntryType::whitelistAddress || entry.entryType == EntryType::whitelistDomain)
                rows.append(QVariantMap{{u"id"_s, entry.id},
                                        {u"value"_s, entry.value},
                                        {u"isDomain"_s, entry.entryType == EntryType::whitelistDomain}});
        }
    }
    return rows;
}

// Setting the text it already holds emits nothing, which keeps a two-way binding with the text
// field from looping.
void ScreenerTabModel::setNewBlockedDomain(const QString &text)
{
    if (text == m_newBlockedDomain)
        return;
    m_newBlockedDomain = text;
    Q_EMIT senderFieldsChanged();
}

void ScreenerTabModel::setNewAllowedEntry(const QString &text)
{
    if (text == m_newAllowedEntry)
        return;
    m_newAllowedEntry = text;
    Q_EMIT senderFieldsChanged();
}

// Tests for blank text only. Whether the text is a usable domain is decided in
// addBlockedDomainTask, which then reports the reason.
bool ScreenerTabModel::canBlockDomain() const
{
    return !BlockedSenderManager::trimmedBlanks(m_newBlockedDomain).isEmpty();
}

bool ScreenerTabModel::canAllow() const
{
    return !BlockedSenderManager::trimmedBlanks(m_newAllowedEntry).isEmpty();
}

// A refused entry keeps its text in the field and sets the error beside it, so the user can
// correct it. An accepted one is trimmed and lower-cased, e.g. " Shop.COM " becomes "shop.com",
// before the field it was read from is cleared. No member is touched after the co_await, so the
// tab may close while the store works.
orvane::Task<> ScreenerTabModel::addBlockedDomainTask()
{
    const BlockedSenderManager::DomainValidationResult check =
        BlockedSenderManager::validateDomainEntry(m_newBlockedDomain);
    if (!check.isValid) {
        m_domainBlockError = check.error;
        Q_EMIT senderFieldsChanged();
        co_return;
    }
    // Stored as the check read it: a blank kept at the end would match no
    // sender's domain.
    const QString domain = BlockedSenderManager::trimmedBlanks(m_newBlockedDomain).toLower();
    m_newBlockedDomain.clear();
    m_domainBlockError.reset();
    Q_EMIT senderFieldsChanged();
    if (const auto store = senderStore())
        co_await store->block(domain, EntryType::domain, std::nullopt);
}

orvane::Task<> ScreenerTabModel::addAllowedEntryTask()
{
    const QString text = BlockedSenderManager::trimmedBlanks(m_newAllowedEntry);
    EntryType type = EntryType::whitelistAddress;
    if (!text.contains(u'@')) {
        const BlockedSenderManager::DomainValidationResult check = BlockedSenderManager::validateDomainEntry(text);
        if (!check.isValid) {
            m_domainAllowError = check.error;
            Q_EMIT senderFieldsChanged();
            co_return;
        }
        type = EntryType::whitelistDomain;
    }
    // Cleared before the store is awaited, so the field empties at once and text typed meanwhile
    // is not wiped when the call ends.
    m_newAllowedEntry.clear();
    m_domainAllowError.reset();
    Q_EMIT senderFieldsChanged();
    if (const auto store = senderStore())
        co_await store->block(text.toLower(), type, std::nullopt);
}

// The value is taken by copy because the coroutine can outlive the caller's string. The entry is
// found by its value, not by the row's id.
orvane::Task<> ScreenerTabModel::removeEntryTask(QString value)
{
    if (const auto store = senderStore())
        co_await store->unblock(value);
}

void ScreenerTabModel::addBlockedDomain()
{
    orvane::detach(addBlockedDomainTask(), u"ScreenerTabModel.addBlockedDomain"_s);
}

void ScreenerTabModel::addAllowedEntry()
{
    orvane::detach(addAllowedEntryTask(), u"ScreenerTabModel.addAllowedEntry"_s);
}

// Serves both sections, as blocked and allowed entries are removed by value alike.
void ScreenerTabModel::removeEntry(const QString &value)
{
    orvane::detach(removeEntryTask(value), u"ScreenerTabModel.removeEntry"_s);
}

} // namespace orvane
