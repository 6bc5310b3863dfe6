#pragma once
// The drive guard in the test programs: every test program runs with it (TestMain), and a file
// call its main thread makes on a mounted drive fails the running test, naming the call, the
// path and the stack. Test code that must touch its own drive from the main thread (writing a
// card before the app looks at it, reading back what the app wrote) says so in a scope:
//
//   { DriveTouch touch("the card's clips, before the app sees the card"); writeFile(...); }
//
// Keep such a scope around the test's own calls only: the app's code running inside it (an
// event loop turning inside it) is not checked.
#include <string>
#include <vector>

namespace DriveGuard {
// Loads the guard (starting the program again with it) and arms it; at the start of main().
void armForTests(int argc, char **argv);
// Whether the guard watches this process.
bool active();
// Whether this build has the guard at all (a sanitizer build leaves it out).
bool built();
} // namespace DriveGuard

// A program without a window (the engine's tests) defines this, saying why its main thread may
// touch drives throughout.
extern const char *const kDriveTouchForTheWholeProgram __attribute__((weak));

// A program that always runs under the guard (the guard's own tests) defines this.
extern const bool kDriveGuardAlwaysOn __attribute__((weak));

class DriveTouch {
public:
    explicit DriveTouch(const char *why);
    ~DriveTouch();
    DriveTouch(const DriveTouch &) = delete;
    DriveTouch &operator=(const DriveTouch &) = delete;
};

// For the guard's own tests: while one lives, reports are kept here instead of failing the test.
class DriveGuardReports {
public:
    DriveGuardReports();
    ~DriveGuardReports();
    DriveGuardReports(const DriveGuardReports &) = delete;
    DriveGuardReports &operator=(const DriveGuardReports &) = delete;
    const std::vector<std::string> &texts() const;
};
