#pragma once
#include "Updater.h"

#include <optional>

// The settings row's texts, derived from the updater's state alone: `state` wins over a found
// release, which wins over a check in progress.
namespace UpdateRow {
// The row's help text.
QString status(const UpdaterState &u);
// Whether the state is a check or an install that failed.
bool failed(const UpdaterState &u);
// The line under the version caption; none: no line.
std::optional<QString> shortStatus(const UpdaterState &u);
}
