/*
 * Picks the answer to a request from the snapshot alone, testing the method before the path, so a
 * POST to an unknown path gets 405 and not 404. Paths are compared whole and by case: /healthz/ is
 * a 404.
 */
#include "status/StatusRoutes.h"

#include "status/StatusPage.h"

HttpAnswer statusAnswer(const HttpRequest &request, const StatusSnapshot &snapshot)
{
    if (request.method != "GET" && request.method != "HEAD") {
        return HttpAnswer::text(405, QByteArrayLiteral("only GET and HEAD\n"),
                                QByteArrayLiteral("Allow: GET, HEAD\r\n"));
    }
    if (request.path == "/") {
        return {200, QByteArrayLiteral("text/html; charset=utf-8"), statusPageHtml(), {}};
    }
    if (request.path == "/status.json") {
        return {200, QByteArrayLiteral("application/json"), snapshot.json, {}};
    }
    if (request.path == "/metrics") {
        return {200,
                QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                snapshot.metrics,
                {}};
    }
    // The body carries the reason with either status.
    if (request.path == "/healthz") {
        return HttpAnswer::text(snapshot.healthy ? 200 : 503, snapshot.health);
    }
    return HttpAnswer::text(404, QByteArrayLiteral("no such page\n"));
}
