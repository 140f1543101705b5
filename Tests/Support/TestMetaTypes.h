#pragma once

// Metatypes that the data tables of several suites use, declared once: the
// files of a suite compile together in batches, where a second declaration
// of the same type is an error.

#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)
