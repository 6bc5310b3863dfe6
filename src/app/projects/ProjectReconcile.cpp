// The book and the server's projects brought together: the refresh, one project's
// reconciliation, the upload with its one retry, and merging an own project into a joined one.
// Everything here runs on the main thread with the synchroniser's lock held.
#include "ProjectSync.h"

#include "account/SyncHost.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kNotHere = u"本机找不到这个项目"_s;
const QString kNotLinked = u"项目还没同步到账号"_s;

bool linked(const ZelkProject &p)
{
    return p.version.has_value();
}

bool linkedShared(const ZelkProject &p)
{
    return linked(p) && (p.members.size() >= 2 || p.role == u"member"_s);
}

// A drive with a uuid never matches one without, even under the same volume name; names count only
// when neither has a uuid.
bool sameDrive(const DriveFolder &a, const DriveFolder &b)
{
    if (a.uuid && b.uuid)
        return *a.uuid == *b.uuid;
    return !a.uuid && !b.uuid && a.volume == b.volume;
}

ZelkProject *findIn(std::vector<ZelkProject> &book, const QUuid &id)
{
    const auto it = std::find_if(book.begin(), book.end(), [&](const ZelkProject &p) { return p.id == id; });
    return it == book.end() ? nullptr : &*it;
}

// Leaves id, name, settings, updatedAt and dirty alone: what happens to those depends on unsent
// local changes, which the callers weigh.
void takeServerFields(ZelkProject &p, const ProjectSync::RemoteProject &remote)
{
    p.version = remote.version;
    p.role = remote.role;
    p.ownerName = remote.owner.name;
    p.members = remote.members;
    p.invite = remote.invite;
}

// The host's book with one change; stored and announced only when it changed.
void changeBook(SyncHost &host, const std::function<void(std::vector<ZelkProject> &)> &change)
{
    std::vector<ZelkProject> book = host.projectBook();
    change(book);
    if (book != host.projectBook())
        host.setProjectBook(std::move(book));
}

// A later turn of the event loop, so every answer comes after its call returned.
template <class T>
void later(QObject *context, ProjectSync::Done<T> done, Result<T, ProjectSync::Error> value)
{
    // Bound to context: if that is destroyed first, done is never called.
    QTimer::singleShot(0, context, [done, value = std::move(value)]() mutable { done(std::move(value)); });
}

} // namespace

