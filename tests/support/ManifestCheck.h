#pragma once
// Independent judges of the manifests we write: xmllint with the published schemas.
#include "ExternalTools.h"

#include <QString>

namespace ManifestCheck {

// Path of a schema in the shared schema folder ("ASCMHL.xsd" …).
QString sharedSchema(const QString &name);
// Empty when `xmllint --nonet --noout --schema` accepts the file, else what xmllint said.
QString schemaProblems(const QString &file, const QString &schemaName);
}
