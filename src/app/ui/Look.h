#pragma once
// What every view reads of the window, reached from QML as `Look`: reduced motion, what is modal,
// the views' rules, the symbol table and the formatters; and what a view tells the window: a sheet
// up or closed, an alert, the finished run put away. The front owns it, keeps reduced motion
// current and tells it when the modals change.
#include <QObject>
#include <QString>

#include "Formatters.h"
#include "Symbols.h"
#include "ViewRules.h"

class Window;

class Look : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // Whether any sheet, dialog, overlay or picker is up, and the latest of them.
    Q_PROPERTY(bool modalOpen READ modalOpen NOTIFY modalsChanged)
    Q_PROPERTY(QString topModal READ topModal NOTIFY modalsChanged)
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
    bool modalOpen() const;
    QString topModal() const;

    Q_INVOKABLE void modalOpened(const QString &name);
    Q_INVOKABLE void modalClosed(const QString &name);
    Q_INVOKABLE void setAlert(const QString &text);
    Q_INVOKABLE void dismissRun();

Q_SIGNALS:
    void reduceMotionChanged();
    void modalsChanged();

private:
    Window &m_window;
    bool m_reduceMotion;
    ViewRules *m_view;
    Symbols *m_symbols;
    Formatters *m_formats;
};
