#pragma once

#include "OrvaneDomain/AI/AIService.h"

#include <QList>
#include <QString>

namespace orvane {

// One entry of the fixed catalogue of models the settings offer per vendor.
struct AIServiceModel {
    // The vendor's model identifier, sent on the wire as it is.
    QString id;
    QString displayName;
    // "Fast", "Balanced" or "Powerful".
    QString tier;

    // The vendor's three models, Fast, Balanced, Powerful; the Balanced one
    // is the vendor's default model.
    static QList<AIServiceModel> models(AIService service);
};

} // namespace orvane
