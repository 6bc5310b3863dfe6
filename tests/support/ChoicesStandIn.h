/*
 * Answers the CopyChoices interface from four public fields, and from fixed values for the rest,
 * so a test steers the code under test by assigning a field before it reads. Changing a field
 * announces nothing.
 */
#pragma once
// The copy settings as the features read them, held in plain fields the test sets: the project,
// the proxy choice and the copies remembered by project.
#include "settings/CopyChoices.h"

struct ChoicesStandIn : CopyChoices {
    QString project = QStringLiteral("TinLantern");
    bool proxy = true;
    ProxyPreset preset = ProxyPreset::h264720p;
    std::map<QString, RememberedCopy> remembered;

    QString projectName() const override { return project; }
    bool strict() const override { return false; }
    bool autoEject() const override { return false; }
    bool soundOn() const override { return false; }
    int simultaneousCards() const override { return 1; }
    bool notifyOnCompletion() const override { return false; }
    BackupFolderStructure backupFolderStructure() const override { return BackupFolderStructure::roll; }
    AdditionalHashes additionalHashes() const override { return {}; }
    ManifestFormat manifestFormat() const override { return {}; }
    bool proxyOn() const override { return proxy; }
    ProxyPreset proxyPreset() const override { return preset; }
    // Built from the same two fields as proxyOn() and proxyPreset(), so the three answers agree.
    ProxyChoice setupProxy() const override { return {proxy, preset}; }
    bool syncOffloads() const override { return false; }
    const std::map<QString, RememberedCopy> &rememberedCopies() const override { return remembered; }
    std::optional<RememberedCopy> rememberedCopy(const QString &name) const override
    {
        // A name without an entry gives nullopt, not a default record. A found record is copied
        // out, so a later rememberCopy() leaves the caller's value alone.
        const auto found = remembered.find(name);
        return found == remembered.end() ? std::nullopt : std::optional(found->second);
    }
    // A second copy under the same name replaces the first.
    void rememberCopy(const QString &name, const RememberedCopy &copy) override { remembered.insert_or_assign(name, copy); }

};
