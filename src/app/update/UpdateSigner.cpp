// Prints the fingerprint of the update key built into this program (nothing when there is none).
#include "Updater.h"

#include <cstdio>

int main()
{
    const QByteArray key = Updater::builtInKey();
    if (!key.isEmpty())
        std::printf("%s\n", qPrintable(Updater::keyFingerprint(key)));
    return 0;
}
