#pragma once

#include <QByteArray>

// The status page: one HTML document with its style and script inside, so that it needs
// nothing from elsewhere. It reads /status.json every second and shows the server, the source,
// the journal and a row per scoreboard; its layout folds to one column on a phone.
QByteArray statusPageHtml();
