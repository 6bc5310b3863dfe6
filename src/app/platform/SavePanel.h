#pragma once
// Asks the user where to save a file without blocking the caller: the answer comes later, once.
// The model asks a SavePanel; in the application the views show the save dialog, tests answer
// by hand.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class SavePanel {
public:
    struct Request {
        QString suggestedName;     // the file name the dialog starts with
        QStringList nameFilters;   // e.g. "PDF (*.pdf)": the only kinds offered
        QString title;             // the dialog's title
        QUrl start;                // the folder it opens in; empty: the dialog's own choice
    };
    // The chosen file; none when the user cancelled.
    using Done = std::function<void(const std::optional<QUrl> &file)>;
    virtual ~SavePanel() = default;
    virtual void choose(const Request &request, Done done) = 0;
};

// The panel the views serve: each request is announced to them, and their answer (or a cancel)
// ends it. A request made while another is open cancels the older one, so no caller waits for
// ever.
class ViewSavePanel : public QObject, public SavePanel {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
public:
    using QObject::QObject;
    ~ViewSavePanel() override;

    void choose(const Request &request, Done done) override;
    bool isOpen() const { return bool(m_done); }

    // Where the dialog opens: the user's documents folder, else the home folder.
    static QUrl startFolder();
    // From the dialog: the file chosen; an empty URL is a cancel.
    Q_INVOKABLE void answer(const QUrl &file);
    Q_INVOKABLE void cancel() { answer({}); }

Q_SIGNALS:
    void requested(const QUrl &folder, const QString &suggestedName, const QStringList &nameFilters,
                   const QString &title);
    void openChanged();

private:
    Done m_done;
};
