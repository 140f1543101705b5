#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/Identity/IdentityCluster.h"
#include "OrvaneDomain/Identity/IdentityContact.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

class ContactEnrichmentService;

// Learns from the mail the user exchanges who the correspondents are: one
// contact per address, the addresses of one person grouped into a cluster
// by their names, each cluster's relationship strength, and the addresses
// seen under each company domain. Everything is held in memory; the owner
// seeds it with loadContacts and loadClusters and reads it back with
// allContacts and allClusters.
//
// Main thread only. Every operation but enrichContact runs to its end
// without suspending, so each one leaves the maps consistent: an address is
// in at most one cluster, and each clustered address maps to its cluster's
// id. Owned through a shared_ptr (std::make_shared), so enrichContact keeps
// the graph alive while it waits.
class IdentityGraph final : public std::enable_shared_from_this<IdentityGraph> {
public:
    using RelationshipStrength = IdentityCluster::RelationshipStrength;

    struct RelationshipEntry {
        QString email;
        // The relationship's score.
        float strength = 0;

        bool operator==(const RelationshipEntry &) const = default;
    };

    struct CompanyEntry {
        QString domain;
        qint64 contactCount = 0;

        bool operator==(const CompanyEntry &) const = default;
    };

    // The earliest date a cluster's lastSeenDate can hold:
    // 0001-01-01T00:00:00Z, for a cluster none of whose addresses has a
    // contact.
    static QDateTime distantPast();

    // Strengths are computed against `clock`; enrichContact asks
    // `enrichment`, and without one only derives the company from the domain.
    explicit IdentityGraph(const DateProvider &clock = SystemDateProvider::shared(),
                           std::shared_ptr<ContactEnrichmentService> enrichment = nullptr);
    IdentityGraph(const IdentityGraph &) = delete;
    IdentityGraph &operator=(const IdentityGraph &) = delete;

    // One message exchanged with `email`: creates or updates its contact,
    // files it under its company domain and lets it join a cluster whose
    // display name gives the same name key. An address that is empty once
    // normalised, or has no "@", changes nothing.
    void recordContact(const QString &email, const std::optional<QString> &name, const QString &accountID,
                       MessageDirection direction, const QDateTime &date);
    // `from` replied to `to`: counts the reply on `from`'s contact (none is
    // made), folds the reply time into its average, and refreshes the
    // strength of both addresses' clusters.
    void recordReply(const QString &from, const QString &to, std::optional<double> responseTimeSeconds = std::nullopt);

    std::optional<IdentityCluster> clusterFor(const QString &email) const;
    // Most messages first.
    QList<IdentityCluster> allClusters() const;
    QList<IdentityContact> allContacts() const;
    QList<IdentityContact> contactsForCompany(const QString &domain) const;
    // Domains with more than one address, most addresses first.
    QList<CompanyEntry> detectedCompanies() const;
    // Computed afresh from the address's contact, not the cluster's.
    RelationshipStrength relationshipStrength(const QString &email) const;
    // Per address, highest score first; a limit below 1 gives none.
    QList<RelationshipEntry> topRelationships(qint64 limit = 20) const;

    // Joins two addresses' clusters (the first's survives), adds one to the
    // other's, or makes a cluster of the two.
    void manualMerge(const QString &email1, const QString &email2);
    // Takes the address out of its cluster; a cluster left with one address
    // goes away.
    void splitFromCluster(const QString &email);
    // Makes a cluster of every group of two or more unclustered addresses
    // whose names give the same key, and joins clusters of one key that
    // span at most two domains.
    void runAutoClustering();

    // Fills the contact's missing avatar, name, company and title from the
    // contact enrichment service (a company name from a company domain
    // otherwise), then its cluster's missing ones from the contact. None
    // when the address has no contact.
    orvane::Task<std::optional<IdentityContact>> enrichContact(QString email);

    // Stored as given, under the lower-cased address; company domains are
    // not filled.
    void loadContacts(const QList<IdentityContact> &contacts);
    void loadClusters(const QList<IdentityCluster> &clusters);

    // The text rules the graph groups by, open to their tests.
    //
    // The name key of a lower-case name: titles ("dr.", "mr.", "mrs.",
    // "ms.") removed wherever they stand, the words split at spaces and
    // tabs, sorted by code points and joined with one space.
    static QString normalizeName(const QString &name);
    // The lower-cased text after the last "@" (all of it without one).
    static QString extractDomain(const QString &email);
    // One of the large consumer web-mail services' domains (exact match).
    static bool isFreemailDomain(const QString &domain);

private:
    RelationshipStrength computeRelationshipStrength(const IdentityContact *contact) const;
    void refreshClusterStrength(const QString &email);

    void createCluster(const QSet<QString> &emails);
    void addToCluster(const QString &email, const QString &clusterID);
    void mergeClusters(const QString &survivorID, const QString &absorbedID);
    void mergeIntoCluster(const QString &email);

    const IdentityContact *contactFor(const QString &email) const;

    const DateProvider &m_clock;
    std::shared_ptr<ContactEnrichmentService> m_enrichment;
    // Keyed by the lower-cased address.
    QHash<QString, IdentityContact> m_contacts;
    // Keyed by the cluster's id.
    QHash<QString, IdentityCluster> m_clusters;
    QHash<QString, QString> m_emailToCluster;
    // Company domain to the normalised addresses recorded under it; never a
    // free-mail domain.
    QHash<QString, QSet<QString>> m_companyDomains;
};

} // namespace orvane
