#pragma once
// What a desktop session gives new files (umask 022), and the modes `stat` reads of a path.
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// Sets the process's umask for the scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_old;
};

// The permission bits of each path in octal ("700"), as coreutils' stat reads them; a path
// stat can't read comes back empty.
QStringList statModes(const QStringList &paths);
