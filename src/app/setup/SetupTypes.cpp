#include "SetupTypes.h"

#include "Sources.h"
#include "platform/FolderListing.h"
#include "ui/UiTypes.h"

#include <QtQml>

void registerSetupTypes()
{
    qmlRegisterSingletonType<Sources>("Zelk", 1, 0, "Sources",
                                      [](QQmlEngine *engine, QJSEngine *) { return appPart(engine, "sources"); });
    qmlRegisterType<FolderListing>("Zelk", 1, 0, "FolderListing");
}
