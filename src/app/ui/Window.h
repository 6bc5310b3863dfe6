#pragma once
// What a feature may ask of the window it shows in: the alert line, what is modal, and
// whether the program is quitting. The front implements it; main thread only.
#include <QString>

class Window {
public:
    // Shows the text as the alert, or adds it as a line of the alert shown.
    virtual void setAlert(const QString &text) = 0;
    virtual void addAlert(const QString &text) = 0;
    // A sheet, dialog or picker is up until closed: nothing of the page below acts meanwhile.
    virtual void modalOpened(const QString &name) = 0;
    virtual void modalClosed(const QString &name) = 0;
    // Once the quit check has cancelled the work: nothing new starts.
    virtual bool quitting() const = 0;

protected:
    ~Window() = default;
};
