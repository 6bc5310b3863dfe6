// Operations the model's own steps call whose behaviour belongs to components that are not in
// the application yet: each does nothing, or answers that no such work is under way, until
// its component takes its place.
#include "AppModel.h"

void AppModel::leaveProxy(const QUuid &, const Screen &target) { setScreen(target); }
void AppModel::skipProxyFollowUp() {}
void AppModel::setProxyCountdownPaused(bool) {}
void AppModel::generateProxies(const CardRecord &) {}
bool AppModel::hasProxyWork() const { return false; }
bool AppModel::hasProxyJob(const QUuid &) const { return false; }

void AppModel::cancelAllWorkForQuit()
{
    m_quitting = true;
    cancel();
    cancelAutomaticStart();
    skipProxyFollowUp();
}
