#pragma once
// The copy settings as a copy, the proxies and the project book read them, and the copy a
// project remembers. The copy settings implement it; the set-up page changes them.
#include <QString>

#include <map>
#include <optional>

#include "settings/CopyPreferences.h"

class CopyChoices {
public:
    virtual QString projectName() const = 0;
    virtual bool strict() const = 0;
    virtual bool autoEject() const = 0;
    virtual bool soundOn() const = 0;
    virtual int simultaneousCards() const = 0;
    virtual bool notifyOnCompletion() const = 0;
    virtual BackupFolderStructure backupFolderStructure() const = 0;
    virtual AdditionalHashes additionalHashes() const = 0;
    virtual ManifestFormat manifestFormat() const = 0;
    virtual bool proxyOn() const = 0;
    virtual ProxyPreset proxyPreset() const = 0;
    // The set-up page's proxy choice for this copy.
    virtual ProxyChoice setupProxy() const = 0;
    // The switch for sending summaries and shared projects to the account.
    virtual bool syncOffloads() const = 0;

    virtual const std::map<QString, RememberedCopy> &rememberedCopies() const = 0;
    virtual std::optional<RememberedCopy> rememberedCopy(const QString &projectName) const = 0;
    // Remembers the project's copy, then saves them all.
    virtual void rememberCopy(const QString &project, const RememberedCopy &copy) = 0;

protected:
    ~CopyChoices() = default;
};