// Takes exactly three digits of milliseconds and either Z or an offset without a colon; other text
// gives nullopt. The offset is taken away to reach UTC: 12:00:00.000+0800 has an offset of (8 * 60
// + 0) * 60 = 28800 seconds and becomes 04:00 UTC.
std::optional<QDateTime> ProjectSync::serverTime(const QString &text)
{
    static const QRegularExpression form(
        u"^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3})(?:Z|([+-])(\\d{2})(\\d{2}))$"_s);
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QDateTime t = QDateTime::fromString(m.captured(1), u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    if (!t.isValid())
        return std::nullopt;
    // Relabels the clock time as UTC without shifting it; fromString() read it as local time, and
    // a conversion would bring in this computer's zone.
    t.setTimeSpec(Qt::UTC);
    if (!m.captured(2).isEmpty()) {
        const int offset = (m.captured(3).toInt() * 60 + m.captured(4).toInt()) * 60;
        t = t.addSecs(m.captured(2) == u'+' ? -offset : offset);
    }
    return t;
}

// Entries of base keep their place and win over a match in more, so the order of the arguments
// decides whose folder survives. Each drive is compared with the growing result, so repeats within
// more are added once.
std::vector<DriveFolder> ProjectSync::mergedDrives(const std::vector<DriveFolder> &base,
                                                   const std::vector<DriveFolder> &more)
{
    std::vector<DriveFolder> out = base;
    for (const DriveFolder &d : more)
        if (std::none_of(out.begin(), out.end(), [&](const DriveFolder &known) { return sameDrive(known, d); }))
            out.push_back(d);
    return out;
}

// Fills only the fields the project leaves unset, with the host's present values. The upload sends
// the result; the book's own entry is not changed here.
ProjectSettings ProjectSync::completeSettings(ProjectSettings s, const SyncHost &host)
{
    if (!s.structure)
        s.structure = rawValue(host.backupFolderStructure());
    if (!s.strict)
        s.strict = host.strict();
    if (!s.proxy)
        s.proxy = ProjectSettings::Proxy{host.proxyOn(), rawValue(host.proxyPreset())};
    return s;
}

Result<ZelkProject, AuthError> ProjectSync::localProject(const QUuid &id, const SyncHost &host)
{
    for (const ZelkProject &p : host.projectBook())
        if (p.id == id)
            return p;
    return AuthError{kNotHere, 0};
}

// ---- Reading the server's list ----

ZelkProject ProjectSync::reconcile(const RemoteProject &remote, std::vector<ZelkProject> &book)
{
    // The id decides first. By name only an entry not yet linked is taken, so a project tied to
    // another server copy is not rebound; the match then gets the server's id below.
    const QString key = projectNameKey(remote.name);
    auto at = std::find_if(book.begin(), book.end(), [&](const ZelkProject &p) { return p.id == remote.id; });
    if (at == book.end() && !key.isEmpty())
        at = std::find_if(book.begin(), book.end(),
                          [&](const ZelkProject &p) { return !linked(p) && projectNameKey(p.name) == key; });
    const bool found = at != book.end();

    ZelkProject p;
    if (found) {
        p = *at;
    } else {
        p.name = remote.name;
        p.updatedAt = QDateTime::currentDateTimeUtc();
        p.dirty = true;
    }
    const ZelkProject local = p;
    p.id = remote.id;
    // A salvaged copy (made again after a lost settings file, or read from an older copy kept
    // aside) may hold defaults or stale folders: the server's project stands whole, drive
    // folders too, and the user hears what was not taken.
    const bool localChanges = local.dirty && !local.salvaged;
    // Without unsent changes the server's name and settings replace the local ones; with them the
    // local ones stay, and so does the dirty mark for a later upload.
    if (!found || !localChanges) {
        p.name = remote.name;
        p.settings = remote.settings;
        if (const auto t = serverTime(remote.updatedAt))
            p.updatedAt = *t;
        p.dirty = false;
    }
    // Drives are merged on the first link and when both sides have moved on, local ones first. A
    // clean unlinked entry with drive A that meets a server copy with drive B ends with A and B
    // and is dirty, so that A gets sent. A linked entry with unsent changes on the server's own
    // version needs no merge.
    if (found && !local.salvaged && (!linked(local) || (localChanges && local.version != remote.version))) {
        p.settings.drives = mergedDrives(local.settings.drives, remote.settings.drives);
        p.dirty = localChanges || p.settings.drives != remote.settings.drives;
    }
    p.salvaged = false;
    takeServerFields(p, remote);

    if (!found)
        book.push_back(p);
    else if (p != *at)
        *at = p;
    return p;
}

ZelkProject ProjectSync::reconcile(const RemoteProject &remote, SyncHost &host)
{
    ZelkProject out;
    changeBook(host, [&](std::vector<ZelkProject> &book) { out = reconcile(remote, book); });
    return out;
}

// Works on one copy of the book and stores it at most once: the server's projects are matched in,
// entries of one name merged, and links to projects the server does not list cleared. The members'
// summaries and the resends are then worked out from that result. A failed list changes nothing.
void ProjectSync::refreshProjects(SyncHost &host, const Session &session, Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    listProjects(session, {}, [this, weak, done](Result<std::vector<RemoteProject>, Error> list) {
        if (!list)
            return done(list.error());
        if (!weak)
            return done(Error(Cancelled{}));
        SyncHost &host = *weak;
        const std::vector<ZelkProject> before = host.projectBook();
        QSet<QUuid> wasLinked, onServer;
        for (const ZelkProject &p : before)
            if (linked(p))
                wasLinked.insert(p.id);
        for (const RemoteProject &r : *list)
            onServer.insert(r.id);

        std::vector<ZelkProject> book = before;
        for (const RemoteProject &r : *list)
            reconcile(r, book);
        book = mergingSameName(book);
        for (ZelkProject &p : book) {
            if (linked(p) && !onServer.contains(p.id))
                p.clearCloudFields();
            // Settled: the server has no copy of it, so it is the user's own from now on.
            p.salvaged = false;
        }
        if (book != before)
            host.setProjectBook(book);

        // Members' summaries are kept only for projects still shared; those of a project that was
        // left, or is down to its owner alone, go here.
        QSet<QUuid> shared;
        for (const ZelkProject &p : book)
            if (linkedShared(p))
                shared.insert(p.id);
        auto offloads = host.memberOffloads();
        const size_t had = offloads.size();
        std::erase_if(offloads, [&](const auto &entry) { return !shared.contains(entry.first); });
        if (offloads.size() != had)
            host.setMemberOffloads(std::move(offloads));

        // Only a project that gained its link in this run has its summaries sent again; without
        // the comparison each refresh would send those of all linked projects.
        for (const RemoteProject &r : *list) {
            const ZelkProject *now = findIn(book, r.id);
            if (now && linked(*now) && !wasLinked.contains(r.id))
                host.resyncProjectOffloads(r.name);
        }
        done(true);
    });
}

// ---- Sending one project ----

void ProjectSync::create(const ZelkProject &project, const Session &session, Done<RemoteProject> done)
{
    createProject({project.id, project.name, project.settings}, session, {}, std::move(done));
}

// Sends the version the change is based on; when the server has moved on it answers with a
// Conflict, which upload() resolves. Without a version there is nothing on the server to change,
// and the refusal comes on a later turn.
void ProjectSync::patch(const ZelkProject &project, const Session &session, Done<RemoteProject> done)
{
    if (!project.version)
        return later<RemoteProject>(this, std::move(done), Error(AuthError{kNotLinked, 0}));
    updateProject(project.id, {project.name, project.settings, *project.version}, session, {}, std::move(done));
}

void ProjectSync::applyReply(const ZelkProject &sent, const RemoteProject &reply, bool creation, SyncHost &host)
{
    changeBook(host, [&](std::vector<ZelkProject> &book) {
        ZelkProject *p = findIn(book, sent.id);
        if (!p)
            return;
        // Taken even when the entry changed meanwhile: the later run must send the new version, or
        // it would conflict with this very request.
        takeServerFields(*p, reply);
        if (p->updatedAt != sent.updatedAt)
            return;  // changed while the request was out: a later run sends that
        // A creation can come back with settings other than those sent. Then the local ones stay,
        // the server's drives are added and the entry stays dirty, so uploaded() schedules a run.
        // The reply to an update is taken whole.
        if (!creation || reply.settings == sent.settings) {
            p->settings = reply.settings;
            p->dirty = false;
        } else {
            p->settings.drives = mergedDrives(p->settings.drives, reply.settings.drives);
            p->dirty = true;
        }
    });
}

void ProjectSync::uploaded(const ZelkProject &sent, const RemoteProject &reply, bool creation, SyncHost &host,
                           Done<QUuid> done)
{
    applyReply(sent, reply, creation, host);
    if (creation) {
        host.resyncProjectOffloads(sent.name);
        auto now = localProject(sent.id, host);
        if (!now)
            return done(Error(now.error()));
        if (now->dirty)
            schedule(host);
    }
    done(reply.id);
}

// Creates the project when it has no version, else updates it on the version it has. Each way has
// one retry, for a taken id or for a conflict, and a second refusal goes to the caller. Before a
// retry the project is read from the book again, as it may have changed while the request was out.
void ProjectSync::upload(const QUuid &id, SyncHost &host, const Session &session, Done<QUuid> done)
{
    auto local = localProject(id, host);
    if (!local)
        return later<QUuid>(this, std::move(done), Error(local.error()));
    if (local->salvaged) {
        // Its settings may be defaults: the server's list settles it first (and clears the mark).
        SyncHost::Pointer weak = &host;
        // The refresh clears the mark before it answers with success, so the repeated call goes on
        // to the sending below.
        return refreshProjects(host, session, [this, weak, id, session, done](Result<bool, Error> refreshed) {
            if (!refreshed)
                return done(refreshed.error());
            if (!weak)
                return done(Error(Cancelled{}));
            upload(id, *weak, session, done);
        });
    }
    // Kept as it was sent: applyReply() compares its updatedAt with the book and its settings with
    // the reply to see what changed on the way.
    ZelkProject sent = *local;
    sent.settings = completeSettings(sent.settings, host);
    SyncHost::Pointer weak = &host;

    if (!linked(sent)) {
        create(sent, session, [this, weak, sent, session, done](Result<RemoteProject, Error> reply) {
            if (!weak)
                return done(Error(Cancelled{}));
            if (reply)
                return uploaded(sent, *reply, true, *weak, done);
            const auto *refused = std::get_if<AuthError>(&reply.error());
            if (!refused || refused->status != 409)
                return done(reply.error());
            // The id is taken on the server: once more under a new one.
            const QUuid fresh = QUuid::createUuid();
            // The book gets the new id first, so that the retry and the handling of its reply find
            // the entry. Callers must go on with the id they are answered with.
            changeBook(*weak, [&](std::vector<ZelkProject> &book) {
                if (ZelkProject *p = findIn(book, sent.id))
                    p->id = fresh;
            });
            auto again = localProject(fresh, *weak);
            if (!again)
                return done(Error(again.error()));
            ZelkProject retry = *again;
            retry.settings = completeSettings(retry.settings, *weak);
            create(retry, session, [this, weak, retry, done](Result<RemoteProject, Error> second) {
                if (!second)
                    return done(second.error());
                if (!weak)
                    return done(Error(Cancelled{}));
                uploaded(retry, *second, true, *weak, done);
            });
        });
        return;
    }

    patch(sent, session, [this, weak, sent, session, done](Result<RemoteProject, Error> reply) {
        if (!weak)
            return done(Error(Cancelled{}));
        if (reply)
            return uploaded(sent, *reply, false, *weak, done);
        const auto *conflict = std::get_if<Conflict>(&reply.error());
        if (!conflict)
            return done(reply.error());
        // The server moved on: merge its copy's drives and fields, then once more on its version.
        const RemoteProject server = conflict->project;
        changeBook(*weak, [&](std::vector<ZelkProject> &book) {
            // The local name and other settings win; only the drives are joined. A change sent on
            // version 4 to a server at 6 takes over version 6 here, and the retry goes out on
            // that.
            if (ZelkProject *p = findIn(book, sent.id)) {
                p->settings.drives = mergedDrives(p->settings.drives, server.settings.drives);
                takeServerFields(*p, server);
            }
        });
        auto again = localProject(sent.id, *weak);
        if (!again)
            return done(Error(again.error()));
        ZelkProject retry = *again;
        retry.settings = completeSettings(retry.settings, *weak);
        patch(retry, session, [this, weak, retry, done](Result<RemoteProject, Error> second) {
            if (!second)
                return done(second.error());
            if (!weak)
                return done(Error(Cancelled{}));
            uploaded(retry, *second, false, *weak, done);
        });
    });
}

// ---- Merging an own project into a joined one ----

std::optional<ProjectSync::Error> ProjectSync::mergeDrives(const QUuid &ownedID, const QUuid &targetID,
                                                           const std::vector<DriveFolder> &extra, SyncHost &host)
{
    auto owned = localProject(ownedID, host);
    if (!owned)
        return Error(owned.error());
    changeBook(host, [&](std::vector<ZelkProject> &book) {
        ZelkProject *target = findIn(book, targetID);
        if (!target)
            return;
        // Own drives first, then the extra ones, then the target's: for a drive known to both
        // projects the own folder wins. Repeated on its own result it changes nothing, so it can
        // run again after the upload.
        const auto merged = mergedDrives(mergedDrives(owned->settings.drives, extra), target->settings.drives);
        if (merged == target->settings.drives)
            return;
        target->settings.drives = merged;
        // The new time tells applyReply() that the entry changed if a request for it was out.
        target->updatedAt = QDateTime::currentDateTimeUtc();
        target->dirty = true;
    });
    return std::nullopt;
}

// Moves the drives of the user's own project into the joined one, and removes the own one from the
// book only after the target has been sent. If the upload fails, both entries stay and the own
// drives are still there.
void ProjectSync::mergeOwnedProject(const QUuid &ownedID, const QUuid &targetID, SyncHost &host,
                                    const Session &session, Done<bool> done)
{
    auto owned = localProject(ownedID, host);
    if (!owned)
        return later<bool>(this, std::move(done), Error(owned.error()));
    SyncHost::Pointer weak = &host;

    auto merge = [this, weak, ownedID, targetID, session, done](const std::vector<DriveFolder> &extra) {
        if (!weak)
            return done(Error(Cancelled{}));
        if (auto failed = mergeDrives(ownedID, targetID, extra, *weak))
            return done(*failed);
        auto target = localProject(targetID, *weak);
        if (!target)
            return done(Error(target.error()));
        auto finish = [this, weak, ownedID, targetID, extra, done] {
            if (!weak)
                return done(Error(Cancelled{}));
            // Once more, for drives the own project gained while the upload was out; if they
            // change the target it is dirty again and waits for a later run.
            if (auto failed = mergeDrives(ownedID, targetID, extra, *weak))
                return done(*failed);
            changeBook(*weak, [&](std::vector<ZelkProject> &book) {
                std::erase_if(book, [&](const ZelkProject &p) { return p.id == ownedID; });
            });
            auto offloads = weak->memberOffloads();
            if (offloads.erase(ownedID))
                weak->setMemberOffloads(std::move(offloads));
            done(true);
        };
        // A clean target gained nothing from the merge and has no other unsent change, so no
        // request is needed.
        if (!target->dirty)
            return finish();
        upload(targetID, *weak, session, [finish, done](Result<QUuid, Error> sent) {
            if (!sent)
                return done(sent.error());
            finish();
        });
    };

    // Never on the server, so there is no copy there whose drives could be missing here; the
    // answer still waits for a later turn.
    if (!linked(*owned))
        return QTimer::singleShot(0, this, [merge] { merge({}); });
    listProjects(session, {}, [ownedID, merge, done](Result<std::vector<RemoteProject>, Error> list) {
        if (!list)
            return done(list.error());
        const auto it = std::find_if(list->begin(), list->end(), [&](const RemoteProject &r) { return r.id == ownedID; });
        if (it == list->end())
            return merge({});
        if (it->role != u"owner"_s || it->members.size() >= 2)
            return done(true);  // others share it, or it is not the user's: it stays as it is
        // The server's copy may hold drives the local entry lacks; they go along as extra.
        merge(it->settings.drives);
    });
}
