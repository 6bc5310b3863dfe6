#pragma once
// The copy choices that are stored as settings or remembered per project.
#include <QString>

#include <optional>

#include "Models.h"

// Extra digests per file, stored by case name.
enum class AdditionalHashes { none, md5, sha1, md5AndSHA1 };
QString rawValue(AdditionalHashes v);
std::optional<AdditionalHashes> additionalHashesFromRaw(const QString &raw);

// Whether proxies are made after a copy, and in which format.
struct ProxyChoice {
    bool enabled = false;
    ProxyPreset preset = ProxyPreset::h2641080p;
    bool operator==(const ProxyChoice &) const = default;
};

// The destinations and choices last used for one project.
struct RememberedCopy {
    std::optional<ProxyChoice> proxy;   // none only in data stored without it
};
