#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

namespace orvane {

// The kinds the simple pattern check reports. They differ from the full
// scanner's kinds (phiscan::PHIType), so the two live apart.
namespace phicheck {

enum class PHIType {
    patientName,
    medicalRecordNumber,
    dateOfBirth,
    healthCardNumber,
    diagnosis,
    medication,
    labResult,
};

inline size_t qHash(PHIType type, size_t seed = 0) noexcept
{
    return enumHash(type, seed);
}

// One hit: `snippet` is the matched text (cut to a limit for long phrases),
// `position` the match's start in UTF-16 code units from the start of the
// checked text.
struct PHIFinding {
    PHIType type = PHIType::patientName;
    QString snippet;
    qint64 position = 0;

    bool operator==(const PHIFinding &) const = default;
};

} // namespace phicheck

template<>
struct EnumText<phicheck::PHIType> {
    static constexpr std::pair<phicheck::PHIType, std::string_view> cases[] = {
        {phicheck::PHIType::patientName, "patientName"},
        {phicheck::PHIType::medicalRecordNumber, "medicalRecordNumber"},
        {phicheck::PHIType::dateOfBirth, "dateOfBirth"},
        {phicheck::PHIType::healthCardNumber, "healthCardNumber"},
        {phicheck::PHIType::diagnosis, "diagnosis"},
        {phicheck::PHIType::medication, "medication"},
        {phicheck::PHIType::labResult, "labResult"},
    };
};

// What the simple pattern check found in a draft.
struct PHIPACheckResult {
    using PHIType = phicheck::PHIType;
    using PHIFinding = phicheck::PHIFinding;

    bool containsPHI = false;
    QList<PHIFinding> findings;

    bool operator==(const PHIPACheckResult &) const = default;
};

} // namespace orvane
