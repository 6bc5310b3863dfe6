#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// One entry of the update feed, as the server publishes it in zelk-app/latest.json. Read only,
// never written by the application.
struct Release {
    QString version;
    qint64 build = 0;
    std::optional<QString> notes;
    QString zip;                        // package address, absolute or relative to the feed's base
    QString sha256;                     // hex digest of the package, either case
    std::optional<QString> signature;   // base64 Ed25519 signature over the 32 raw digest bytes
    bool operator==(const Release &) const = default;
};

// Strict reading: a required key missing, a value of another JSON type, or a build that is not
// a whole number within 64 bits gives none. Absent or null optional keys read as none.
std::optional<Release> releaseFromJson(const QByteArray &json);
