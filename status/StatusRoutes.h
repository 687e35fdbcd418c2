#pragma once

#include "status/HttpAnswer.h"
#include "status/HttpRequestReader.h"
#include "status/StatusSnapshot.h"

// The status endpoint's routes: GET or HEAD of / (a page for people), /status.json, /metrics
// (Prometheus) and /healthz (200 while the server listens, 503 otherwise). Any other route is
// 404, any other method 405.
HttpAnswer statusAnswer(const HttpRequest &request, const StatusSnapshot &snapshot);
