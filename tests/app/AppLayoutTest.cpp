// The application's folders, one per feature, use each other as a tree: C++ includes, QML
// imports, the QML types a view instantiates or reads a member of, and the features a view
// reaches through the front's `App`, together never lead from a folder back to itself.
// A circle means two features can only be read (and changed) together.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>

namespace {

const QString kApp = QDir::cleanPath(QStringLiteral(ZELK_APP_DIR));

// A file's folder: the feature folder under the app's root, or qml/<part> for the shared views.
QString folderOf(const QString &root, const QString &path)
{
    const QStringList parts = QDir(root).relativeFilePath(path).split(QLatin1Char('/'));
    if (parts.size() < 2)
        return QStringLiteral(".");
    if (parts[0] == QLatin1String("qml") && parts.size() > 2)
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts[0];
}

// folder → used folder → the uses that make the edge ("Runs.cpp: SetupRules.h").
using Graph = std::map<QString, std::map<QString, QStringList>>;

// The types a view can instantiate and where each is defined: a QML file's type lives in its
// folder; a type the C++ registers (qmlRegister…<Class>(uri, …, "Name"), a feature's singleton
// registerAppPart<Class>("Name") or QML_ELEMENT) lives in the folder of the header that declares
// its class.
struct QmlTypes {
    std::map<QString, std::set<QString>> byDir;                 // directory → its QML files' types
    std::map<QString, std::map<QString, QString>> byModule;     // module uri → type → folder
    std::map<QString, QString> locator;                         // App.<name> → folder of the object it gives
};

// The front's locator: views reach a feature's object as `App.<name>`, a property of AppModel.
const QString kLocator = QStringLiteral("App");
const QString kLocatorClass = QStringLiteral("AppModel");

// Whether a folder holds the front's own views, which reach every feature through the locator.
bool frontsOwn(const QString &folder)
{
    return folder == QLatin1String("model") || folder == QLatin1String("qml");
}

QString withoutComments(QString text)
{
    static const QRegularExpression block(QStringLiteral(R"re(/\*.*?\*/)re"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression line(QStringLiteral(R"re((^|\s)//[^\n]*)re"));
    return text.remove(block).replace(line, QStringLiteral("\\1"));
}

// A feature's singleton for its views: registerAppPart<Class>("Name").
const QRegularExpression &appPartRegistration()
{
    static const QRegularExpression registration(QStringLiteral(R"re(\bregisterAppPart<\s*(?:\w+::)*(\w+)\s*>\s*\(\s*"(\w+)")re"));
    return registration;
}

QmlTypes qmlTypes(const QString &root, const std::map<QString, QString> &texts)
{
    static const QRegularExpression classLine(QStringLiteral(R"re(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{])re"));
    static const QRegularExpression registration(
        QStringLiteral(R"re(qmlRegister\w*<\s*(?:\w+::)*(\w+)\s*>\s*\(\s*"([\w.]+)"|qmlRegister\w*<\s*(?:\w+::)*(\w+)\s*>\s*\(\s*(\w+)\s*(?=,))re"));
    static const QRegularExpression uriVariable(QStringLiteral(R"re(\b(\w+)\s*=\s*"([\w.]+)")re"));
    static const QRegularExpression registeredName(QStringLiteral(R"re(\G[^;]*?,\s*\d+\s*,\s*\d+\s*,\s*"(\w+)")re"));
    static const QRegularExpression element(QStringLiteral(R"re(\bQML_(?:NAMED_)?ELEMENT\b(?:\s*\(\s*(\w+)\s*\))?)re"));
    static const QRegularExpression moduleInfo(QStringLiteral(R"re(\bQML_IMPORT_NAME\s*\(\s*([\w.]+)\s*\))re"));

    QmlTypes types;
    std::map<QString, QString> classFolder;
    for (const auto &[path, text] : texts) {
        if (path.endsWith(QLatin1String(".qml"))) {
            const QString name = QFileInfo(path).completeBaseName();
            if (!name.isEmpty() && name[0].isUpper())
                types.byDir[QFileInfo(path).absolutePath()].insert(name);
        } else if (path.endsWith(QLatin1String(".h"))) {
            for (const auto &m : classLine.globalMatch(text))
                classFolder.emplace(m.captured(1), folderOf(root, path));
        }
    }
    // Each of the locator's properties leads to the folder declaring its type; one typed as a bare
    // QObject leads where the getter of the same name says.
    static const QRegularExpression property(QStringLiteral(R"re(\bQ_PROPERTY\s*\(\s*(\w+)\s*\*\s*(\w+))re"));
    for (const auto &[path, text] : texts) {
        if (!path.endsWith(QLatin1String(".h")) || !classLine.globalMatch(text).hasNext())
            continue;
        bool declaresLocator = false;
        for (const auto &m : classLine.globalMatch(text))
            declaresLocator = declaresLocator || m.captured(1) == kLocatorClass;
        if (!declaresLocator)
            continue;
        const QString code = withoutComments(text);
        for (const auto &m : property.globalMatch(code)) {
            QString type = m.captured(1);
            if (type == QLatin1String("QObject")) {
                const QRegularExpression getter(QStringLiteral(R"re(\b(\w+)\s*\*\s*)re") + m.captured(2) +
                                                QStringLiteral(R"re(\s*\(\s*\)\s*const)re"));
                type = getter.match(code).captured(1);
            }
            if (const auto defined = classFolder.find(type); defined != classFolder.end())
                types.locator[m.captured(2)] = defined->second;
        }
    }
    for (const auto &[path, text] : texts) {
        if (path.endsWith(QLatin1String(".qml")))
            continue;
        const QString code = withoutComments(text);
        for (const auto &m : registration.globalMatch(code)) {
            const QString cls = m.captured(1).isEmpty() ? m.captured(3) : m.captured(1);
            QString uri = m.captured(2);
            if (uri.isEmpty()) {   // the uri is held in a variable: `const char *uri = "Zelk";`
                for (const auto &v : uriVariable.globalMatch(code.left(m.capturedStart())))
                    if (v.captured(1) == m.captured(4))
                        uri = v.captured(2);
            }
            const auto name = registeredName.match(code, m.capturedEnd(0));
            if (uri.isEmpty() || !name.hasMatch())
                continue;
            const auto defined = classFolder.find(cls);
            types.byModule[uri][name.captured(1)] = defined != classFolder.end() ? defined->second : folderOf(root, path);
        }
        // A feature's singleton, `registerAppPart<Class>("Name")`, is one under `import Zelk`.
        for (const auto &m : appPartRegistration().globalMatch(code)) {
            const auto defined = classFolder.find(m.captured(1));
            types.byModule[QStringLiteral("Zelk")][m.captured(2)] = defined != classFolder.end() ? defined->second : folderOf(root, path);
        }
        // Types that declare themselves: the nearest class above the macro, in the module its
        // header names (or any module, when it names none).
        const QString module = moduleInfo.match(code).captured(1);
        for (const auto &m : element.globalMatch(code)) {
            QString cls;
            for (const auto &c : classLine.globalMatch(code.left(m.capturedStart())))
                cls = c.captured(1);
            if (!cls.isEmpty())
                types.byModule[module][m.captured(1).isEmpty() ? cls : m.captured(1)] = folderOf(root, path);
        }
    }
    return types;
}

struct Tree {
    std::map<QString, QString> texts;        // every source and view, by path
    std::map<QString, QStringList> byName;   // a header's name → its paths
};

Tree readTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        tree.texts[path] = QString::fromUtf8(file.readAll());
        tree.byName[QFileInfo(path).fileName()] << path;
    }
    return tree;
}

const QRegularExpression &includeLine()
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s+"([^"]+)")re"),
                                            QRegularExpression::MultilineOption);
    return include;
}

