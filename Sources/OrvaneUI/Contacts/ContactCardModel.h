#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Enrichment/EnrichedContact.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {
class ContactEnrichmentService;
}

namespace orvane::ui {

// The sender card: what the enrichment service knows of one address, asked
// once when the card comes on screen, and the card's three actions. A card
// keeps nothing between presentations: the reading pane makes a new one
// each time, and a result arriving after it has gone is dropped. A card QML
// makes asks the enrichment service of its engine's views' services; without
// one it loads no details.
class ContactCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY identityChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY identityChanged)
    // The initials disc: the host's name's first character, upper-cased,
    // over one of eight gradients picked by the address.
    Q_PROPERTY(QString initial READ initial NOTIFY identityChanged)
    Q_PROPERTY(int gradientIndex READ gradientIndex NOTIFY identityChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY contentChanged)
    // "loading", "none" (loaded without an enrichment) or "details".
    Q_PROPERTY(QString detailState READ detailState NOTIFY contentChanged)
    // The header's name: the enrichment's when it has one.
    Q_PROPERTY(QString shownName READ shownName NOTIFY contentChanged)
    // The photo to load over the disc; empty without a usable address.
    Q_PROPERTY(QUrl photoURL READ photoURL NOTIFY contentChanged)
    // The profile rows in order: { symbol, text }.
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY contentChanged)
    Q_PROPERTY(bool showsNoAdditionalData READ showsNoAdditionalData NOTIFY contentChanged)
    Q_PROPERTY(bool hasLinkedIn READ hasLinkedIn NOTIFY contentChanged)

public:
    struct Services {
        std::function<orvane::Task<std::optional<EnrichedContact>>(QString)> enrich;
        // Asks `service`, held for the whole request.
        static Services over(std::shared_ptr<ContactEnrichmentService> service);
    };

    explicit ContactCardModel(QObject *parent = nullptr);
    explicit ContactCardModel(Services services, QObject *parent = nullptr);
    ~ContactCardModel() override;

    void classBegin() override;
    void componentComplete() override {}

    const QString &email() const { return m_email; }
    void setEmail(const QString &email);
    const QString &displayName() const { return m_displayName; }
    void setDisplayName(const QString &name);
    QString initial() const;
    int gradientIndex() const { return gradientIndex(m_email); }
    bool isLoading() const { return m_isLoading; }
    QString detailState() const;
    QString shownName() const;
    QUrl photoURL() const;
    QVariantList detailRows() const;
    bool showsNoAdditionalData() const;
    bool hasLinkedIn() const { return linkedInURL().has_value(); }
    const std::optional<EnrichedContact> &enrichedContact() const { return m_enriched; }

    // Asks the enrichment service about the address, once.
    orvane::Task<> load();
    Q_INVOKABLE void start();

    // "Email": the address as the one recipient of a mail link, opened by
    // the desktop's handler for such links.
    Q_INVOKABLE void openEmail();
    Q_INVOKABLE void openLinkedIn();
    // "Copy": the clipboard cleared, then the address as plain text.
    Q_INVOKABLE void copyAddress();

    // 0 to 7, the same for an address throughout one run.
    static int gradientIndex(const QString &email);
    // The enrichment's profile address when it is an http or https URL.
    std::optional<QUrl> linkedInURL() const;

Q_SIGNALS:
    void identityChanged();
    void contentChanged();

private:
    Services m_services;
    QString m_email;
    QString m_displayName;
    std::optional<EnrichedContact> m_enriched;
    bool m_isLoading = true;
    bool m_started = false;
};

} // namespace orvane::ui
