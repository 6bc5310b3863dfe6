#pragma once
// What every feature may ask of the window it shows in: the alert line and the registry of
// what is modal. The front implements it.
#include <QString>

class Window {
public:
    // The alert shown, replaced by text.
    virtual void alert(const QString &text) = 0;
    // A line more for the alert shown, or the alert; a line already shown is not added twice.
    virtual void addAlert(const QString &text) = 0;
    // Something modal (a sheet, a dialog) opened or closed by that name.
    virtual void modalOpened(const QString &name) = 0;
    virtual void modalClosed(const QString &name) = 0;

protected:
    ~Window() = default;
};
