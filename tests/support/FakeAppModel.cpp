#include "FakeAppModel.h"

#include "ProjectPicker.h"

QVariant FakeAppModel::project(const QString &name) const
{
    const QString key = PickerRows::nameKey(name);
    if (key.isEmpty())
        return {};
    for (const QVariant &p : m_projectBook)
        if (PickerRows::nameKey(p.toMap().value(QStringLiteral("name")).toString()) == key)
            return p;
    return {};
}