// The path of the header `written` in a file of folder `from`; empty for the engine's, Qt's or a
// generated header. The compiler looks beside the including file first, then in each folder.
QString includedPath(const QString &root, const Tree &tree, const QString &from, const QString &written)
{
    const auto found = tree.byName.find(QFileInfo(written).fileName());
    if (found == tree.byName.end())
        return {};
    QString target;
    for (const QString &candidate : found->second) {
        if (written.contains(QLatin1Char('/')) && !candidate.endsWith(QLatin1Char('/') + written))
            continue;
        if (folderOf(root, candidate) == from || target.isEmpty())
            target = candidate;
    }
    return target;
}

Graph folderGraph(const QString &root)
{
    const Tree tree = readTree(root);
    const std::map<QString, QString> &texts = tree.texts;
    const QmlTypes types = qmlTypes(root, texts);

    // `import "../folder"` or `import Module 1.0`, either perhaps `as Alias`.
    static const QRegularExpression importLine(
        QStringLiteral(R"re(^\s*import\s+(?:"([^"]+)"|([\w.]+))(?:\s+\d+(?:\.\d+)?)?(?:\s+as\s+(\w+))?)re"),
        QRegularExpression::MultilineOption);
    // An object declaration: a type's name, perhaps behind an import's alias, then its braces.
    static const QRegularExpression instance(QStringLiteral(R"re((?<![\w.])(?:(\w+)\.)?([A-Z]\w*)\s*\{)re"));
    // A type's member read or called: a singleton's property (`Look.reduceMotion`), an enum
    // value, or a feature's object behind the locator (`App.sources.count`).
    static const QRegularExpression member(QStringLiteral(R"re((?<![\w.])(?:(\w+)\.)?([A-Z]\w*)\.(\w+))re"));
    Graph graph;
    for (const auto &[path, text] : texts) {
        const QString from = folderOf(root, path);
        const QString name = QFileInfo(path).fileName();
        auto addEdge = [&](const QString &to, const QString &what) {
            const QString why = name + QStringLiteral(": ") + what;
            if (to != from && !graph[from][to].contains(why))
                graph[from][to] << why;
        };
        if (path.endsWith(QLatin1String(".qml"))) {
            // What a name means, by the alias it is written behind ("" for none): the view's own
            // folder first, then the folders and modules it imports.
            struct Scope {
                QStringList dirs, modules;
            };
            std::map<QString, Scope> scopes{{QString(), {{QFileInfo(path).absolutePath()}, {QString()}}}};
            for (const auto &m : importLine.globalMatch(text)) {
                Scope &scope = scopes[m.captured(3)];
                if (m.captured(1).isEmpty()) {
                    scope.modules << m.captured(2);
                    continue;
                }
                const QString target = QDir::cleanPath(QFileInfo(path).dir().filePath(m.captured(1)));
                if (QFileInfo(target).isDir() && target.startsWith(root + QLatin1Char('/'))) {
                    addEdge(folderOf(root, target + QStringLiteral("/x")), m.captured(1));
                    scope.dirs << target;
                }
            }
            // The folder defining a type written behind `alias`; empty for a property group such
            // as `font {`, Qt's own types and those the view does not import.
            const auto definedIn = [&](const QString &alias, const QString &type) {
                const auto scope = scopes.find(alias);
                if (scope == scopes.end())
                    return QString();
                for (const QString &dir : scope->second.dirs) {
                    const auto found = types.byDir.find(dir);
                    if (found != types.byDir.end() && found->second.count(type))
                        return folderOf(root, dir + QStringLiteral("/x"));
                }
                for (const QString &module : scope->second.modules) {
                    const auto found = types.byModule.find(module);
                    if (found != types.byModule.end() && found->second.count(type))
                        return found->second.at(type);
                }
                return QString();
            };
            const QString code = withoutComments(text);
            for (const auto &m : instance.globalMatch(code))
                if (const QString where = definedIn(m.captured(1), m.captured(2)); !where.isEmpty())
                    addEdge(where, m.captured(2));
            for (const auto &m : member.globalMatch(code)) {
                if (m.captured(1).isEmpty() && m.captured(2) == kLocator) {
                    const auto part = types.locator.find(m.captured(3));
                    if (!frontsOwn(from) && part != types.locator.end())
                        addEdge(part->second, kLocator + QLatin1Char('.') + m.captured(3));
                } else if (const QString where = definedIn(m.captured(1), m.captured(2)); !where.isEmpty()) {
                    addEdge(where, m.captured(2));
                }
            }
            continue;
        }
        for (const auto &m : includeLine().globalMatch(text)) {
            const QString target = includedPath(root, tree, from, m.captured(1));
            if (!target.isEmpty())
                addEdge(folderOf(root, target), m.captured(1));
        }
    }
    return graph;
}

// Whether a header declares an object: a class with Q_OBJECT that declares no pure virtual
// function of its own (a nested interface's are not its own). An interface (pure virtual
// functions, perhaps signals) and a feature's rules for its views (a *Rules.h header) are what
// another feature may include.
bool declaresObject(const QString &path, const QString &text)
{
    if (QFileInfo(path).fileName().endsWith(QLatin1String("Rules.h")))
        return false;
    static const QRegularExpression classLine(QStringLiteral(R"re(\b(?:class|struct)\s+\w+\s*(?:final\s*)?[:{])re"));
    static const QRegularExpression pure(QStringLiteral(R"re(\)\s*(?:const\s*)?(?:noexcept\s*)?=\s*0\s*;)re"));
    const QString code = withoutComments(text);
    for (const auto &m : classLine.globalMatch(code)) {
        const qsizetype open = code.indexOf(QLatin1Char('{'), m.capturedStart());
        if (open < 0)
            continue;
        qsizetype end = open;
        for (int depth = 0; end < code.size(); ++end) {
            depth += code[end] == QLatin1Char('{') ? 1 : code[end] == QLatin1Char('}') ? -1 : 0;
            if (depth == 0)
                break;
        }
        QString ownLines;   // the class body without the blocks nested in it
        for (qsizetype i = open, depth = 0; i < end; ++i) {
            depth += code[i] == QLatin1Char('{') ? 1 : code[i] == QLatin1Char('}') ? -1 : 0;
            if (depth == 1 && code[i] != QLatin1Char('{'))
                ownLines += code[i];
        }
        if (ownLines.contains(QLatin1String("Q_OBJECT")) && !pure.match(ownLines).hasMatch())
            return true;
    }
    return false;
}

// Every include of another feature's object header, as "folder/File.cpp: written/Header.h".
// The front (model/, the root's files) builds the features and may include them all; ui/,
// platform/ and the shared views are layers every feature stands on.
std::set<std::string> objectIncludes(const QString &root)
{
    const auto shared = [](const QString &folder) {
        return folder == QLatin1String(".") || folder == QLatin1String("model") || folder == QLatin1String("ui")
               || folder == QLatin1String("platform") || folder.startsWith(QLatin1String("qml"));
    };
    const Tree tree = readTree(root);
    std::set<std::string> found;
    for (const auto &[path, text] : tree.texts) {
        const QString from = folderOf(root, path);
        if (shared(from) || path.endsWith(QLatin1String(".qml")))
            continue;
        for (const auto &m : includeLine().globalMatch(text)) {
            const QString target = includedPath(root, tree, from, m.captured(1));
            const QString to = target.isEmpty() ? from : folderOf(root, target);
            if (to != from && !shared(to) && declaresObject(target, tree.texts.at(target)))
                found.insert((QDir(root).relativeFilePath(path) + QStringLiteral(": ") + m.captured(1)).toStdString());
        }
    }
    return found;
}

// Where an interface lives: beside its user. An interface (a class with pure virtual functions of
// its own) in a feature's folder is held by a class or function of that folder that does not
// implement it; one that several features hold, or none but the front and its views, is the offer
// of the feature that implements it and lives beside that. The front (model/) holds and implements what it likes, and ui/ and platform/
// are layers every feature stands on: their own interfaces are theirs. Each misplaced interface
// as "folder/Header.h: Name (held in …; implemented in …)".
std::set<std::string> misplacedInterfaces(const QString &root)
{
    const auto layer = [](const QString &folder) {
        return folder == QLatin1String(".") || folder == QLatin1String("model") || folder == QLatin1String("ui")
               || folder == QLatin1String("platform") || folder.startsWith(QLatin1String("qml"));
    };
    static const QRegularExpression classLine(QStringLiteral(R"re(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{])re"));
    static const QRegularExpression pure(QStringLiteral(R"re(\)\s*(?:const\s*)?(?:noexcept\s*)?=\s*0\s*;)re"));
    const Tree tree = readTree(root);
    std::map<QString, QString> code;   // sources without comments, by path
    for (const auto &[path, text] : tree.texts)
        if (!path.endsWith(QLatin1String(".qml")))
            code[path] = withoutComments(text);

    struct Interface {
        QString path, name;
        qsizetype from, to;   // its declaration in the header, which names it but does not hold it
    };
    std::vector<Interface> interfaces;
    for (const auto &[path, text] : code) {
        if (!path.endsWith(QLatin1String(".h")) || layer(folderOf(root, path)))
            continue;
        for (const auto &m : classLine.globalMatch(text)) {
            const qsizetype open = text.indexOf(QLatin1Char('{'), m.capturedStart());
            if (open < 0)
                continue;
            qsizetype end = open;
            QString ownLines;   // the class body without the blocks nested in it
            for (int depth = 0; end < text.size(); ++end) {
                depth += text[end] == QLatin1Char('{') ? 1 : text[end] == QLatin1Char('}') ? -1 : 0;
                if (depth == 0)
                    break;
                if (depth == 1 && text[end] != QLatin1Char('{'))
                    ownLines += text[end];
            }
            if (pure.match(ownLines).hasMatch())
                interfaces.push_back({path, m.captured(1), m.capturedStart(), end});
        }
    }

    std::set<std::string> found;
    for (const Interface &face : interfaces) {
        const QRegularExpression derives(QStringLiteral(R"re((?:public|protected|private)\s+)re") + face.name +
                                         QStringLiteral(R"re(\b(?!::))re"));
        const QRegularExpression named(QStringLiteral("\\b") + face.name + QStringLiteral("\\b"));
        // The files of a class that implements it (its header and the source of the same name).
        std::set<QString> implementing, implementers, holders;
        for (const auto &[path, text] : code) {
            if (derives.match(text).hasMatch()) {
                implementing.insert(QFileInfo(path).path() + QLatin1Char('/') + QFileInfo(path).completeBaseName());
                implementers.insert(folderOf(root, path));
            }
        }
        for (const auto &[path, text] : code) {
            if (implementing.count(QFileInfo(path).path() + QLatin1Char('/') + QFileInfo(path).completeBaseName()))
                continue;
            const QString rest = path == face.path ? QString(text).remove(face.from, face.to - face.from) : text;
            if (named.match(rest).hasMatch() && folderOf(root, path) != QLatin1String("model"))
                holders.insert(folderOf(root, path));
        }
        const QString folder = folderOf(root, face.path);
        if (holders.count(folder) || ((holders.size() != 1) && implementers.count(folder)))
            continue;
        const auto list = [](const std::set<QString> &folders) {
            return folders.empty() ? QStringLiteral("none") : QStringList(folders.begin(), folders.end()).join(QStringLiteral(", "));
        };
        found.insert((QDir(root).relativeFilePath(face.path) + QStringLiteral(": ") + face.name + QStringLiteral(" (held in ") +
                      list(holders) + QStringLiteral("; implemented in ") + list(implementers) + QLatin1Char(')'))
                         .toStdString());
    }
    return found;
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

// The shortest way round a group, from its first folder back to it: the uses most worth cutting.
std::vector<QString> shortestCircle(const Graph &graph, const std::vector<QString> &group)
{
    const std::set<QString> members(group.begin(), group.end());
    std::vector<QString> best;
    for (const QString &start : group) {
        std::map<QString, QString> cameFrom;
        std::vector<QString> frontier{start};
        for (size_t i = 0; i < frontier.size() && !cameFrom.count(start); ++i) {
            for (const auto &[w, why] : graph.at(frontier[i])) {
                if (members.count(w) && !cameFrom.count(w)) {
                    cameFrom[w] = frontier[i];
                    frontier.push_back(w);
                }
            }
        }
        std::vector<QString> way{start};
        for (QString v = cameFrom.at(start); v != start; v = cameFrom.at(v))
            way.insert(way.begin(), v);
        way.insert(way.begin(), start);
        if (best.empty() || way.size() < best.size())
            best = way;
    }
    return best;
}

std::string edgeLine(const Graph &graph, const QString &a, const QString &b, int uses)
{
    const QStringList &why = graph.at(a).at(b);
    return "\n  " + a.toStdString() + " -> " + b.toStdString() + "  (" +
           why.mid(0, uses).join(QStringLiteral("; ")).toStdString() +
           (why.size() > uses ? "; +" + std::to_string(why.size() - uses) + " more" : std::string()) + ")";
}

// Whether a use is a view's read of the locator ("View.qml: App.sources").
bool throughTheFront(const QString &use)
{
    return use.contains(QStringLiteral(": ") + kLocator + QLatin1Char('.'));
}

// The graph without the uses through the locator.
Graph withoutTheFront(Graph graph)
{
    for (auto &[from, edges] : graph) {
        for (auto edge = edges.begin(); edge != edges.end();) {
            edge->second.removeIf(throughTheFront);
            edge = edge->second.isEmpty() ? edges.erase(edge) : std::next(edge);
        }
    }
    return graph;
}

// The folders every feature stands on, and the front's own: none of them is a feature.
bool sharedLayer(const QString &folder)
{
    return folder == QLatin1String(".") || folder == QLatin1String("model") || folder == QLatin1String("ui")
           || folder == QLatin1String("platform") || folder == QLatin1String("qml") || folder.startsWith(QLatin1String("qml/"));
}

// What makes a use: a header a C++ file includes, a folder a view imports, a read through the
// locator, or a QML type the view instantiates or reads.
const char *useKind(const QString &use)
{
    const QString file = use.section(QStringLiteral(": "), 0, 0);
    const QString what = use.section(QStringLiteral(": "), 1);
    if (!file.endsWith(QLatin1String(".qml")))
        return "includes";
    if (throughTheFront(use))
        return "App reads";
    return what.contains(QLatin1Char('/')) || what.startsWith(QLatin1Char('.')) ? "imports" : "types";
}

// Each folder's floor: one above the highest folder it uses, the folders of a circle sharing
// theirs; a folder that uses none stands on the ground, floor 1.
std::map<QString, int> floors(const Graph &graph)
{
    std::map<QString, QString> groupOf;
    for (const auto &group : circles(graph))
        for (const QString &v : group)
            groupOf[v] = group.front();
    const auto group = [&](const QString &v) { return groupOf.count(v) ? groupOf.at(v) : v; };
    std::map<QString, QStringList> members;
    for (const auto &[v, edges] : graph) {
        members[group(v)] << v;
        for (const auto &[w, why] : edges)
            if (!members[group(w)].contains(w))
                members[group(w)] << w;
    }
    std::map<QString, int> groupFloor;
    std::function<int(const QString &)> floorOf = [&](const QString &g) {
        if (const auto known = groupFloor.find(g); known != groupFloor.end())
            return known->second;
        int floor = 1;
        for (const QString &v : members.at(g))
            if (const auto edges = graph.find(v); edges != graph.end())
                for (const auto &[w, why] : edges->second)
                    if (group(w) != g)
                        floor = std::max(floor, floorOf(group(w)) + 1);
        return groupFloor[g] = floor;
    };
    std::map<QString, int> found;
    for (const auto &[g, vs] : members)
        for (const QString &v : vs)
            found[v] = floorOf(g);
    return found;
}

// Each read of another feature's object through the locator in a feature's view, one by one:
// "runs/ResultView.qml:24: App.sources of setup".
QStringList otherFeaturesReads(const QString &root)
{
    const Tree tree = readTree(root);
    const QmlTypes types = qmlTypes(root, tree.texts);
    static const QRegularExpression read(QStringLiteral("(?<![\\w.])") + kLocator + QStringLiteral("\\.(\\w+)"));
    QStringList found;
    for (const auto &[path, text] : tree.texts) {
        const QString from = folderOf(root, path);
        if (!path.endsWith(QLatin1String(".qml")) || sharedLayer(from))
            continue;
        const QString code = withoutComments(text);
        for (const auto &m : read.globalMatch(code)) {
            const auto part = types.locator.find(m.captured(1));
            if (part != types.locator.end() && part->second != from && !sharedLayer(part->second))
                found << QDir(root).relativeFilePath(path) + QLatin1Char(':')
                             + QString::number(code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1)
                             + QStringLiteral(": ") + m.captured(0) + QStringLiteral(" of ") + part->second;
        }
    }
    return found;
}

// Each read of another feature's singleton in a feature's view (`Sources.volumes` in a view of
// projects), one by one: "projects/PickerView.qml:12: Sources of setup".
QStringList otherFeaturesSingletonReads(const QString &root)
{
    static const QRegularExpression singleton(
        QStringLiteral(R"re(qmlRegisterSingletonType<\s*(?:\w+::)*\w+\s*>\s*\(\s*"([\w.]+)"\s*,\s*\d+\s*,\s*\d+\s*,\s*"(\w+)")re"));
    const Tree tree = readTree(root);
    const QmlTypes types = qmlTypes(root, tree.texts);
    std::map<QString, QString> folderOfSingleton;
    for (const auto &[path, text] : tree.texts) {
        if (path.endsWith(QLatin1String(".qml")))
            continue;
        for (const auto &m : singleton.globalMatch(withoutComments(text))) {
            const auto module = types.byModule.find(m.captured(1));
            if (module != types.byModule.end() && module->second.count(m.captured(2)))
                folderOfSingleton[m.captured(2)] = module->second.at(m.captured(2));
        }
        for (const auto &m : appPartRegistration().globalMatch(withoutComments(text)))
            folderOfSingleton[m.captured(2)] = types.byModule.at(QStringLiteral("Zelk")).at(m.captured(2));
    }
    static const QRegularExpression read(QStringLiteral(R"re((?<![\w.])([A-Z]\w*)\.\w)re"));
    QStringList found;
    for (const auto &[path, text] : tree.texts) {
        const QString from = folderOf(root, path);
        if (!path.endsWith(QLatin1String(".qml")) || sharedLayer(from))
            continue;
        const QString code = withoutComments(text);
        for (const auto &m : read.globalMatch(code)) {
            const auto to = folderOfSingleton.find(m.captured(1));
            if (to != folderOfSingleton.end() && to->second != from && !sharedLayer(to->second))
                found << QDir(root).relativeFilePath(path) + QLatin1Char(':')
                             + QString::number(code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1)
                             + QStringLiteral(": ") + m.captured(1) + QStringLiteral(" of ") + to->second;
        }
    }
    return found;
}

// What a view reads of the window and tells it: the properties and the invocable functions of
// `Look`, which the front's `App` offers too.
const QString kWindow = QStringLiteral("Look");

std::set<QString> windowMembers(const Tree &tree)
{
    static const QRegularExpression property(QStringLiteral(R"re(\bQ_PROPERTY\s*\(\s*[\w:<>]+\s*\*?\s*(\w+)\s)re"));
    static const QRegularExpression invokable(QStringLiteral(R"re(\bQ_INVOKABLE\s+[\w:<>&*\s]*?(\w+)\s*\()re"));
    const QRegularExpression declaration(QStringLiteral(R"re(\bclass\s+)re") + kWindow + QStringLiteral(R"re(\s*(?:final\s*)?:)re"));
    std::set<QString> members;
    for (const auto &[path, text] : tree.texts) {
        const QString code = withoutComments(text);
        if (!path.endsWith(QLatin1String(".h")) || !declaration.match(code).hasMatch())
            continue;
        for (const auto &m : property.globalMatch(code))
            members.insert(m.captured(1));
        for (const auto &m : invokable.globalMatch(code))
            members.insert(m.captured(1));
    }
    return members;
}

// Each read of the window through the locator in a view outside the front's own folder, one by
// one: "runs/ResultView.qml:95: App.dismissRun". Empty members: `Look` was not found.
QStringList windowReadsThroughTheFront(const QString &root, std::set<QString> *members = nullptr)
{
    const Tree tree = readTree(root);
    const std::set<QString> window = windowMembers(tree);
    if (members)
        *members = window;
    static const QRegularExpression read(QStringLiteral("(?<![\\w.])") + kLocator + QStringLiteral("\\.(\\w+)"));
    QStringList found;
    for (const auto &[path, text] : tree.texts) {
        if (!path.endsWith(QLatin1String(".qml")) || folderOf(root, path) == QLatin1String("model"))
            continue;
        const QString code = withoutComments(text);
        for (const auto &m : read.globalMatch(code))
            if (window.count(m.captured(1)))
                found << QDir(root).relativeFilePath(path) + QLatin1Char(':')
                             + QString::number(code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1)
                             + QStringLiteral(": ") + m.captured(0);
    }
    return found;
}

// Writes each file of a small tree below root.
::testing::AssertionResult writeTree(const QTemporaryDir &root, const std::map<QString, QString> &files)
{
    for (const auto &[path, text] : files) {
        const QString full = root.filePath(path);
        QFile file(full);
        if (!QDir().mkpath(QFileInfo(full).absolutePath()) || !file.open(QIODevice::WriteOnly)
            || file.write(text.toUtf8()) != text.toUtf8().size())
            return ::testing::AssertionFailure() << "can't write " << path.toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(AppLayout, FeatureFoldersIncludeAndImportEachOtherWithoutACircle)
{
    const Graph graph = withoutTheFront(folderGraph(kApp));
    ASSERT_TRUE(graph.count(QStringLiteral("model"))) << "no sources read under " << kApp.toStdString();
    for (const auto &group : circles(graph)) {
        const std::vector<QString> way = shortestCircle(graph, group);
        std::string why = "\nthe shortest way round:";
        for (size_t i = 0; i + 1 < way.size(); ++i)
            why += edgeLine(graph, way[i], way[i + 1], 8);
        why += "\nall the uses between them (file: header, import or type):";
        for (const QString &a : group)
            for (const QString &b : group)
                if (graph.at(a).count(b))
                    why += edgeLine(graph, a, b, 4);
        ADD_FAILURE() << "these folders use each other in a circle:" << why;
    }
}

// The folder graph with every use, the views' reads through the front among them, floor by floor
// (`AppLayoutTest --gtest_filter=AppLayout.FoldersStandOnFloorsBelowTheFront` prints it): the front
// builds the features and stands above them all.
TEST(AppLayout, FoldersStandOnFloorsBelowTheFront)
{
    const Graph graph = folderGraph(kApp);
    const std::map<QString, int> floor = floors(graph);
    ASSERT_TRUE(floor.count(QStringLiteral("model")));
    std::map<int, QStringList> byFloor;
    for (const auto &[folder, level] : floor)
        byFloor[level] << folder;
    std::string picture = "the folders, floor by floor (a folder uses only folders on lower floors, or its circle's):";
    for (const auto &[level, folders] : byFloor)
        picture += "\n  floor " + std::to_string(level) + ": " + folders.join(QStringLiteral(", ")).toStdString();
    for (const auto &group : circles(graph)) {
        QStringList names;
        for (const QString &v : group)
            names << v;
        names.sort();
        picture += "\n  circle: " + names.join(QStringLiteral(", ")).toStdString();
    }
    std::map<std::string, int> total;
    picture += "\nthe uses between folders, by kind (each file's use of a name counted once):";
    for (const auto &[from, edges] : graph) {
        for (const auto &[to, why] : edges) {
            std::map<std::string, int> kinds;
            for (const QString &use : why)
                ++kinds[useKind(use)], ++total[useKind(use)];
            std::string line;
            for (const auto &[kind, n] : kinds)
                line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
            picture += "\n  " + from.toStdString() + " -> " + to.toStdString() + ": " + line;
        }
    }
    picture += "\nin all:";
    for (const auto &[kind, n] : total)
        picture += " " + std::to_string(n) + " " + kind + ";";
    const QStringList reads = otherFeaturesReads(kApp);
    picture += "\nfeature views' reads of another feature's object through " + kLocator.toStdString() + ": "
               + std::to_string(reads.size());
    std::map<std::string, int> readsByEdge;
    for (const QString &read : reads)
        ++readsByEdge[read.section(QLatin1Char('/'), 0, 0).toStdString() + " -> "
                      + read.section(QStringLiteral(" of "), -1).toStdString()];
    for (const auto &[edge, n] : readsByEdge)
        picture += "\n  " + edge + ": " + std::to_string(n);
    const QStringList windowReads = windowReadsThroughTheFront(kApp);
    picture += "\nviews' reads of the window through " + kLocator.toStdString() + " (" + kWindow.toStdString()
               + "'s members): " + std::to_string(windowReads.size());
    std::map<std::string, int> windowReadsByFolder;
    for (const QString &read : windowReads)
        ++windowReadsByFolder[folderOf(kApp, kApp + QLatin1Char('/') + read.section(QLatin1Char(':'), 0, 0)).toStdString()];
    for (const auto &[folder, n] : windowReadsByFolder)
        picture += "\n  " + folder + ": " + std::to_string(n);
    std::cout << picture << std::endl;

    // Nothing the front builds stands as high as it.
    for (const auto &[folder, level] : floor) {
        if (!folder.startsWith(QLatin1String("qml")) && folder != QLatin1String("model") && folder != QLatin1String(".")) {
            EXPECT_LT(level, floor.at(QStringLiteral("model"))) << folder.toStdString() << " stands as high as the front\n" << picture;
        }
    }
}

// The shared components stand below every feature: they use the shared painted items and
// services (ui/, platform/) and each other, and read the window through `Look`, never `App`.
TEST(AppLayout, SharedComponentsUseOnlyUiPlatformAndEachOther)
{
    const Graph graph = folderGraph(kApp);
    const QString components = QStringLiteral("qml/components");
    ASSERT_TRUE(graph.count(components));
    for (const auto &[to, why] : graph.at(components))
        EXPECT_TRUE(to == QLatin1String("ui") || to == QLatin1String("platform"))
            << "qml/components uses " << to.toStdString() << ": " << why.join(QStringLiteral("; ")).toStdString();
    static const QRegularExpression locatorUse(QStringLiteral("(?<![\\w.])") + kLocator + QStringLiteral("\\."));
    QDirIterator files(kApp + QLatin1Char('/') + components, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(locatorUse.match(withoutComments(QString::fromUtf8(file.readAll()))).hasMatch())
            << file.fileName().toStdString() << " reads the front's " << kLocator.toStdString();
    }
}

// Views reach their own feature only: what a view needs of another feature reaches it through
// its own feature's object or through a component that other feature owns, which the graph sees
// as a type; never through the front's `App` nor through that feature's singleton. The list is
// empty and stays so: an edge put in it fails as soon as no view reads it through the front.
TEST(AppLayout, ViewsReachOtherFeaturesThroughTheFrontOnlyWhereListed)
{
    static const std::set<std::string> kStillThroughTheFront{};
    const Graph graph = folderGraph(kApp);
    std::set<std::string> found;
    for (const auto &[from, edges] : graph) {
        for (const auto &[to, why] : edges) {
            if (!sharedLayer(from) && !sharedLayer(to) && std::any_of(why.begin(), why.end(), throughTheFront))
                found.insert((from + QStringLiteral(" -> ") + to).toStdString());
        }
    }
    std::string reads;
    for (const QString &read : otherFeaturesReads(kApp))
        reads += "\n  " + read.toStdString();
    EXPECT_EQ(found, kStillThroughTheFront) << "the views' reads of another feature through the front:" << reads;

    // Nor through that feature's singleton.
    const QStringList singletons = otherFeaturesSingletonReads(kApp);
    EXPECT_TRUE(singletons.isEmpty()) << "views read another feature's singleton:\n  "
                                      << singletons.join(QStringLiteral("\n  ")).toStdString();
}

// Every view reads the window (reduced motion, what is modal, the alert, the finished run put
// away) through `Look`, as the shared components do, never through the front's `App`, which only
// the front's own views in model/ read it through: a feature's view then needs no front to stand on.
TEST(AppLayout, ViewsReadTheWindowThroughLookNotTheFront)
{
    std::set<QString> members;
    const QStringList reads = windowReadsThroughTheFront(kApp, &members);
    ASSERT_TRUE(members.count(QStringLiteral("reduceMotion"))) << "no " << kWindow.toStdString() << " read under " << kApp.toStdString();
    EXPECT_TRUE(reads.isEmpty()) << "views read the window through " << kLocator.toStdString() << " rather than "
                                 << kWindow.toStdString() << ":\n  " << reads.join(QStringLiteral("\n  ")).toStdString();
}

// What counts as a read of the window through the front, on a small tree: `App.` and a member
// `Look` declares (a property or an invocable function), in a view of any folder but the front's
// own; not `Look`'s own reads, another of the front's members, a longer name, nor a comment.
TEST(AppLayout, AWindowReadIsAnAppReadOfWhatLookDeclares)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::map<QString, QString> files{
        {"ui/Look.h", "class Look : public QObject {\n    Q_OBJECT\n    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)\n"
                      "    Q_PROPERTY(ViewRules *view READ view CONSTANT)\npublic:\n    Q_INVOKABLE void setAlert(const QString &text);\n"
                      "    void setReduceMotion(bool on);\n    // Q_INVOKABLE void old();\n};\n"},
        {"a/View.qml", "import QtQuick\nimport Zelk\nItem {\n    visible: App.reduceMotion && Look.reduceMotion\n"
                       "    width: App.view.w() + App.reduceMotionX + App.sources.count + App.old\n"
                       "    // App.setAlert(\"x\")\n    onXChanged: App.setAlert(\"x\")\n    height: App.setReduceMotion\n}\n"},
        {"qml/root/Top.qml", "import QtQuick\nimport Zelk\nItem { visible: !App.reduceMotion }\n"},
        {"model/Front.qml", "import QtQuick\nimport Zelk\nItem { visible: App.reduceMotion }\n"},
    };
    ASSERT_TRUE(writeTree(root, files));
    std::set<QString> members;
    std::vector<std::string> reads;
    for (const QString &read : windowReadsThroughTheFront(QDir::cleanPath(root.path()), &members))
        reads.push_back(read.toStdString());
    EXPECT_EQ(reads, (std::vector<std::string>{"a/View.qml:4: App.reduceMotion", "a/View.qml:5: App.view",
                                               "a/View.qml:7: App.setAlert", "qml/root/Top.qml:3: App.reduceMotion"}));
    EXPECT_EQ(QStringList(members.begin(), members.end()).join(QLatin1Char(' ')).toStdString(), "reduceMotion setAlert view");
}

// What counts as a use, on a small tree: headers, imports, the QML files of a folder, the types
// the C++ registers (a feature's singleton among them) and the locator's properties, each leading
// to the folder that defines it; comments, types the view does not import and its own folder's
// types lead nowhere.
TEST(AppLayout, UsesAreIncludesImportsAndTheTypesAViewInstantiatesOrReaches)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::map<QString, QString> files{
        {"a/Thing.h", "#pragma once\nclass Thing : public QQuickItem {\n    Q_OBJECT\n    QML_ELEMENT\n};\n"},
        {"b/Painted.h", "class Painted;\nnamespace paint {\nclass Painted final : public QQuickPaintedItem {};\n}\n"},
        {"b/Lamp.h", "struct Lamp {};\n"},
        // Registered in one folder, defined in another: the use leads to the definition.
        {"a/Types.cpp", "#include \"Types.h\"\nvoid registerTypes()\n{\n    const char *uri = \"Zelk\";\n"
                        "    qmlRegisterType<paint::Painted>(uri, 1, 0, \"PaintedItem\");\n"
                        "    qmlRegisterUncreatableType<Lamp>(\"Zelk.Light\", 1, 0, \"LampItem\", QStringLiteral(\"no\"));\n"
                        "    registerAppPart<Thing>(\"Things\");\n}\n"},
        {"a/Types.h", "void registerTypes();\n"},
        {"qml/shared/Bar.qml", "import QtQuick\nimport Zelk\nItem {\n    PaintedItem { id: p }\n}\n"},
        {"qml/shared/qmldir", "Bar 1.0 Bar.qml\n"},
        {"c/Local.qml", "import QtQuick\nItem {}\n"},
        {"c/Bar.qml", "import QtQuick\nItem {}\n"},
        {"c/View.qml", "import QtQuick\nimport \"../qml/shared\" as S\nItem {\n    S.Bar {}\n    Bar {} // Thing {\n"
                       "    /* Thing {\n    */\n    Local { x: 1 }\n    Rectangle { color: \"red\" }\n}\n"},
        {"c/Other.qml", "import QtQuick\nimport Zelk.Light\nItem {\n    Thing {}\n    LampItem {}\n    PaintedItem {}\n}\n"},
        {"c/Use.cpp", "#include \"a/Types.h\"\n#include <QObject>\n"},
        // The locator's properties lead to the folders of their types; the front's own views
        // (model/, qml/) reach every feature through it and count no use.
        {"model/AppModel.h", "class AppModel : public QObject {\n    Q_PROPERTY(Thing *thing READ thing CONSTANT)\n"
                             "    Q_PROPERTY(QObject *lamp READ lampObject CONSTANT)\n    Q_PROPERTY(QString alert READ alert)\n"
                             "public:\n    Lamp *lamp() const;\n};\n"},
        {"c/Third.qml", "import QtQuick\nimport Zelk\nText { text: App.thing.name + App.lamp.on + App.alert + PaintedItem.Wide }\n"},
        {"model/Front.qml", "import QtQuick\nText { text: App.thing.name }\n"},
        // A feature's singleton leads to the feature, from another's views; its own views read it freely.
        {"c/Fourth.qml", "import QtQuick\nimport Zelk\nText { text: Things.name }\n"},
        {"a/Own.qml", "import QtQuick\nimport Zelk\nText { text: Things.name }\n"},
        {"qml/Main.qml", "import QtQuick\nText { text: App.lamp.on }\n"},
    };
    ASSERT_TRUE(writeTree(root, files));

    const Graph graph = folderGraph(QDir::cleanPath(root.path()));
    std::set<std::string> uses;
    for (const auto &[from, edges] : graph)
        for (const auto &[to, why] : edges)
            for (const QString &use : why)
                uses.insert((from + QStringLiteral(" -> ") + to + QStringLiteral(": ") + use).toStdString());
    EXPECT_EQ(uses, (std::set<std::string>{
                        "c -> a: Use.cpp: a/Types.h",
                        "c -> a: Other.qml: Thing",
                        "c -> b: Other.qml: LampItem",
                        "c -> a: Third.qml: App.thing",
                        "c -> a: Fourth.qml: Things",
                        "c -> b: Third.qml: App.lamp",
                        "c -> b: Third.qml: PaintedItem",
                        "c -> qml/shared: View.qml: ../qml/shared",
                        "c -> qml/shared: View.qml: Bar",
                        "qml/shared -> b: Bar.qml: PaintedItem",
                    }));

    // A view of b that uses the shared folder closes a circle.
    QFile back(root.filePath("b/Panel.qml"));
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.write("import QtQuick\nimport \"../qml/shared\"\nBar {}\n");
    back.close();
    const Graph closed = folderGraph(QDir::cleanPath(root.path()));
    const auto found = circles(closed);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::set<QString>(found[0].begin(), found[0].end()),
              (std::set<QString>{QStringLiteral("b"), QStringLiteral("qml/shared")}));
    EXPECT_EQ(shortestCircle(closed, found[0]).size(), 3u);
}

// A feature reaches another through its interface: pure virtual classes (signals and all), plain
// data and rules. An object of another feature comes to it from the front, as that interface.
TEST(AppLayout, FeaturesIncludeNoOtherFeaturesObject)
{
    const std::set<std::string> found = objectIncludes(kApp);
    std::string why;
    for (const std::string &use : found)
        why += "\n  " + use;
    EXPECT_TRUE(found.empty()) << "features include another feature's object header:" << why;
}

// One rule for where an interface lives: beside the feature that holds it, so that what a feature
// asks of the others is read in its own folder; an interface several features hold is the offer
// of the one that implements it.
TEST(AppLayout, InterfacesLiveBesideTheirUser)
{
    const std::set<std::string> found = misplacedInterfaces(kApp);
    std::string why;
    for (const std::string &face : found)
        why += "\n  " + face;
    EXPECT_TRUE(found.empty()) << "interfaces that live apart from the feature that holds them:" << why;
}

// What counts as an interface's user, on a small tree: a file of another folder than the
// implementer's that names it outside comments and its own declaration; the implementing class's
// header and source are no user, nor is the front. Held by one feature it lives there; held by
// several it may live with its implementer; held by none but the front it is misplaced anywhere.
TEST(AppLayout, AnInterfaceLivesWithItsUserOrAsItsImplementersOfferToSeveral)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto face = [](const char *name) {
        return QStringLiteral("class %1 {\npublic:\n    virtual int n() const = 0;\n    struct Plan {};\n"
                              "protected:\n    ~%1() = default;\n};\n").arg(QLatin1String(name));
    };
    const std::map<QString, QString> files{
        // a holds Asked, b implements it: beside its user.
        {"a/Asked.h", face("Asked")},
        {"a/Holder.h", "#include \"Asked.h\"\nclass Holder {\n    Asked &m_asked;\n};\n"},
        {"b/Answer.h", "#include \"a/Asked.h\"\n#include \"b/Told.h\"\n#include \"b/Offer.h\"\n"
                       "class Answer : public QObject, public Asked, public Told, public Offer {\n    Q_OBJECT\n};\n"},
        // b implements Told, only a holds it: it belongs in a, whatever the implementer's source names.
        {"b/Told.h", face("Told")},
        {"b/Answer.cpp", "#include \"Answer.h\"\nTold::Plan plan;\nAsked *asked;\n"},
        {"a/Teller.cpp", "#include \"b/Told.h\"\nvoid tell(Told &told);\n"},
        // Offer is held by a and c: b's offer to both.
        {"b/Offer.h", face("Offer")},
        {"a/Reader.h", "#include \"b/Offer.h\"\nstruct Reader {\n    const Offer &offer;\n};\n"},
        {"c/Reader.h", "#include \"b/Offer.h\"\nstruct Reader2 {\n    const Offer &offer;\n};\n"},
        // Lone is held by no feature (the front alone and a comment name it): c's offer to the front.
        {"c/Lone.h", face("Lone")},
        {"c/LoneOne.h", "#include \"Lone.h\"\nclass LoneOne : public Lone {};\n"},
        {"d/Mention.cpp", "// Lone is used nowhere\n"},
        {"model/Front.cpp", "#include \"c/Lone.h\"\nLone *lone;\nTold *told;\n"},
        // A shared layer's interface is its own.
        {"ui/Shown.h", face("Shown")},
        {"a/Shows.h", "#include \"ui/Shown.h\"\nclass Shows : public Shown {};\n"},
    };
    ASSERT_TRUE(writeTree(root, files));
    EXPECT_EQ(misplacedInterfaces(QDir::cleanPath(root.path())),
              (std::set<std::string>{"b/Told.h: Told (held in a; implemented in b)"}));
}

