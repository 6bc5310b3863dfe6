#include "HistoryTypes.h"

#include "CardHistory.h"
#include "RecordRules.h"
#include "ui/UiTypes.h"

#include <QtQml>

void registerHistoryTypes()
{
    qmlRegisterSingletonType<CardHistory>("Zelk", 1, 0, "History",
                                          [](QQmlEngine *engine, QJSEngine *) { return appPart(engine, "history"); });
    qmlRegisterType<RecordRules>("Zelk", 1, 0, "RecordRules");
}
