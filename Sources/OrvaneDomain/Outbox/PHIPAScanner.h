#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneDomain/Outbox/PHIPACheckResult.h"

#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The kinds of personal health information the outgoing scanner knows.
namespace phiscan {

enum class PHIType {
    healthCardNumber,
    patientName,
    dateOfBirth,
    diagnosis,
    medication,
    labResult,
    providerNumber,
    hospitalRecord,
};

inline size_t qHash(PHIType type, size_t seed = 0) noexcept
{
    return enumHash(type, seed);
}

// Declared lowest to highest; the built-in comparisons of the enumeration
// follow that order.
enum class RiskLevel { none, low, medium, high, critical };

// One hit. `match` is masked for the kinds that identify a person or a
// record, the matched text for codes and lab values, the list entry for
// medications. `location` is "subject", "body" or "attachment name".
struct Finding {
    PHIType type = PHIType::healthCardNumber;
    QString match;
    QString location;
    double confidence = 0;

    bool operator==(const Finding &) const = default;
};

struct ScanResult {
    bool containsPHI = false;
    QList<Finding> findings;
    RiskLevel riskLevel = RiskLevel::none;
    QString recommendation;

    bool operator==(const ScanResult &) const = default;
};

struct Configuration {
    // A search runs only when its kind is in here.
    QSet<PHIType> enabledTypes;
    // A finding whose lower-cased match equals an entry is dropped. Entries
    // are compared as stored (see PHIPAScanner::addToAllowlist).
    QSet<QString> allowlist;

    // Every kind enabled, nothing allowed.
    static Configuration defaults();

    bool operator==(const Configuration &) const = default;
};

} // namespace phiscan

template<>
struct EnumText<phiscan::PHIType> {
    static constexpr std::pair<phiscan::PHIType, std::string_view> cases[] = {
        {phiscan::PHIType::healthCardNumber, "healthCardNumber"},
        {phiscan::PHIType::patientName, "patientName"},
        {phiscan::PHIType::dateOfBirth, "dateOfBirth"},
        {phiscan::PHIType::diagnosis, "diagnosis"},
        {phiscan::PHIType::medication, "medication"},
        {phiscan::PHIType::labResult, "labResult"},
        {phiscan::PHIType::providerNumber, "providerNumber"},
        {phiscan::PHIType::hospitalRecord, "hospitalRecord"},
    };
};

template<>
struct EnumText<phiscan::RiskLevel> {
    static constexpr std::pair<phiscan::RiskLevel, std::string_view> cases[] = {
        {phiscan::RiskLevel::none, "none"},         {phiscan::RiskLevel::low, "low"},
        {phiscan::RiskLevel::medium, "medium"},     {phiscan::RiskLevel::high, "high"},
        {phiscan::RiskLevel::critical, "critical"},
    };
};

// Looks through outgoing text for Ontario personal health information:
// health card numbers, OHIP billing and CPSO numbers, medical record
// numbers, ICD codes, medication names, lab values, dates of birth and
// patient names. Each hit is graded by confidence, the hits of a message
// into a risk level and an English recommendation. The scanner never
// changes the text and never fails.
//
// Pure and synchronous; a scanner may be shared between threads. Scans and
// configuration changes take turns on one lock, so a scan sees one
// configuration throughout. Callers that scan on every keystroke run it
// through runOnPool.
class PHIPAScanner {
public:
    using PHIType = phiscan::PHIType;
    using RiskLevel = phiscan::RiskLevel;
    using Finding = phiscan::Finding;
    using ScanResult = phiscan::ScanResult;
    using Configuration = phiscan::Configuration;

    explicit PHIPAScanner(Configuration configuration = Configuration::defaults());
    PHIPAScanner(const PHIPAScanner &) = delete;
    PHIPAScanner &operator=(const PHIPAScanner &) = delete;

    ScanResult scan(const QString &subject, const QString &body, const QStringList &attachmentNames = {}) const;
    // Subject, then the text body, a line feed and the HTML body without its
    // tags. Attachments are not looked at.
    ScanResult scan(const ComposeDraft &draft) const;
    // The simpler case-insensitive pattern check over subject, text and the
    // HTML body without tags.
    PHIPACheckResult checkPHIPA(const ComposeDraft &draft) const;

    void updateConfiguration(Configuration configuration);
    // Entries are lower-cased on the way in.
    void addToAllowlist(const QSet<QString> &entries);
    void setEnabled(PHIType type, bool enabled);

    // Removes every "<" through the next ">"; a "<" with no ">" after it,
    // and everything from there, stays.
    static QString stripHTML(const QString &text);
    // Keeps the first and last two user-perceived characters (three from
    // nine characters on) and stars the rest.
    static QString redact(const QString &text);

    // The word lists, lower case, in a fixed order.
    static const QStringList &medicationNames();
    static const QStringList &medicalContextTerms();

private:
    QList<Finding> scanText(const QString &text, const QString &location, const Configuration &configuration) const;

    mutable QMutex m_mutex;
    Configuration m_configuration;
    // Compiled once; an empty one means its pattern did not compile and its
    // pass never runs.
    std::optional<QRegularExpression> m_healthCardRegex;
    std::optional<QRegularExpression> m_ohipBillingRegex;
    std::optional<QRegularExpression> m_icdCodeRegex;
    std::optional<QRegularExpression> m_mrnRegex;
    std::optional<QRegularExpression> m_labValueRegex;
    std::optional<QRegularExpression> m_dobRegex;
    std::optional<QRegularExpression> m_patientNameRegex;
    std::optional<QRegularExpression> m_cpsoRegex;
};

} // namespace orvane
