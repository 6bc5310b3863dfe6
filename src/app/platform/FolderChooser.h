#pragma once
// Asks the user for folders without blocking the caller: the answer comes later, once. The
// model asks a FolderChooser; in the application the views show the dialog, tests answer by hand.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class FolderChooser {
public:
    struct Request {
        QString prompt;          // the confirm button's text
        bool multiple = false;   // several folders may be chosen
        bool canCreate = false;  // a new folder may be made in the dialog
        QUrl start;              // where the dialog opens; none: where it last was
    };
    // The chosen folders in the order chosen; none when the user cancelled.
    using Done = std::function<void(const QList<QUrl> &folders)>;
    virtual ~FolderChooser() = default;
    virtual void choose(const Request &request, Done done) = 0;
};

// The chooser the views serve: each request is announced to them, and their answer (or a
// cancel) ends it. A request made while another is open cancels the older one, so no caller
// waits for ever.
class ViewFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
public:
    using QObject::QObject;
    ~ViewFolderChooser() override;

    void choose(const Request &request, Done done) override;
    bool isOpen() const { return bool(m_done); }

    // From the dialog: the folders chosen, in order; an empty list is a cancel.
    Q_INVOKABLE void answer(const QList<QUrl> &folders);
    Q_INVOKABLE void cancel() { answer({}); }

Q_SIGNALS:
    void requested(const QString &prompt, bool multiple, bool canCreate, const QUrl &start);
    void openChanged();

private:
    Done m_done;
};
