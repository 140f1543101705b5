#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QHashFunctions>

namespace orvane {

using namespace Qt::StringLiterals;

QString displayName(FlagColor flag)
{
    switch (flag) {
    case FlagColor::red:
        return u"Home"_s;
    case FlagColor::orange:
        return u"Important"_s;
    case FlagColor::yellow:
        return u"Newsletter"_s;
    case FlagColor::green:
        return u"Personal"_s;
    case FlagColor::blue:
        return u"Promotion"_s;
    case FlagColor::purple:
        return u"School"_s;
    }
    return {};
}

QString colorHex(FlagColor flag)
{
    switch (flag) {
    case FlagColor::red:
        return u"#E53E3E"_s;
    case FlagColor::orange:
        return u"#DD6B20"_s;
    case FlagColor::yellow:
        return u"#D69E2E"_s;
    case FlagColor::green:
        return u"#38A169"_s;
    case FlagColor::blue:
        return u"#3182CE"_s;
    case FlagColor::purple:
        return u"#805AD5"_s;
    }
    return {};
}

size_t qHash(const RecipientSuggestion &suggestion, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, suggestion.displayName.value_or(QString()));
    seed = combine(seed, suggestion.displayName.has_value());
    seed = combine(seed, suggestion.email);
    seed = combine(seed, int(suggestion.source));
    seed = combine(seed, suggestion.score);
    seed = combine(seed, suggestion.lastSeen.value_or(QDateTime()).toMSecsSinceEpoch());
    seed = combine(seed, suggestion.avatarData.value_or(QByteArray()));
    return seed;
}

} // namespace orvane
