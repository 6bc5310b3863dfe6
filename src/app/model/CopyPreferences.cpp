/*
 * Turns the choice of extra digests into its stored text and back, both from one table, so the two
 * directions cannot drift apart.
 */
#include "CopyPreferences.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<AdditionalHashes, const char *>, 4> kHashNames{{
    {AdditionalHashes::none, "none"},
    {AdditionalHashes::md5, "md5"},
    {AdditionalHashes::sha1, "sha1"},
    {AdditionalHashes::md5AndSHA1, "md5AndSHA1"},
}};
}

QString rawValue(AdditionalHashes v)
{
    for (const auto &[value, name] : kHashNames)
        if (value == v)
            return QString::fromLatin1(name);
    // Reached only by a value without a row in the table.
    return {};
}

std::optional<AdditionalHashes> additionalHashesFromRaw(const QString &raw)
{
    // The match is exact: "MD5" is not "md5".
    for (const auto &[value, name] : kHashNames)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}
