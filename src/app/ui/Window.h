#pragma once
// The window as a feature sees it: the one alert line, whether the program is quitting or the
// updater at work, and the automatic start that any act of the user puts off. The front
// implements it; every feature below the front may hold it.
#include <QString>

class Window {
public:
    virtual ~Window() = default;

    // Replaces the alert with text.
    virtual void alert(const QString &text) = 0;
    // Adds text as a line of its own unless the alert holds it already.
    virtual void addAlert(const QString &text) = 0;
    // Set once a quit is confirmed: nothing new starts after.
    virtual bool quitting() const = 0;
    // While the updater downloads or installs, no copy or batch starts.
    virtual bool updaterWorking() const = 0;
    // The user acted: an automatic start counting down stops.
    virtual void cancelAutomaticStart() = 0;
};
