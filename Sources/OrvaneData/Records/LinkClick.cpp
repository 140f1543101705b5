#include "OrvaneData/Records/LinkClick.h"

namespace orvane {

const RecordTable<LinkClick> &LinkClick::table()
{
    static const RecordTable<LinkClick> instance{
        QStringLiteral("link_clicks"),
        {
            column<&LinkClick::id>("id"),
            column<&LinkClick::messageID>("messageID"),
            column<&LinkClick::url>("url"),
            column<&LinkClick::clickedAt>("clickedAt"),
        },
    };
    return instance;
}

} // namespace orvane
