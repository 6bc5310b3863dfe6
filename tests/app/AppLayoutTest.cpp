// The application's folders, one per feature, use each other as a tree: C++ includes and QML
// imports together never lead from a folder back to itself. A circle means two features can
// only be read (and changed) together.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const QString kApp = QDir::cleanPath(QStringLiteral(ZELK_APP_DIR));

// A file's folder: the feature folder under the app, or qml/<part> for the shared views.
QString folderOf(const QString &path)
{
    const QStringList parts = QDir(kApp).relativeFilePath(path).split(QLatin1Char('/'));
    if (parts.size() < 2)
        return QStringLiteral(".");
    if (parts[0] == QLatin1String("qml") && parts.size() > 2)
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts[0];
}

// folder → used folder → the uses that make the edge ("Runs.cpp: SetupRules.h").
using Graph = std::map<QString, std::map<QString, QStringList>>;

Graph folderGraph()
{
    std::map<QString, QStringList> byName;   // a header's name → its paths
    QStringList files;
    QDirIterator it(kApp, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << path;
        byName[QFileInfo(path).fileName()] << path;
    }

    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression importLine(QStringLiteral(R"re(^\s*import\s+"([^"]+)")re"),
                                           QRegularExpression::MultilineOption);
    Graph graph;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QString from = folderOf(path);
        const QString name = QFileInfo(path).fileName();
        auto addEdge = [&](const QString &to, const QString &what) {
            if (to != from)
                graph[from][to] << name + QStringLiteral(": ") + what;
        };
        if (path.endsWith(QLatin1String(".qml"))) {
            for (const auto &m : importLine.globalMatch(text)) {
                const QString target = QDir::cleanPath(QFileInfo(path).dir().filePath(m.captured(1)));
                if (QFileInfo(target).isDir() && target.startsWith(kApp + QLatin1Char('/')))
                    addEdge(folderOf(target + QStringLiteral("/x")), m.captured(1));
            }
            continue;
        }
        for (const auto &m : include.globalMatch(text)) {
            const QString written = m.captured(1);
            const auto found = byName.find(QFileInfo(written).fileName());
            if (found == byName.end())
                continue;   // the engine's, Qt's or a generated header
            // The compiler looks beside the including file first, then in each folder.
            QString target;
            for (const QString &candidate : found->second) {
                if (written.contains(QLatin1Char('/')) && !candidate.endsWith(QLatin1Char('/') + written))
                    continue;
                if (folderOf(candidate) == from || target.isEmpty())
                    target = candidate;
            }
            if (!target.isEmpty())
                addEdge(folderOf(target), written);
        }
    }
    return graph;
}

// The strongly connected groups of more than one folder.
std::vector<std::vector<QString>> circles(const Graph &graph)
{
    std::map<QString, int> index, low;
    std::vector<QString> stack;
    std::set<QString> onStack;
    std::vector<std::vector<QString>> found;
    int next = 0;
    std::function<void(const QString &)> visit = [&](const QString &v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        if (const auto edges = graph.find(v); edges != graph.end()) {
            for (const auto &[w, why] : edges->second) {
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] != index[v])
            return;
        std::vector<QString> group;
        QString w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1)
            found.push_back(group);
    };
    for (const auto &[v, edges] : graph)
        if (!index.count(v))
            visit(v);
    return found;
}

} // namespace

TEST(AppLayout, FeatureFoldersIncludeAndImportEachOtherWithoutACircle)
{
    const Graph graph = folderGraph();
    ASSERT_TRUE(graph.count(QStringLiteral("model"))) << "no sources read under " << kApp.toStdString();
    for (const auto &group : circles(graph)) {
        std::string why;
        for (const QString &a : group)
            for (const QString &b : group)
                if (graph.at(a).count(b))
                    why += "\n  " + a.toStdString() + " -> " + b.toStdString() + "  (" +
                           graph.at(a).at(b).mid(0, 4).join(QStringLiteral("; ")).toStdString() + ")";
        ADD_FAILURE() << "these folders use each other in a circle:" << why;
    }
}
