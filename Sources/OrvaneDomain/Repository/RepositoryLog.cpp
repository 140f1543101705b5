#include "OrvaneDomain/Repository/RepositoryLog.h"

#include "OrvaneCore/Foundation/OrvaneError.h"

namespace orvane {

QString repositoryFailure(const std::exception_ptr &error)
{
    QString family = QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const OrvaneError &ours) {
        family = ours.domain() + QLatin1Char(' ') + QString::number(ours.code());
    } catch (const std::exception &) {
        family = QStringLiteral("std::exception");
    } catch (...) {
    }
    return family + QStringLiteral(": ") + privateValue(errorDescription(error));
}

} // namespace orvane
