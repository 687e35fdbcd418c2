#pragma once

#include <QByteArray>

// The standard process_* metrics of Prometheus's exporters, read from /proc: CPU seconds,
// resident and virtual memory, open and most descriptors, and the start time. A figure that cannot
// be read is left out.
namespace ProcessMetrics {

QByteArray text();

} // namespace ProcessMetrics
