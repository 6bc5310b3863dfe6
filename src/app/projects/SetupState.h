#pragma once
// The set-up page's state as the project book sees it: the cards and folders listed and the
// project the copy goes to. One owner keeps it; the book reads it and asks it to open a project
// or take other destinations, never setting its parts one by one.
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

#include "Models.h"
#include "settings/CopyPreferences.h"
#include "projects/ProjectChoices.h"
#include "setup/SourceItem.h"

class SetupState {
public:
    // A project opened on the set-up: its name, the choices it keeps (none: the current one
    // stays), the destinations it starts with and the cards handed in with it.
    struct Opening {
        QString project;
        ProjectChoices choices;
        std::vector<QUrl> destinations;
        std::vector<QUrl> cards;
    };

    virtual const std::vector<SourceItem> &items() const = 0;
    virtual const std::vector<QUrl> &destinations() const = 0;
    // The project folders the user took off the destinations, by folder key.
    virtual const QSet<QString> &dismissedProjectFolders() const = 0;
    virtual QString projectName() const = 0;
    // "NAME 没有响应" for the drive holding a folder, by the last listing.
    virtual QString silenceOf(const QString &folder) const = 0;

    // A new copy starts empty but for the cards handed in for it.
    virtual void keepHandedInSources() = 0;
    // The project with its choices; the dismissed folders are forgotten, the destinations are
    // the opening's, then its cards are added.
    virtual void openProject(const Opening &opening) = 0;
    // The project's choices on the set-up, its sources and destinations left as they are.
    virtual void takeChoices(const ProjectChoices &choices) = 0;
    virtual void setDestinations(std::vector<QUrl> folders) = 0;
    // A folder added as a destination once it is looked at; `then` tells whether it was.
    virtual void addNewDestination(const QUrl &folder, std::function<void(bool added)> then = {}) = 0;

protected:
    ~SetupState() = default;
};
