/*
 * Makes two types known to QML, before any QML using them loads.
 */
#include "SetupTypes.h"

#include "Sources.h"
#include "platform/FolderListing.h"
#include "ui/UiTypes.h"

#include <QtQml>

void registerSetupTypes()
{
    registerAppPart<Sources>("Sources");
    qmlRegisterType<FolderListing>("Zelk", 1, 0, "FolderListing");
}
