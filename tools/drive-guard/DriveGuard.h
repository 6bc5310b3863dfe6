#pragma once
// The drive guard's entry points, found with dlsym() where the guard is loaded.
extern "C" {
// What the guard calls with its report (the call, the path, the stack); none: the report goes
// to stderr and the process ends.
typedef void (*ZelkDriveGuardReport)(const char *text);
// From now on the process's first thread is watched.
void zelk_drive_guard_arm(ZelkDriveGuardReport report);
// +1 opens a scope in which the first thread may touch drives, -1 closes it.
void zelk_drive_guard_allow(int delta);
}
