#pragma once
// The desktop's file manager and default applications. The model asks a FileManager;
// DesktopFileManager asks the file manager's service on the session bus
// (org.freedesktop.FileManager1.ShowItems) without waiting for its reply, and where no file
// manager answers, opens the folders that hold the items through QDesktopServices.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>

class FileManager {
public:
    virtual ~FileManager() = default;
    // Every item selected, in this order. Items that do not exist are simply not shown.
    virtual void reveal(const QList<QUrl> &items) = 0;
    // The file or folder opened with its default application.
    virtual void open(const QUrl &url) = 0;
};

class DesktopFileManager : public QObject, public FileManager {
public:
    explicit DesktopFileManager(QObject *parent = nullptr);
    // bus: where the file manager is asked; tests give a private bus with a stand-in.
    explicit DesktopFileManager(const QDBusConnection &bus, QObject *parent = nullptr);

    void reveal(const QList<QUrl> &items) override;
    void open(const QUrl &url) override;

private:
    // Opens the folder that holds each item, once each; names only, no disk access.
    static void openFolders(const QList<QUrl> &items);

    QDBusConnection m_bus;
};
