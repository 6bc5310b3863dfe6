/*
 * Answers with fixed empty or false values, except for working(), which returns the flag that
 * setWorking() switches and announces.
 */
#pragma once
// An updater that offers nothing and installs nothing: only whether an install is under way,
// which the test sets.
#include "update/UpdateOffer.h"

class UpdaterStandIn : public UpdateOffer {
public:
    using UpdateOffer::UpdateOffer;

    void setWorking(bool on)
    {
        // Setting the same value again emits nothing, so signals stand for real changes.
        if (on == m_working)
            return;
        m_working = on;
        // The flag is stored first, so a slot that reads working() sees the new value.
        // canInstall() stays false either way, but its signal lets listeners run again.
        Q_EMIT workingChanged();
        Q_EMIT canInstallChanged();
    }

    bool hasAvailable() const override { return false; }
    QString availableVersion() const override { return {}; }
    QString availableNotes() const override { return {}; }
    QString state() const override { return {}; }
    bool working() const override { return m_working; }
    bool canInstall() const override { return false; }
    bool checking() const override { return false; }
    QString currentVersion() const override { return {}; }
    QString rowStatus() const override { return {}; }
    QString rowShortStatus() const override { return {}; }
    bool rowFailed() const override { return false; }
    bool installsItself() const override { return false; }
    QString bannerDetail() const override { return {}; }
    void check(const QUrl &, bool) override {}
    void install(const QUrl &) override {}

private:
    bool m_working = false;
};
