/*
 * Asks the scene for ten facts at each call; a single unfavourable one forbids the start.
 */
#include "AutoStartPolicy.h"

bool AutoStartPolicy::mayStartByItself() const
{
    const AutoStartScene &s = m_scene;
    return s.autoStartOn() && s.windowShown() && s.signedIn() && s.homeOrProjectShown() && !s.runShown()
        && !s.updaterWorking() && !s.quitting() && !s.reportShown() && !s.alertShown() && !s.modalOpen();
}
