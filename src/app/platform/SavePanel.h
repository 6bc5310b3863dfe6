#pragma once
// Asks the user where to save a file without blocking the caller: the answer comes later, once.
// The model asks a SavePanel; in the application the desktop's portal or ZELK's own chooser
// asks, tests answer by hand.
#include "platform/FolderChooser.h"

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

// The save question in ZELK's own folder chooser, with a field for the file's name: for
// desktops where no portal answers. A request made while another is open cancels the older one,
// so no caller waits for ever.
class ViewSavePanel : public QObject, public SavePanel {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
public:
    // `chooser` gives the chooser the views serve; it outlives every question. `places` gives
    // what it lists on its left (home and the drives); none: home alone.
    explicit ViewSavePanel(std::function<FolderChooser &()> chooser,
                           std::function<QList<FolderChooser::Place>()> places = {}, QObject *parent = nullptr);
    ~ViewSavePanel() override;

    void choose(const Request &request, Done done) override;
    bool isOpen() const { return bool(m_done); }

    // Where the chooser opens: the user's documents folder, else the home folder.
    static QUrl startFolder();
    // The file chosen; an empty URL is a cancel. A name without the first filter's suffix gets it.
    Q_INVOKABLE void answer(const QUrl &file);
    Q_INVOKABLE void cancel() { answer({}); }

Q_SIGNALS:
    void openChanged();

private:
    std::function<FolderChooser &()> m_chooser;
    std::function<QList<FolderChooser::Place>()> m_places;
    Done m_done;
    QString m_suffix;   // ".pdf" for "PDF (*.pdf)"
    quint64 m_asked = 0;
};
