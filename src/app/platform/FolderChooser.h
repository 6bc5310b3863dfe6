#pragma once
// Asks the user for folders without blocking the caller: the answer comes later, once. The
// model asks a FolderChooser: the desktop portal's dialog where one answers, else the sheet the
// views show (ViewFolderChooser); tests answer by hand.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>

class FolderChooser {
public:
    // A place the chooser lists on its left: home or a mounted drive.
    struct Place {
        QString name;   // the drive's label, or "主目录"
        QString path;
        QString kind;   // "home", "card" (a camera card, or holds a source), "project" (holds a destination), "drive"
    };
    struct Request {
        QString prompt;          // the confirm button's text
        bool multiple = false;   // several folders may be chosen
        bool canCreate = false;  // a new folder may be made in the dialog
        QUrl start;              // where the dialog opens; never "/"
        QUrl stayOn;             // none, or the drive whose folders alone may be chosen
        QList<Place> places;     // the caller's drives first
        QString fileName;        // a save question: the file's suggested name; the answer is the file
        QStringList fileFilters; // a save question: the files listed beside the folders ("*.pdf")
    };
    // The chosen folders in the order chosen; none when the user cancelled.
    using Done = std::function<void(const QList<QUrl> &folders)>;
    virtual ~FolderChooser() = default;
    virtual void choose(const Request &request, Done done) = 0;
    // A chosen folder in words that tell two "Backups" apart: "Backups（RAID1）", by the
    // innermost place that holds it; a place itself by its own name; a folder in no place by
    // its name alone.
    static QString pickedLabel(const QString &path, const QList<Place> &places);
};

// The chooser the views serve: each request is announced to them, and their answer (or a
// cancel) ends it. What the sheet asks of drives goes through its FolderListing, off the
// window's thread. A request made while another is open cancels the older one, so no caller
// waits for ever.
class ViewFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    // The open request, for the sheet: [{name, path, kind}] and the drive it must stay on ("").
    Q_PROPERTY(QString prompt READ prompt NOTIFY openChanged)
    Q_PROPERTY(bool multiple READ multiple NOTIFY openChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY openChanged)
    Q_PROPERTY(QString start READ startPath NOTIFY openChanged)
    Q_PROPERTY(QString stayOn READ stayOn NOTIFY openChanged)
    Q_PROPERTY(QVariantList places READ places NOTIFY openChanged)
    // Non-empty for a save question: the name the file field starts with.
    Q_PROPERTY(QString fileName READ fileName NOTIFY openChanged)
    // A save question's files to list, so that a name already taken can be seen ("*.pdf").
    Q_PROPERTY(QStringList fileFilters READ fileFilters NOTIFY openChanged)
public:
    using QObject::QObject;
    ~ViewFolderChooser() override;

    void choose(const Request &request, Done done) override;
    bool isOpen() const { return bool(m_done); }
    QString prompt() const { return m_request.prompt; }
    bool multiple() const { return m_request.multiple; }
    bool canCreate() const { return m_request.canCreate; }
    QString startPath() const { return m_request.start.toLocalFile(); }
    QString stayOn() const { return m_request.stayOn.toLocalFile(); }
    QString fileName() const { return m_request.fileName; }
    QStringList fileFilters() const { return m_request.fileFilters; }
    // A save question's file as it will be written: a name without the first filter's suffix
    // gets it.
    Q_INVOKABLE QString savedPath(const QString &path) const;
    QVariantList places() const;

    // From the dialog: the folders chosen, in order; an empty list is a cancel.
    Q_INVOKABLE void answer(const QList<QUrl> &folders);
    Q_INVOKABLE void cancel() { answer({}); }
    // A picked folder as the sheet's note names it (pickedLabel).
    Q_INVOKABLE QString pickedName(const QString &path) const { return pickedLabel(path, m_request.places); }

Q_SIGNALS:
    void requested(const QString &prompt, bool multiple, bool canCreate, const QUrl &start);
    void openChanged();

private:
    Request m_request;
    Done m_done;
};
