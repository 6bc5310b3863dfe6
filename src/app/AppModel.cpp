/*
 * Changes the state first and signals afterwards, so slots read the new value; unchanged state
 * emits nothing.
 */
#include "AppModel.h"

AppModel::AppModel(QObject *parent) : QObject(parent) {}

void AppModel::dismissAlert()
{
    if (m_alert.isEmpty())
        return;
    m_alert.clear();
    Q_EMIT alertChanged();
}

void AppModel::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    Q_EMIT reduceMotionChanged();
}
