#pragma once
// The schemas and the manifests of other tools that the project keeps beside the checkout
// (../shared), or wherever the ZELK_SHARED environment variable points. A clone of the project
// alone has neither: the tests that need them skip, saying what is missing.
#include <QString>

#include <gtest/gtest.h>

// $ZELK_SHARED, else the folder beside the source tree, + "/" + relative.
QString sharedPath(const QString &relative);
// Empty when the shared file or folder is there, else why a test can't run without it.
QString missingShared(const QString &relative);

// Skips the calling test when a shared file or folder is missing; a helper that calls it
// returns, and the test goes on to end as skipped unless something else failed.
#define SKIP_WITHOUT_SHARED(relative)                                                  \
    do {                                                                               \
        if (const QString why_ = missingShared(relative); !why_.isEmpty())             \
            GTEST_SKIP() << why_.toStdString();                                        \
    } while (0)
