#include "OrvaneNetwork/Gmail/GmailTypes.h"

namespace orvane {

QString GmailErrorResponse::firstReason() const
{
    if (!error || !error->errors || error->errors->isEmpty())
        return {};
    return error->errors->first().reason.value_or(QString());
}

} // namespace orvane
