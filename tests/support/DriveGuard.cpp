#include "DriveGuard.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

using Arm = void (*)(void (*)(const char *));
using Allow = void (*)(int);

std::vector<std::string> *g_kept = nullptr;

// Unused where the guard is not built (the sanitizer builds).
[[maybe_unused]] void report(const char *text)
{
    if (g_kept) {
        g_kept->push_back(text);
        return;
    }
    ADD_FAILURE() << "A file call on a drive from the main thread (the window's thread): it may hold the window "
                     "while the drive is silent.\n"
                  << text;
}

Allow allowFunction()
{
    static const Allow allow = reinterpret_cast<Allow>(dlsym(RTLD_DEFAULT, "zelk_drive_guard_allow"));
    return allow;
}

#ifdef ZELK_DRIVE_GUARD_LIB
// Listing the tests (the build asks every program for its list) runs no test: no restart.
bool onlyListing(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}
#endif

} // namespace

namespace DriveGuard {

void armForTests(int argc, char **argv)
{
#ifdef ZELK_DRIVE_GUARD_LIB
    const char *was = getenv("ZELK_DRIVE_GUARD_PRELOAD_WAS");   // set: started again with the guard
    // On in every test program; ZELK_DRIVE_GUARD=0 leaves it out of one run.
    const char *on = getenv("ZELK_DRIVE_GUARD");
    const bool off = on && strcmp(on, "0") == 0;
    if (!was && ((off && !&kDriveGuardAlwaysOn) || onlyListing(argc, argv)))
        return;
    auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "zelk_drive_guard_arm"));
    if (!arm && !was) {
        // The guard's own switch is the app's: the test program arms it itself, with its report.
        unsetenv("ZELK_DRIVE_GUARD");
        // Loaded before everything else, so it stands before the C library for every library.
        const char *preload = getenv("LD_PRELOAD");
        setenv("ZELK_DRIVE_GUARD_PRELOAD_WAS", preload ? preload : "", 1);
        std::string list = ZELK_DRIVE_GUARD_LIB;
        if (preload && *preload)
            list += std::string(":") + preload;
        setenv("LD_PRELOAD", list.c_str(), 1);
        execv("/proc/self/exe", argv);
        fprintf(stderr, "The drive guard could not be loaded: %s\n", strerror(errno));
    }
    // The programs the tests start run without it.
    if (was) {
        if (*was)
            setenv("LD_PRELOAD", was, 1);
        else
            unsetenv("LD_PRELOAD");
        unsetenv("ZELK_DRIVE_GUARD_PRELOAD_WAS");
    }
    if (arm) {
        arm(report);
        if (&kDriveTouchForTheWholeProgram)
            reinterpret_cast<Allow>(dlsym(RTLD_DEFAULT, "zelk_drive_guard_allow"))(+1);
    } else
        fprintf(stderr, "The drive guard is not loaded: file calls on drives from the main thread go unchecked.\n");
#else
    (void)argc;
    (void)argv;
#endif
}

bool active() { return allowFunction() != nullptr; }

bool built()
{
#ifdef ZELK_DRIVE_GUARD_LIB
    return true;
#else
    return false;
#endif
}

} // namespace DriveGuard

DriveTouch::DriveTouch(const char *why)
{
    (void)why;   // for the reader
    if (Allow allow = allowFunction())
        allow(+1);
}

DriveTouch::~DriveTouch()
{
    if (Allow allow = allowFunction())
        allow(-1);
}

namespace {
std::vector<std::string> g_reports;
}

DriveGuardReports::DriveGuardReports()
{
    g_reports.clear();
    g_kept = &g_reports;
}

DriveGuardReports::~DriveGuardReports() { g_kept = nullptr; }

const std::vector<std::string> &DriveGuardReports::texts() const { return g_reports; }
