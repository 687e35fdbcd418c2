#pragma once

#include "boards/BoardTarget.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class BoardLink;
class HostLookup;
class QObject;

// One scoreboard row of a settings file as written: null where the file has no such key.
struct BoardRow
{
    int number = 0;  // from 1: the NN of Address4TabloNN
    QString address; // Address4TabloNN, trimmed
    QString port;    // Port4TabloNN
    // Each kind's options key (Serial4TabloNN) by its name ("Serial").
    std::map<QString, QString> options;
    QString replay; // Replay4TabloNN
};

// What a row reads as.
struct BoardReading
{
    BoardTarget target; // as the relay links it
    bool link = false;  // the row is to be linked
    // Why a row that holds no mistake is not linked, as a whole sentence ("scoreboard 2 not
    // linked: it has no address"); empty otherwise.
    QString notLinked;
};

// Names a mistake of a row: its key (Port4Tablo02), the value as written, and why.
using BoardProblem =
    std::function<void(const QString &key, const QString &value, const QString &reason)>;

// What a slot counted of its boards that some kinds' status shows.
struct BoardCounts
{
    std::int64_t datagramsSent = 0;
    std::int64_t datagramsDropped = 0;
};

// A figure that one kind's status has beside every board's: its member in /status.json and, if
// it has one, its metric, whose family the metrics give only while a board of the kind is in
// use.
struct BoardStatusField
{
    const char *key;        // in /status.json: "lineBytesPerSecond"
    const char *metric;     // "tresqual_scoreboard_line_bytes_per_second"; null for none
    const char *metricType; // "gauge" or "counter"
    const char *help;       // the metric's HELP
    QJsonValue (*value)(const BoardTarget &target, const BoardCounts &counts);
};

// What a slot lends each board it opens.
struct BoardServices
{
    // Looks host names up. The slot keeps it across its tries, so that a resolver that never
    // answers holds one thread, not one for each try.
    HostLookup &lookup;
    std::function<std::chrono::steady_clock::time_point()> now; // the engine's clock
};

// One kind of board: one row of the table of kinds (BoardKinds), which owns everything about
// the kind that is not its link's I/O.
struct BoardKind
{
    QString name;   // as the status names the kind: "tcp", "serial", "udp"
    QString prefix; // what its addresses start with ("serial:"); empty for every other address
    // The name of its options key ("Serial" for Serial4TabloNN); empty for a kind without
    // options.
    QString optionsKey;

    // Whether target (the address without its prefix) can be one of this kind, with why not in
    // reason.
    bool (*check)(const QString &target, QString &reason);
    // Its options as written, in the form it reads them; empty text is its defaults. Nothing,
    // with why in reason, when the text is none.
    std::optional<QString> (*readOptions)(const QString &written, QString &reason);
    // Reads row, whose address names this kind, naming each mistake with problem; a port not
    // written is defaultPort.
    BoardReading (*read)(const BoardRow &row, int defaultPort, const BoardProblem &problem);
    // Where a board at target is, as the log and the status show it ("192.168.1.20:4001").
    QString (*place)(const BoardTarget &target);
    // Where a linked board is and how it is driven, as the operator reads it.
    QString (*describe)(const BoardTarget &target);
    // The device on this host that a board at target opens; null for a kind that opens none.
    QString (*device)(const BoardTarget &target);
    // What its status gives beside what every board's does.
    std::vector<BoardStatusField> status;
    // Its figures as the status page shows them: each {label, text}, with rate (bytes per
    // second) where the text goes on with one.
    QJsonArray (*details)(const BoardTarget &target, const BoardCounts &counts);
    // A board for target, a child of parent; opened by the slot.
    BoardLink *(*make)(const BoardTarget &target, const BoardServices &services, QObject *parent);
    // How much of the past its board is sent when it links, unless its row says.
    ReplayPolicy defaultReplay;
    // The address of this host that a board at target sends from, as its options name it; empty
    // when they name none. Null for a kind whose options never name one.
    QString (*localAddress)(const BoardTarget &target) = nullptr;
};
