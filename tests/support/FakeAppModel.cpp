#include "FakeAppModel.h"

#include "ProjectPicker.h"

QVariant FakeAppModel::project(const QVariant &name) const
{
    const QString key = PickerRows::nameKey(name.toString());
    if (key.isEmpty())
        return {};
    for (const QVariant &p : m_bookList)
        if (PickerRows::nameKey(p.toMap().value(QStringLiteral("name")).toString()) == key)
            return p;
    return {};
}

void FakeAppModel::deleteRecord(const QVariant &record)
{
    const QString id = record.toMap().value(QStringLiteral("id")).toString();
    if (m_proxyJobs.contains(id))
        return;
    deleted << id;
    QVariantList projects = m_projects;
    for (QVariant &p : projects) {
        QVariantMap summary = p.toMap();
        QVariantList cards = summary.value(QStringLiteral("cards")).toList();
        cards.removeIf([&](const QVariant &c) { return c.toMap().value(QStringLiteral("id")).toString() == id; });
        summary[QStringLiteral("cards")] = cards;
        p = summary;
    }
    setProjects(projects);
}

void FakeAppModel::eject(const QUrl &volume)
{
    const QString name = volume.fileName();
    ejected << name;
    if (refusals.contains(name)) {
        setAlert(QStringLiteral("无法弹出 “") + name + QStringLiteral("”：") + refusals.value(name));
        return;
    }
    QVariantList left = m_volumes;
    left.removeIf([&](const QVariant &v) {
        return QUrl(v.toMap().value(QStringLiteral("url")).toString()).toLocalFile() == volume.toLocalFile();
    });
    setVolumes(left);
}
