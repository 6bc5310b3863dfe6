#pragma once
// The feedback page the app's feedback window shows: GET /feedback is a self-contained form in
// the query's `lang`; POST /feedback (the same path, so the window keeps it) stores the message,
// the contact, up to three images and the query's items, then thanks the sender.
#include "Http.h"

#include <QString>

#include <functional>

class Store;

class FeedbackPage {
public:
    static constexpr int kMaxImages = 3;
    static constexpr qsizetype kMaxImageBytes = 10 * 1024 * 1024;  // all images together

    // Whether a message of this request may be stored now (a rate per client, counted in the
    // store); unset: always.
    std::function<bool(Store &, const Request &)> admit;
    // Runs a message's storing on the database's writer and answers with its reply, or with
    // `away` while the database is away. Unset: on `here`, the event loop's own store.
    using Work = std::function<Reply(Store &)>;
    std::function<void(const Request &, Work work, std::function<Reply()> away, const Done &done)> write;
    Store *here = nullptr;
    // Feedback and its images take at most this much of the database.
    static constexpr qint64 kMaxStoredBytes = 512LL * 1024 * 1024;

    bool serves(const Request &r) const { return r.segments == QStringList{QStringLiteral("feedback")}; }
    void handle(const Request &r, const Done &done);

private:
    static Reply page(const Request &r, const QString &notice = {});
    // Checks and stores the message; on a database thread, so it holds nothing of the page.
    static Reply submit(Store &store, const Request &r, const std::function<bool(Store &, const Request &)> &admit);
    static Reply failed(const Request &r);
};
