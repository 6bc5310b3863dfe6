#pragma once
// The scene graph of a test program, chosen on the main thread before any view exists.
//
// Qt Quick chooses it once per process, for whichever thread asks first, and without a lock: its
// image reader asks as it hands a picture over, and a view's pictures are read while its
// component is made, before the window that shows it. A window made while the reader is still
// choosing gets the default backend, whatever was asked for; offscreen that is OpenGL, which
// can't be had, and the program aborts at the window's first frame. Making a window here settles
// the choice before another thread can ask.
#include <QQuickWindow>

inline void chooseSceneGraph(bool software)
{
    if (software && QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const QQuickWindow first;
}
