#pragma once
// The front makes its features in one order and hands each the others it asks for, some of them
// made after it (they ask it back). Such a feature reached before it is made is a fault of that
// order, not a state to answer with nothing: the program stops there and says which.
#include <QtGlobal>

template <typename Feature>
Feature *made(Feature *feature, const char *what)
{
    Q_ASSERT_X(feature, what, "reached before it is made");
    if (!feature)
        qFatal("%s reached before it is made", what);
    return feature;
}
