#pragma once
// The feedback page the app's feedback window shows: GET /feedback is a self-contained form in
// the query's `lang`; POST /feedback (the same path, so the window keeps it) stores the message,
// the contact, up to three images and the query's items, then thanks the sender.
#include "Http.h"

#include <QString>

#include <functional>

class FeedbackPage {
public:
    static constexpr int kMaxImages = 3;
    static constexpr qsizetype kMaxImageBytes = 10 * 1024 * 1024;  // all images together

    // Makes its table in the store's database (by Qt SQL connection name).
    explicit FeedbackPage(QString connection);

    // Whether a message of this request may be stored now (a rate per client); unset: always.
    std::function<bool(const Request &)> admit;
    // Feedback and its images take at most this much of the database.
    static constexpr qint64 kMaxStoredBytes = 512LL * 1024 * 1024;

    bool serves(const Request &r) const { return r.segments == QStringList{QStringLiteral("feedback")}; }
    Reply handle(const Request &r);

private:
    Reply page(const Request &r, const QString &notice = {});
    Reply submit(const Request &r);
    qint64 storedBytes() const;

    QString m_connection;
};