// What counts as an object header, on a small tree: a Q_OBJECT class without pure virtual
// functions, wherever it stands in its header; not an interface, rules, plain data, a header of
// the including feature itself or of a shared layer, nor any include of the front.
TEST(AppLayout, ObjectHeadersAreQObjectClassesThatAreNoInterface)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::map<QString, QString> files{
        {"a/Thing.h", "#pragma once\nclass Thing : public QObject {\n    Q_OBJECT\npublic:\n    int n() const;\n    int m = 0;\n};\n"},
        {"a/ThingView.h", "class ThingView : public QObject {\n    Q_OBJECT\npublic:\n    virtual int n() const = 0;\n"
                          "Q_SIGNALS:\n    void changed();\n};\n"},
        {"a/ThingRules.h", "class ThingRules : public QObject {\n    Q_OBJECT\npublic:\n    Q_INVOKABLE int n() const;\n};\n"},
        {"a/Plain.h", "struct Plain {\n    int n = 0;\n};\n// class Old : public QObject { Q_OBJECT };\n"},
        {"a/Both.h", "class Thing;\nstruct Facts {\n    virtual void f() = 0;\n};\nclass Holder final : public QObject {\n"
                     "    Q_OBJECT\n    struct Inner {};\n};\n"},
        {"a/Runner.h", "class Runner : public QObject {\n    Q_OBJECT\npublic:\n    class Engine {\n    public:\n"
                       "        virtual void run() = 0;\n    };\n    void start();\n};\n"},
        {"b/Own.h", "class Own : public QObject {\n    Q_OBJECT\n};\n"},
        {"ui/Shared.h", "class Shared : public QObject {\n    Q_OBJECT\n};\n"},
        {"b/Use.cpp", "#include \"a/Thing.h\"\n#include \"a/ThingView.h\"\n#include \"a/ThingRules.h\"\n"
                      "#include \"a/Plain.h\"\n#include \"a/Both.h\"\n#include \"a/Runner.h\"\n#include \"Own.h\"\n#include \"ui/Shared.h\"\n"
                      "#include <QObject>\n"},
        {"model/Front.cpp", "#include \"a/Thing.h\"\n#include \"b/Own.h\"\n"},
    };
    ASSERT_TRUE(writeTree(root, files));
    EXPECT_EQ(objectIncludes(QDir::cleanPath(root.path())),
              (std::set<std::string>{"b/Use.cpp: a/Thing.h", "b/Use.cpp: a/Both.h", "b/Use.cpp: a/Runner.h"}));
}
