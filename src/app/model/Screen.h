#pragma once
// The page the main window shows. A value: equal when the case and, for a project or a proxy
// batch, the payload are equal.
#include <QString>
#include <QUuid>

struct Screen {
    enum class Kind { project, proxy, home, setup, settings };
    Kind kind = Kind::home;
    QString projectName;   // project only
    QUuid proxyID;         // proxy only

    static Screen project(QString name) { return {Kind::project, std::move(name), {}}; }
    static Screen proxy(QUuid id) { return {Kind::proxy, {}, id}; }
    static Screen home() { return {Kind::home, {}, {}}; }
    static Screen setup() { return {Kind::setup, {}, {}}; }
    static Screen settings() { return {Kind::settings, {}, {}}; }

    bool operator==(const Screen &o) const
    {
        return kind == o.kind && (kind != Kind::project || projectName == o.projectName)
            && (kind != Kind::proxy || proxyID == o.proxyID);
    }
    // The case name: "project", "proxy", "home", "setup" or "settings".
    QString name() const;
};
