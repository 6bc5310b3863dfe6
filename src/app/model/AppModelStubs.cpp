// Operations the model's own steps call whose behaviour belongs to components that are not in
// the application yet: each does nothing, or answers that no such work is under way, until
// its component takes its place.
#include "AppModel.h"

void AppModel::verifyBackups(const CardRecord &) {}
void AppModel::redistribute(const CardRecord &, const QUrl &) {}
