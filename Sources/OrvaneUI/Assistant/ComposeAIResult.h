#pragma once

#include <QMetaType>
#include <QString>

namespace orvane::ui {

// What the compose AI panel hands back: the text, to replace the whole body
// or to go after it.
struct ComposeAIResult {
    enum class Kind { replaceAll, insert };
    Kind kind = Kind::insert;
    QString text;
};

} // namespace orvane::ui

Q_DECLARE_METATYPE(orvane::ui::ComposeAIResult)
