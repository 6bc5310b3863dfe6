#pragma once
#include "Updater.h"

#include <optional>

// The settings row's texts, derived from the updater's state and whether this build can install
// a release itself: `state` wins over a found release, which wins over a check in progress. A
// release this build can't install says why, as the home banner does.
namespace UpdateRow {
// The row's help text.
QString status(const UpdaterState &u, bool installsItself = true);
// Whether the state is a check or an install that failed.
bool failed(const UpdaterState &u);
// The line under the version caption; none: no line.
std::optional<QString> shortStatus(const UpdaterState &u, bool installsItself = true);
// Why a build without a signing key offers no install button, and what to do.
QString cantInstallText();
}
