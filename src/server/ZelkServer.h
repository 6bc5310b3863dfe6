#pragma once
// The HTTP front of the server: takes each request whole, applies the frame every call shares
// (identifying headers, size, content type), the test controls' faults, and routes it.
#include "Api.h"
#include "FeedbackPage.h"
#include "Http.h"
#include "TestControls.h"

#include <QtHttpServer/QAbstractHttpServer>

#include <memory>

class QHttpServerResponder;

class ZelkServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Options {
        Api::Options api;
        bool testControls = false;
        QString updatesDir;  // empty: no update feed
    };

    ZelkServer(Store &store, Options options, QObject *parent = nullptr);
    ~ZelkServer() override;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void route(const Request &r, const Done &done);
    void routeApi(const Request &r, const QStringList &s, const Done &done);

    Options m_options;
    Api m_api;
    FeedbackPage m_feedback;
    std::unique_ptr<TestControls> m_controls;
};
