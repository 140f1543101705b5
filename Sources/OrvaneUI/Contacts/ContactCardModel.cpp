#include "OrvaneUI/Contacts/ContactCardModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>

#include <memory>

namespace orvane::ui {

using namespace Qt::StringLiterals;

namespace {

// The service is held for the whole request: the card may go meanwhile.
orvane::Task<std::optional<EnrichedContact>> enrichWith(std::shared_ptr<ContactEnrichmentService> service, QString email)
{
    co_return co_await service->enrich(std::move(email));
}

} // namespace

ContactCardModel::Services ContactCardModel::Services::over(std::shared_ptr<ContactEnrichmentService> service)
{
    if (!service)
        return {};
    return Services{
        .enrich = [service](QString email) { return enrichWith(service, std::move(email)); },
    };
}

ContactCardModel::ContactCardModel(QObject *parent) : ContactCardModel(Services{}, parent) {}

void ContactCardModel::classBegin()
{
    if (!m_services.enrich)
        m_services = Services::over(ViewServices::of(this).contactEnrichment);
}

ContactCardModel::ContactCardModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

ContactCardModel::~ContactCardModel() = default;

void ContactCardModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT identityChanged();
}

void ContactCardModel::setDisplayName(const QString &name)
{
    if (m_displayName == name)
        return;
    m_displayName = name;
    Q_EMIT identityChanged();
    Q_EMIT contentChanged();
}

QString ContactCardModel::initial() const
{
    return text::avatarInitial(m_displayName);
}

QString ContactCardModel::detailState() const
{
    if (m_isLoading)
        return u"loading"_s;
    return m_enriched ? u"details"_s : u"none"_s;
}

QString ContactCardModel::shownName() const
{
    if (m_enriched && m_enriched->displayName)
        return *m_enriched->displayName;
    return m_displayName;
}

QUrl ContactCardModel::photoURL() const
{
    if (!m_enriched || !m_enriched->photoURL)
        return {};
    const QUrl url(*m_enriched->photoURL, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QVariantList ContactCardModel::detailRows() const
{
    QVariantList rows;
    if (!m_enriched)
        return rows;
    const auto add = [&rows](const QString &symbol, const QString &text) {
        rows.append(QVariantMap{{u"symbol"_s, symbol}, {u"text"_s, text}});
    };
    // Company, title and location show even when empty; an empty domain not.
    if (m_enriched->company)
        add(u"building.2"_s, *m_enriched->company);
    if (m_enriched->title)
        add(u"person.text.rectangle"_s, *m_enriched->title);
    if (m_enriched->location)
        add(u"location"_s, *m_enriched->location);
    if (m_enriched->domain && !m_enriched->domain->isEmpty())
        add(u"globe"_s, *m_enriched->domain);
    return rows;
}

bool ContactCardModel::showsNoAdditionalData() const
{
    return m_enriched && !m_enriched->company && !m_enriched->title && !m_enriched->location;
}

std::optional<QUrl> ContactCardModel::linkedInURL() const
{
    if (!m_enriched || !m_enriched->linkedinURL)
        return std::nullopt;
    const QUrl url(*m_enriched->linkedinURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1))
        return std::nullopt;
    return url;
}

void ContactCardModel::start()
{
    if (m_started)
        return;
    m_started = true;
    detach(load(), u"ContactCardModel.load"_s);
}

orvane::Task<> ContactCardModel::load()
{
    QPointer<ContactCardModel> self(this);
    m_isLoading = true;
    Q_EMIT contentChanged();
    std::optional<EnrichedContact> result;
    if (m_services.enrich)
        result = co_await m_services.enrich(m_email);
    // A card closed meanwhile has nothing left to show it on.
    if (!self)
        co_return;
    m_enriched = std::move(result);
    m_isLoading = false;
    Q_EMIT contentChanged();
}

void ContactCardModel::openEmail()
{
    // The address as the link's one "to": a "?" or "&" in it can add no
    // recipient, subject or body.
    const QUrl link = ContactsPanelModel::mailtoLink(m_email);
    if (link.isValid())
        LinkHandler::openSafe(link);
}

void ContactCardModel::openLinkedIn()
{
    if (const auto url = linkedInURL())
        LinkHandler::openSafe(*url);
}

void ContactCardModel::copyAddress()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_email);
}

int ContactCardModel::gradientIndex(const QString &email)
{
    return int(size_t(qHash(email)) % 8);
}

} // namespace orvane::ui
