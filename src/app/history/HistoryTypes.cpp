/*
 * Makes the card history and the record texts available to QML pages.
 */
#include "HistoryTypes.h"

#include "CardHistory.h"
#include "RecordRules.h"
#include "ui/UiTypes.h"

#include <QtQml>

void registerHistoryTypes()
{
    registerAppPart<CardHistory>("History");
    qmlRegisterType<RecordRules>("Zelk", 1, 0, "RecordRules");
}
