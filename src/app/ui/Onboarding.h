#pragma once
#include <QObject>

#include <memory>

class SettingsStore;

// The two switches around the first-run guide: ZELK_ONBOARDING=1 forces it, and the setting
// `onboardingDone` records that the user finished or skipped it. For QML, as App.onboarding,
// on the model's settings.
class Onboarding : public QObject {
    Q_OBJECT
    // Read from the environment on every read.
    Q_PROPERTY(bool forced READ forced CONSTANT)
public:
    explicit Onboarding(QObject *parent = nullptr);   // the settings file at its default place
    explicit Onboarding(SettingsStore &settings, QObject *parent = nullptr);
    ~Onboarding() override;

    static bool forced();
    bool completed() const;
    // Whether the guide shows when the home page first settles: forced, or never completed.
    Q_INVOKABLE bool due() const;
    Q_INVOKABLE void markDone();

private:
    std::unique_ptr<SettingsStore> m_own;
    SettingsStore &m_settings;
};
