/*
 * Registers a set of painted items, helper singletons and the gate's types under Zelk, then sets
 * the application's default font. Each engine gets helper objects of its own and deletes them, as
 * they are made without a parent or a C++ owner.
 */
#include "ViewTypes.h"

#include "CardShape.h"
#include "ClapperStripes.h"
#include "Formatters.h"
#include "Symbols.h"
#include "ViewRules.h"
#include "account/GateForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QtQml>

void registerViewTypes()
{
    const char *uri = "Zelk";
    qmlRegisterType<CardShapeItem>(uri, 1, 0, "CardShapeItem");
    qmlRegisterType<ClapperStripesItem>(uri, 1, 0, "ClapperStripesItem");
    qmlRegisterSingletonType<ViewRules>(uri, 1, 0, "ViewRules", [](QQmlEngine *, QJSEngine *) { return new ViewRules; });
    qmlRegisterSingletonType<Symbols>(uri, 1, 0, "Symbols", [](QQmlEngine *, QJSEngine *) { return new Symbols; });
    qmlRegisterSingletonType<Formatters>(uri, 1, 0, "Formatters", [](QQmlEngine *, QJSEngine *) { return new Formatters; });
    registerGateTypes();

    // Text that sets no family of its own is Chinese-capable too.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // Pixels, not points, so the size does not follow the screen's resolution.
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}
