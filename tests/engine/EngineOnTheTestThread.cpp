// Linked into the engine's and the server's test programs: they have no window. They call the
// engine on their own (main) thread, as the app's workers call it, so the drive guard lets that
// thread touch drives for the whole program.
#include "DriveGuard.h"

const char *const kDriveTouchForTheWholeProgram = "no window: the engine runs on the test's thread, as on the app's workers";
