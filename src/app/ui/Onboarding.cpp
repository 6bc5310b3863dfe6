/*
 * Decides whether the first-run guide is due from an environment override and one stored flag,
 * reading both afresh on each call, so a markDone() shows in the next due().
 */
#include "Onboarding.h"

#include "platform/SettingsStore.h"

namespace {
const QString kDoneKey = QStringLiteral("onboardingDone");
}

// m_own is declared before m_settings, so the store exists when the reference binds to it.
Onboarding::Onboarding(QObject *parent)
    : QObject(parent), m_own(std::make_unique<SettingsStore>()), m_settings(*m_own)
{
}

Onboarding::Onboarding(SettingsStore &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

Onboarding::~Onboarding() = default;

// Exactly "1": "yes", "01" or " 1" force nothing.
bool Onboarding::forced() { return qgetenv("ZELK_ONBOARDING") == "1"; }

bool Onboarding::completed() const { return m_settings.boolValue(kDoneKey).value_or(false); }

bool Onboarding::due() const { return forced() || !completed(); }

void Onboarding::markDone() { m_settings.setBool(kDoneKey, true); }
