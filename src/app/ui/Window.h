#pragma once
// The window as a feature sees it: the one alert line, what is modal, whether the program is
// quitting or the updater at work, and the automatic start that any act of the user puts off.
// The front implements it; every feature below the front may hold it. Main thread only.
#include <QString>
#include <QStringList>

class Window {
public:
    // Shows the text as the alert, or adds it as a line of its own unless the alert holds it.
    virtual void setAlert(const QString &text) = 0;
    virtual void addAlert(const QString &text) = 0;
    // A line that tells a state: put where the line `old` stands (the state before), else added;
    // an empty text only takes `old` away.
    virtual void replaceAlertLine(const QString &old, const QString &text) = 0;
    // A sheet, dialog or picker is up until closed: nothing of the page below acts meanwhile.
    virtual void modalOpened(const QString &name) = 0;
    virtual void modalClosed(const QString &name) = 0;
    // What is up, the latest last.
    virtual const QStringList &openModals() const = 0;
    // Set once a quit is confirmed: nothing new starts after.
    virtual bool quitting() const = 0;
    // While the updater downloads or installs, no copy or batch starts.
    virtual bool updaterWorking() const = 0;
    // The user acted: an automatic start counting down stops.
    virtual void cancelAutomaticStart() = 0;
    // The finished run's page is put away: the page it came from, or the project it copied to, shows.
    virtual void dismissRun() = 0;

protected:
    ~Window() = default;
};
