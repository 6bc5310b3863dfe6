#include "FakeAppModel.h"
