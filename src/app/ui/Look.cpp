/*
 * Keeps the reduced-motion flag itself and forwards modals, alerts and the finished run to the
 * window, which holds the modal list. Nothing here emits modalsChanged, so whoever changes that
 * list has to see to it.
 */
#include "Look.h"

#include "Window.h"

// The window is held by reference and must outlive this object; the three helpers are its children
// and go with it.
Look::Look(Window &window, bool reduceMotion, QObject *parent)
    : QObject(parent), m_window(window), m_reduceMotion(reduceMotion), m_view(new ViewRules(this)),
      m_symbols(new Symbols(this)), m_formats(new Formatters(this))
{
}

void Look::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    Q_EMIT reduceMotionChanged();
}

bool Look::modalOpen() const { return !m_window.openModals().isEmpty(); }
// last() may not be called on an empty list, hence the check.
QString Look::topModal() const { return modalOpen() ? m_window.openModals().last() : QString(); }
void Look::modalOpened(const QString &name) { m_window.modalOpened(name); }
void Look::modalClosed(const QString &name) { m_window.modalClosed(name); }
void Look::setAlert(const QString &text) { m_window.setAlert(text); }
void Look::dismissRun() { m_window.dismissRun(); }
