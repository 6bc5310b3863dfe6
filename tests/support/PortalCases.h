#pragma once
// What the portal's folder and save dialogs share in their tests: ZELK's own dialog as a stand-in
// that keeps what it is asked, and the case where no portal answers.
#include "PrivateBus.h"
#include "WaitFor.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

// ZELK's own dialog, asked where the portal fails: keeps each request, answers when told.
template <typename Dialog>
struct RecordingDialog : Dialog {
    std::vector<typename Dialog::Request> requests;
    typename Dialog::Done pending;
    void choose(const typename Dialog::Request &request, typename Dialog::Done done) override
    {
        requests.push_back(request);
        pending = std::move(done);
    }
};

// Where no portal answers, on a bus without one and with no bus at all (connections named
// `name` + "-no-portal" and "-no-bus"): the first request reaches our own dialog, which
// `checkRequest` looks at and which answers `answer`, handed to the asker as it is; the portal is
// then known to be away, and the next request goes straight to our own dialog.
template <typename Portal, typename Dialog, typename Answer>
void expectOwnDialogWhereNoPortal(const PrivateBus &bus, const QString &name, const typename Dialog::Request &request,
                                  const std::function<void(const typename Dialog::Request &)> &checkRequest, const Answer &answer)
{
    const QString noPortal = name + QStringLiteral("-no-portal"), noBus = name + QStringLiteral("-no-bus");
    const QDBusConnection empty = QDBusConnection::connectToBus(bus.address(), noPortal);
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), noBus);
    for (const QDBusConnection &c : {empty, none}) {
        SCOPED_TRACE(c.name().toStdString());
        auto fallback = std::make_shared<RecordingDialog<Dialog>>();
        Portal portal(c, fallback);
        std::optional<Answer> first, second;
        portal.choose(request, [&first](const Answer &a) { first.emplace(a); });
        ASSERT_TRUE(waitFor([&] { return fallback->requests.size() == 1; }));
        checkRequest(fallback->requests[0]);
        fallback->pending(answer);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, answer);
        EXPECT_FALSE(portal.portalAvailable());
        // Not asked again: the next request goes straight to our own.
        portal.choose(request, [&second](const Answer &a) { second.emplace(a); });
        EXPECT_EQ(fallback->requests.size(), 2u);
    }
    QDBusConnection::disconnectFromBus(noPortal);
    QDBusConnection::disconnectFromBus(noBus);
}
