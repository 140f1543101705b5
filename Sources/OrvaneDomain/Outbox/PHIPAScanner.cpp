#include "OrvaneDomain/Outbox/PHIPAScanner.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/RepeatedMatch.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QMutexLocker>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;
using phiscan::Configuration;
using phiscan::Finding;
using phiscan::PHIType;
using phiscan::RiskLevel;
using phiscan::ScanResult;

namespace {

// The stored patterns, compiled with the engine's default options:
// case-sensitive as written ("billing", "ohip" and "provider" only in lower
// case, "MRN" and "DOB" only in capitals).
const QString healthCardPattern = uR"(\d{4}[\s\-]?\d{3}[\s\-]?\d{3}(?:\s*[A-Za-z]{2})?)"_s;
const QString ohipBillingPattern = uR"((?:billing|ohip|provider)[\s:#]*(?:\d{6})\b)"_s;
const QString icdCodePattern = uR"([A-Z]\d{2}(?:\.\d{1,4})?)"_s;
const QString mrnPattern = uR"((?:MRN|Medical Record|Chart|Patient ID)[\s:#]*\d{5,10})"_s;
// The micro sign (U+00B5) spelled out, so the source stays ASCII.
const QString labValuePattern =
    uR"(\d+\.?\d*\s*(?:mg/dL|mmol/L|mEq/L|g/dL|U/L|IU/L|ng/mL|pg/mL|umol/L|)"_s + QChar(0x00B5) +
    uR"(mol/L|cells/uL|x10\^))"_s;
const QString dobPattern =
    uR"((?:date of birth|DOB|d\.o\.b\.?|born\s+(?:on\s+)?)\s*:?\s*\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4})"_s;
const QString patientNamePattern = uR"([Pp]atient\s+(?:name\s*:?\s*)?(?:[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+))"_s;
const QString cpsoPattern = uR"(CPSO[\s:#]*\d{5,6})"_s;

// A health card number counts only in a text that names a health card.
const QString healthCardWordPattern = uR"((?i)(?:health\s*card|ohip|hcn)[\s:#]*)"_s;

std::optional<QRegularExpression> compiled(const QString &pattern,
                                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    QRegularExpression expression(pattern, options);
    if (!expression.isValid())
        return std::nullopt;
    expression.optimize();
    return expression;
}

// The simple check's patterns, in the order it runs them, each with the kind
// it reports and, for the open-ended diagnosis phrase, a snippet limit.
struct CheckPattern {
    QString pattern;
    phicheck::PHIType type;
    std::optional<qsizetype> snippetLimit;
};

const QList<CheckPattern> &checkPatterns()
{
    using T = phicheck::PHIType;
    static const QList<CheckPattern> patterns{
        {uR"((?:mrn|chart|medical record|patient id)[:\s#]*(\d{5,10}))"_s, T::medicalRecordNumber, std::nullopt},
        {uR"((?:date of birth|dob|d\.o\.b\.?)[:\s]*\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4})"_s, T::dateOfBirth, std::nullopt},
        {uR"(born\s+(?:on\s+)?\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4})"_s, T::dateOfBirth, std::nullopt},
        {uR"((?:health\s*card|ohip|hcn)[:\s#]*\d{4}[\s\-]?\d{3}[\s\-]?\d{3}(?:\s*[a-z]{2})?)"_s, T::healthCardNumber,
         std::nullopt},
        {uR"(patient\s+(?:name[:\s]+)?([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+))"_s, T::patientName, std::nullopt},
        {uR"(diagnos(?:is|ed)\s+(?:with\s+)?[\w\s]+)"_s, T::diagnosis, 60},
        {uR"((?:ICD[\-\s]?10|ICD[\-\s]?9)[:\s]+[A-Z]\d{2}(?:\.\d+)?)"_s, T::diagnosis, std::nullopt},
    };
    return patterns;
}

// Every match of `pattern` in the check text, the whole match as snippet
// (capture groups play no part). Compiled case-insensitively, so "[A-Z]"
// matches any letter.
void appendLegacyMatches(const QString &text, const CheckPattern &check, QList<phicheck::PHIFinding> &findings)
{
    const QRegularExpression expression(check.pattern, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString matched = match.captured(0);
        findings.append({check.type, check.snippetLimit ? perceived::prefix(matched, *check.snippetLimit) : matched,
                         qint64(match.capturedStart(0))});
    }
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9'; // "\d" without Unicode properties
}

// Every lab value in `text`, as globalMatch() would find them. Left to it,
// the expression retried each digit of a long run of digits and read the
// run to its end each time: a draft of a million digits took minutes. The
// digits can only stop at the end of their run (a stop inside it leaves a
// digit next, and no unit begins with one), so what follows them is tried
// the same way wherever in the run a match begins: a match can only begin
// at the run's first digit, and whether and where it ends is decided as
// well from its last digit, where "\d+" has nothing to give back.
QStringList labValues(const QString &text, const QRegularExpression &expression)
{
    QStringList values;
    const qsizetype size = text.size();
    const QRegularExpression::MatchOptions options =
        orvane::text::optionsForRepeatedTries(text, QRegularExpression::AnchorAtOffsetMatchOption);
    qsizetype i = 0;
    while (i < size) {
        if (!isAsciiDigit(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype runEnd = i + 1;
        while (runEnd < size && isAsciiDigit(text.at(runEnd)))
            ++runEnd;
        const QRegularExpressionMatch match =
            expression.match(text, runEnd - 1, QRegularExpression::NormalMatch, options);
        if (match.hasMatch()) {
            values.append(text.mid(i, match.capturedEnd(0) - i));
            i = match.capturedEnd(0);
        } else {
            i = runEnd;
        }
    }
    return values;
}

bool hasMedicalContext(const QString &lowered)
{
    const QStringList &terms = PHIPAScanner::medicalContextTerms();
    return std::any_of(terms.begin(), terms.end(), [&](const QString &term) { return lowered.contains(term); });
}

// The ICD chapters run from A to Z, but U is reserved for provisional and
// emergency codes, which say little about a patient.
bool isLikelyICDCode(const QString &code)
{
    if (code.size() < 3)
        return false;
    const QChar first = code.front();
    return first >= u'A' && first <= u'Z' && first != u'U';
}

RiskLevel assessRisk(const QList<Finding> &findings)
{
    if (findings.isEmpty())
        return RiskLevel::none;
    double maxConfidence = 0;
    QSet<PHIType> types;
    for (const Finding &finding : findings) {
        maxConfidence = std::max(maxConfidence, finding.confidence);
        types.insert(finding.type);
    }
    const bool highRiskType = types.contains(PHIType::healthCardNumber) || types.contains(PHIType::hospitalRecord)
                              || types.contains(PHIType::patientName);
    if (highRiskType && maxConfidence >= 0.8)
        return RiskLevel::critical;
    if (types.size() >= 3 || (highRiskType && maxConfidence >= 0.6))
        return RiskLevel::high;
    if (maxConfidence >= 0.7)
        return RiskLevel::medium;
    return RiskLevel::low;
}

QString buildRecommendation(const QList<Finding> &findings, RiskLevel risk)
{
    if (findings.isEmpty())
        return u"No potential PHI detected."_s;
    QSet<PHIType> types;
    for (const Finding &finding : findings)
        types.insert(finding.type);

    QStringList sentences;
    switch (risk) {
    case RiskLevel::none:
        break;
    case RiskLevel::low:
        sentences.append(u"NOTE: Minor patterns detected that could be health-related."_s);
        break;
    case RiskLevel::medium:
        sentences.append(u"CAUTION: Some content resembles personal health information."_s);
        break;
    case RiskLevel::high:
        sentences.append(u"WARNING: This email may contain personal health information."_s);
        break;
    case RiskLevel::critical:
        sentences.append(u"CRITICAL: This email likely contains identifiable patient health information."_s);
        break;
    }
    const std::pair<PHIType, QString> advice[] = {
        {PHIType::healthCardNumber, u"Consider removing health card numbers before sending."_s},
        {PHIType::hospitalRecord, u"Consider removing medical record numbers before sending."_s},
        {PHIType::patientName, u"Consider using initials instead of full patient names."_s},
        {PHIType::diagnosis, u"Consider removing diagnostic codes or using general terms."_s},
        {PHIType::medication, u"Medication names were detected; ensure patient context is not identifiable."_s},
        {PHIType::labResult, u"Lab values detected; ensure they are not linked to an identifiable patient."_s},
    };
    for (const auto &[type, sentence] : advice) {
        if (types.contains(type))
            sentences.append(sentence);
    }
    if (risk >= RiskLevel::high)
        sentences.append(u"Consider using a secure messaging platform for this communication."_s);
    return sentences.join(u' ');
}

} // namespace

Configuration Configuration::defaults()
{
    Configuration configuration;
    for (PHIType type : allCases<PHIType>())
        configuration.enabledTypes.insert(type);
    return configuration;
}

PHIPAScanner::PHIPAScanner(Configuration configuration)
    : m_configuration(std::move(configuration)),
      m_healthCardRegex(compiled(healthCardPattern)),
      m_ohipBillingRegex(compiled(ohipBillingPattern)),
      m_icdCodeRegex(compiled(icdCodePattern)),
      m_mrnRegex(compiled(mrnPattern)),
      m_labValueRegex(compiled(labValuePattern)),
      m_dobRegex(compiled(dobPattern)),
      m_patientNameRegex(compiled(patientNamePattern)),
      m_cpsoRegex(compiled(cpsoPattern))
{
}

ScanResult PHIPAScanner::scan(const QString &subject, const QString &body, const QStringList &attachmentNames) const
{
    QMutexLocker lock(&m_mutex);
    const Configuration &configuration = m_configuration;

    QList<Finding> found = scanText(subject, u"subject"_s, configuration);
    found += scanText(body, u"body"_s, configuration);
    for (const QString &name : attachmentNames)
        found += scanText(name, u"attachment name"_s, configuration);

    ScanResult result;
    for (Finding &finding : found) {
        if (!configuration.allowlist.contains(finding.match.toLower()))
            result.findings.append(std::move(finding));
    }
    result.containsPHI = !result.findings.isEmpty();
    result.riskLevel = assessRisk(result.findings);
    result.recommendation = buildRecommendation(result.findings, result.riskLevel);
    return result;
}

ScanResult PHIPAScanner::scan(const ComposeDraft &draft) const
{
    return scan(draft.subject, draft.textBody + u'\n' + stripHTML(draft.htmlBody.value_or(QString())), {});
}

PHIPACheckResult PHIPAScanner::checkPHIPA(const ComposeDraft &draft) const
{
    const QString text = draft.subject + u' ' + draft.textBody + u' ' + stripHTML(draft.htmlBody.value_or(QString()));
    PHIPACheckResult result;
    for (const CheckPattern &check : checkPatterns())
        appendLegacyMatches(text, check, result.findings);
    result.containsPHI = !result.findings.isEmpty();
    return result;
}

void PHIPAScanner::updateConfiguration(Configuration configuration)
{
    QMutexLocker lock(&m_mutex);
    m_configuration = std::move(configuration);
}

void PHIPAScanner::addToAllowlist(const QSet<QString> &entries)
{
    QMutexLocker lock(&m_mutex);
    for (const QString &entry : entries)
        m_configuration.allowlist.insert(entry.toLower());
}

void PHIPAScanner::setEnabled(PHIType type, bool enabled)
{
    QMutexLocker lock(&m_mutex);
    if (enabled)
        m_configuration.enabledTypes.insert(type);
    else
        m_configuration.enabledTypes.remove(type);
}

QList<Finding> PHIPAScanner::scanText(const QString &text, const QString &location,
                                      const Configuration &configuration) const
{
    QList<Finding> findings;
    if (text.isEmpty())
        return findings;
    const QString lowered = text.toLower();
    const bool medical = hasMedicalContext(lowered);
    const auto enabled = [&](PHIType type) { return configuration.enabledTypes.contains(type); };

    enum class Shown { masked, asMatched };
    const auto add = [&](const QString &matched, PHIType type, double confidence, Shown shown) {
        findings.append({type, shown == Shown::masked ? redact(matched) : matched, location, confidence});
    };
    const auto pass = [&](const std::optional<QRegularExpression> &expression, PHIType type, double confidence,
                          Shown shown, bool (*accept)(const QString &) = nullptr) {
        if (!expression || !enabled(type))
            return;
        for (auto it = expression->globalMatch(text); it.hasNext();) {
            const QString matched = it.next().captured(0);
            if (accept && !accept(matched))
                continue;
            add(matched, type, confidence, shown);
        }
    };

    static const std::optional<QRegularExpression> healthCardWord = compiled(healthCardWordPattern);
    if (healthCardWord && healthCardWord->match(text).hasMatch())
        pass(m_healthCardRegex, PHIType::healthCardNumber, 0.9, Shown::masked);
    pass(m_ohipBillingRegex, PHIType::providerNumber, 0.8, Shown::masked);
    pass(m_cpsoRegex, PHIType::providerNumber, 0.9, Shown::masked);
    pass(m_mrnRegex, PHIType::hospitalRecord, 0.85, Shown::masked);
    if (medical)
        pass(m_icdCodeRegex, PHIType::diagnosis, 0.8, Shown::asMatched, isLikelyICDCode);
    if (enabled(PHIType::medication)) {
        for (const QString &name : medicationNames()) {
            if (lowered.contains(name))
                findings.append({PHIType::medication, name, location, medical ? 0.75 : 0.5});
        }
    }
    if (m_labValueRegex && enabled(PHIType::labResult)) {
        for (const QString &value : labValues(text, *m_labValueRegex))
            add(value, PHIType::labResult, medical ? 0.7 : 0.35, Shown::asMatched);
    }
    pass(m_dobRegex, PHIType::dateOfBirth, 0.85, Shown::masked);
    pass(m_patientNameRegex, PHIType::patientName, medical ? 0.8 : 0.6, Shown::masked);
    return findings;
}

QString PHIPAScanner::stripHTML(const QString &text)
{
    return HtmlText::toPlainText(text, HtmlText::tagsRemoved);
}

QString PHIPAScanner::redact(const QString &text)
{
    const QList<qsizetype> offsets = perceived::boundaries(text);
    const qsizetype count = offsets.size() - 1;
    const qsizetype kept = count < 9 ? 2 : 3;
    const qsizetype stars = count < 9 ? std::max<qsizetype>(0, count - 4) : count - 6;
    // Past either end a side keeps what there is, as a prefix or suffix would.
    const qsizetype headEnd = offsets[std::min(kept, count)];
    const qsizetype tailStart = offsets[std::max<qsizetype>(0, count - kept)];
    return text.left(headEnd) + QString(stars, u'*') + text.mid(tailStart);
}

} // namespace orvane
