#pragma once
// The model as the views expect it where its part has not landed yet: the real AppModel plus
// the properties those views read, with the same names, types and NOTIFY signals. A property
// moves from here to AppModel when its part lands. Tests that need one pass a FakeAppModel to
// QmlHarness, and the views' `App.<name>` uses are checked against both.
#include "model/AppModel.h"

class FakeAppModel : public AppModel {
    Q_OBJECT
public:
    using AppModel::AppModel;
};
