#pragma once
// What the shared view pieces read of the window, reached from QML as `Look`: reduced motion,
// the views' rules, the symbol table and the formatters; and the window's one record of what is
// modal, where a sheet says it is up. The front owns it and keeps reduced motion current.
#include <QObject>
#include <QString>

#include "Formatters.h"
#include "Symbols.h"
#include "ViewRules.h"

class Window;

class Look : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(ViewRules *view READ view CONSTANT)
    Q_PROPERTY(Symbols *symbols READ symbols CONSTANT)
    Q_PROPERTY(Formatters *formats READ formats CONSTANT)
public:
    Look(Window &window, bool reduceMotion, QObject *parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);
    ViewRules *view() const { return m_view; }
    Symbols *symbols() const { return m_symbols; }
    Formatters *formats() const { return m_formats; }

    Q_INVOKABLE void modalOpened(const QString &name);
    Q_INVOKABLE void modalClosed(const QString &name);

Q_SIGNALS:
    void reduceMotionChanged();

private:
    Window &m_window;
    bool m_reduceMotion;
    ViewRules *m_view;
    Symbols *m_symbols;
    Formatters *m_formats;
};
