#pragma once
// Whether an inserted card may start its copy by itself now. The gate reads the window and the
// features through AutoStartScene; the sources ask it before each countdown and at its end.

// What the automatic start looks at, each a plain fact of the moment; the front implements it.
class AutoStartScene {
public:
    // The copy settings allow a card to start by itself.
    virtual bool autoStartOn() const = 0;
    // The window is shown and not minimised.
    virtual bool windowShown() const = 0;
    virtual bool signedIn() const = 0;
    // The home page or a project's page is shown: nothing is being set up or read.
    virtual bool homeOrProjectShown() const = 0;
    // A run is on screen, under way or finished.
    virtual bool runShown() const = 0;
    virtual bool updaterWorking() const = 0;
    virtual bool quitting() const = 0;
    virtual bool reportShown() const = 0;
    virtual bool alertShown() const = 0;
    // A sheet or dialog of the views, or a window of the system's, is modal.
    virtual bool modalOpen() const = 0;

protected:
    ~AutoStartScene() = default;
};

class AutoStartPolicy {
public:
    explicit AutoStartPolicy(const AutoStartScene &scene) : m_scene(scene) {}
    // The setting is on, the window idle and shown, signed in, nothing modal, no run, report,
    // alert or update under way, and no quit.
    bool mayStartByItself() const;
    const AutoStartScene &scene() const { return m_scene; }

private:
    const AutoStartScene &m_scene;
};
