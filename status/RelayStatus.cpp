/*
 * Puts one moment's figures of the relay into two forms: json() builds an object for screens and
 * metrics() the text format that Prometheus reads. Both take the wall time from the engine once,
 * skip unused slots through isSlotInUse(), and at a standby add rows for the boards that the
 * pair's figures list. What differs from one kind of board to another comes from BoardKinds, so a
 * kind's status fields reach both forms without a change here. Parts that a relay does not have
 * are null in the object, while in the text their families are left out. Nothing is kept between
 * calls.
 */
#include "status/RelayStatus.h"

#include "boards/BoardKinds.h"
#include "net/SocketAddress.h"
#include "status/ScoreboardCondition.h"

#include <QJsonArray>

#include <algorithm>

namespace RelayStatus {

namespace {

// A default QJsonValue is null, so a time that was never set reads as null and not as an empty
// string. The text keeps the time's own zone: a UTC time ends in Z, a local one has no suffix.
QJsonValue timeValue(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(time.toString(Qt::ISODateWithMs)) : QJsonValue();
}

// Whole seconds from time to now; null without a time.
QJsonValue secondsSince(const QDateTime &time, const QDateTime &now)
{
    // The difference is negative when time lies after now, as when the system's clock was set back
    // in between; it is then given as 0. With time 12:00:05 and now 12:00:03, secsTo() gives -2
    // and the value is 0.
    return time.isValid() ? QJsonValue(static_cast<double>(std::max<qint64>(time.secsTo(now), 0)))
                          : QJsonValue();
}

// A label's value, escaped as the text format wants it.
QString labelValue(const QString &text)
{
    // Backslashes go first: the later steps add backslashes of their own, which would otherwise be
    // doubled. So a"b becomes a\"b; in the other order it would become a\\"b, where the quote ends
    // the value early. replace() edits in place, hence the copy of text.
    return QString(text)
        .replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"));
}

// Gathers the metrics' text line by line. The format wants a family's header once and its samples
// together right after it, and nothing here checks that: callers write family() first, then all of
// its samples, before they begin the next one.
class MetricsWriter
{
public:
    // One metric's HELP and TYPE lines.
    void family(const char *name, const char *type, const char *help)
    {
        // All three places are filled by one call of arg(), in a single pass, so a percent sign in
        // a help text is not taken for a place to fill. The arguments stand in the order of the
        // numbers, which puts help before type.
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                      .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    // labels comes with its braces and with its values escaped already; it is written as it is.
    // Left empty, the sample is the family's only series.
    void sample(const char *name, double value, const QString &labels = {})
    {
        // 17 significant digits are enough to read back the same double. Whole numbers of up to 17
        // digits come out without an exponent, while 0.1 is written as 0.10000000000000001.
        m_text += QLatin1String(name) + labels + u' ' + QString::number(value, 'g', 17) + u'\n';
    }
    QByteArray text() const { return m_text.toUtf8(); }

private:
    QString m_text;
};

// What a slot counted of its boards, as the kinds' status fields read it.
BoardCounts countsOf(const ScoreboardFigures &figures)
{
    // Filled by position: sent first, then dropped. A change to the order of BoardCounts's members
    // has to be made here too.
    return {figures.datagramsSent, figures.datagramsDropped};
}

// A door of boards that connect in: where, its totals and a row per client; null for one that
// was never open.
QJsonValue doorJson(const BoardDoor &door)
{
    // A door that is closed now is still told when it let in at least one board, so its totals do
    // not vanish with it. writeDoorMetrics() applies the same test, which keeps both forms in
    // step.
    if (door.isOpen() || door.totals().accepted > 0) {
        const DoorTotals totals = door.totals();
        QJsonArray clients;
        for (const ClientFigures &client : door.clients()) {
            // The list may hold boards that have gone: a valid endedAt marks them, and connected
            // is derived from it so that the two cannot disagree. Byte counts go in as doubles,
            // which hold whole numbers exactly up to 2^53, about 9.0e15.
            clients.append(QJsonObject{
                {QStringLiteral("peer"), client.peer},
                {QStringLiteral("since"), timeValue(client.since)},
                {QStringLiteral("bytesSent"), static_cast<double>(client.bytesSent)},
                {QStringLiteral("secondsBehind"), client.secondsBehind},
                {QStringLiteral("connected"), !client.endedAt.isValid()},
                {QStringLiteral("endedAt"), timeValue(client.endedAt)},
                {QStringLiteral("cut"), client.cut.isEmpty() ? QJsonValue() : client.cut},
            });
        }
        // connected is the number of boards here now, while clients can be longer by the rows of
        // those that have ended. The totals tell what became of the others: turned away, left by
        // themselves, or cut, by reason.
        return QJsonObject{
            {QStringLiteral("listen"), door.isOpen() ? QJsonValue(door.place()) : QJsonValue()},
            {QStringLiteral("connected"), door.clientCount()},
            {QStringLiteral("accepted"), static_cast<double>(totals.accepted)},
            {QStringLiteral("refused"), static_cast<double>(totals.refused)},
            {QStringLiteral("left"), static_cast<double>(totals.left)},
            {QStringLiteral("cut"),
             QJsonObject{
                 {QStringLiteral("journalLimit"), static_cast<double>(totals.cutJournalLimit)},
                 {QStringLiteral("behindLimit"), static_cast<double>(totals.cutBehindLimit)},
                 {QStringLiteral("stalled"), static_cast<double>(totals.cutStalled)},
                 {QStringLiteral("misbehaved"), static_cast<double>(totals.cutMisbehaved)}}},
            {QStringLiteral("bytesSent"), static_cast<double>(totals.bytesSent)},
            {QStringLiteral("clients"), clients},
        };
    }
    return QJsonValue();
}

// The metrics of the doors of boards that connect in, by door: each family once, with a series
// for each door that was ever open.
void writeDoorMetrics(MetricsWriter &out,
                      std::initializer_list<std::pair<const char *, const BoardDoor *>> doors)
{
    // One door's figures, read once before anything is written, so that every family tells of the
    // same moment.
    struct Row
    {
        // Kept without braces, since the family of cuts adds a second label to it.
        QString labels;
        DoorTotals totals;
        int connected = 0;
        // A count, held as a double because the functions that read a Row for a sample return one.
        double behind = 0;
        double mostBehind = 0;
    };
    std::vector<Row> rows;
    // The figures come door by door but are written family by family, so the rows are gathered
    // first and gone through again for each family.
    for (const auto &[name, door] : doors) {
        if (!door->isOpen() && door->totals().accepted == 0) {
            continue;
        }
        // behind and mostBehind are not given here and start from 0, which is also what a door
        // with no board behind reports.
        Row row{QStringLiteral("door=\"%1\"").arg(QLatin1String(name)), door->totals(),
                door->clientCount()};
        for (const ClientFigures &client : door->clients()) {
            // A board that has gone is passed over, whatever secondsBehind its row was left with.
            // With connected boards at 0, 2.5 and 4 seconds and an ended one at 9, behind becomes
            // 2 and mostBehind 4.
            if (!client.endedAt.isValid() && client.secondsBehind > 0) {
                ++row.behind;
                row.mostBehind = std::max(row.mostBehind, client.secondsBehind);
            }
        }
        rows.push_back(row);
    }
    // With no door to tell of, the headers are left out too.
    if (rows.empty()) {
        return;
    }
    // value is a plain function pointer, so the functions given below cannot capture anything:
    // what a sample needs has to be in Row.
    const auto each = [&](const char *metric, const char *type, const char *help,
                          double (*value)(const Row &)) {
        out.family(metric, type, help);
        for (const Row &row : rows) {
            out.sample(metric, value(row), u'{' + row.labels + u'}');
        }
    };
    each("tresqual_board_clients", "gauge", "Boards connected in now.",
         [](const Row &r) { return static_cast<double>(r.connected); });
    each("tresqual_board_clients_behind", "gauge",
         "Boards connected in that do not have all of the journal now.",
         [](const Row &r) { return r.behind; });
    each("tresqual_board_clients_behind_seconds_max", "gauge",
         "How old the next byte is that the board connected in furthest behind is to be sent.",
         [](const Row &r) { return r.mostBehind; });
    each("tresqual_board_clients_accepted_total", "counter",
         "Boards let in since the relay started.",
         [](const Row &r) { return static_cast<double>(r.totals.accepted); });
    each("tresqual_board_clients_refused_total", "counter",
         "Connections of boards turned away: not allowed, the limit reached, no descriptor to "
         "spare, or a request the door does not serve.",
         [](const Row &r) { return static_cast<double>(r.totals.refused); });
    each("tresqual_board_client_bytes_total", "counter",
         "Bytes taken by boards connected in since the relay started.",
         [](const Row &r) { return static_cast<double>(r.totals.bytesSent); });
    // Written apart from the families above because its series have a reason beside the door.
    out.family("tresqual_board_clients_cut_total", "counter",
               "Boards connected in that the relay cut, by why.");
    for (const Row &row : rows) {
        // Each reason gets its series even at 0, so a rate over it has a start before the first
        // cut. The list's element type is deduced, which needs the four counts to be of one type.
        for (const auto &[reason, count] : {std::pair{"journal_limit", row.totals.cutJournalLimit},
                                            std::pair{"behind_limit", row.totals.cutBehindLimit},
                                            std::pair{"stalled", row.totals.cutStalled},
                                            std::pair{"misbehaved", row.totals.cutMisbehaved}}) {
            // A listening door's stalled boards come out as {door="listen",reason="stalled"}.
            out.sample("tresqual_board_clients_cut_total", static_cast<double>(count),
                       QStringLiteral("{%1,reason=\"%2\"}").arg(row.labels, QLatin1String(reason)));
        }
    }
}

} // namespace

// i counts from 0, up to slotCount() - 1; the number shown to people is one more. json() and
// metrics() both leave out the slots that fail this test.
bool isSlotInUse(const RelayEngine &engine, int i)
{
    return engine.scoreboardFigures(i).state != ScoreboardFigures::State::Unused;
}

// Gives the first bridge with the role "source", or null when there is none. The pointer leads
// into bridges, so it holds only while that vector lives and is not changed.
const BridgeFigures *sourceBridge(const std::vector<BridgeFigures> &bridges)
{
    for (const BridgeFigures &bridge : bridges) {
        if (bridge.role == QLatin1String("source")) {
            return &bridge;
        }
    }
    return nullptr;
}

namespace {

// A bridge's TLS: null in clear; the session last made (version, the server certificate's
// subject, expiry and seconds left) once there was one.
QJsonValue tlsJson(const BridgeFigures &bridge, const QDateTime &now)
{
    // Null stands for a bridge in clear. One with TLS that has made no session yet gives an object
    // whose fields are null, so a reader can tell the two apart.
    if (!bridge.tls) {
        return QJsonValue();
    }
    const RedisTlsSession &session = bridge.tlsSession;
    // A valid expiry is the sign that a server's certificate was seen; metrics() goes by the same
    // sign. The seconds left are not held at 0 as secondsSince() does with ages: they turn
    // negative once the certificate has expired.
    const bool seen = session.peerExpiry.isValid();
    return QJsonObject{
        {QStringLiteral("protocol"),
         session.protocol.isEmpty() ? QJsonValue() : QJsonValue(session.protocol)},
        {QStringLiteral("peerSubject"),
         session.peerSubject.isEmpty() ? QJsonValue() : QJsonValue(session.peerSubject)},
        {QStringLiteral("peerExpiry"),
         seen ? QJsonValue(session.peerExpiry.toUTC().toString(Qt::ISODate)) : QJsonValue()},
        {QStringLiteral("peerExpirySeconds"),
         seen ? QJsonValue(static_cast<double>(now.secsTo(session.peerExpiry))) : QJsonValue()},
    };
}

// Through sentinels: the master, since when and for how long, failovers and the time without
// one; null for one Redis.
QJsonValue sentinelJson(const BridgeFigures &bridge, const QDateTime &now)
{
    if (!bridge.viaSentinels) {
        return QJsonValue();
    }
    // While there is no master, both its time and its age are null, even if masterSince still
    // holds a value from an earlier one. The count of failovers and the time without a master are
    // given all the same.
    const bool since = !bridge.master.isEmpty() && bridge.masterSince.isValid();
    return QJsonObject{
        {QStringLiteral("master"), bridge.master.isEmpty() ? QJsonValue() : bridge.master},
        {QStringLiteral("masterSince"),
         since ? QJsonValue(bridge.masterSince.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue()},
        {QStringLiteral("masterForSeconds"),
         since ? QJsonValue(static_cast<double>(bridge.masterSince.secsTo(now))) : QJsonValue()},
        {QStringLiteral("failovers"), static_cast<double>(bridge.failovers)},
        {QStringLiteral("secondsWithoutMaster"), bridge.secondsWithoutMaster},
    };
}

// The relay's part in a venue pair.
QJsonObject pairJson(const PairFigures &pair, const QDateTime &now)
{
    QJsonArray followers;
    for (const PairFigures::Follower &follower : pair.followers) {
        // The run is a 64-bit number, more than a double can hold exactly, so it goes as text: 16
        // hexadecimal digits, filled with zeros on the left. Run 255 is "00000000000000ff", and
        // the largest one fills all 16 places. A reader can compare runs as strings.
        followers.append(QJsonObject{
            {QStringLiteral("peer"), follower.peer},
            {QStringLiteral("run"), QString::number(follower.run, 16).rightJustified(16, u'0')},
            {QStringLiteral("offset"), static_cast<double>(follower.offset)},
            {QStringLiteral("lagBytes"), static_cast<double>(follower.lagBytes)},
            {QStringLiteral("lagSeconds"), follower.lagSeconds}});
    }
    // Stays null at a relay that follows none. A link that is down still gives an object, with
    // following false and the last failure if there is one.
    QJsonValue follow;
    if (pair.follow) {
        const PairFigures::Follow &link = *pair.follow;
        follow = QJsonObject{
            {QStringLiteral("active"), link.active},
            {QStringLiteral("following"), link.following},
            {QStringLiteral("run"), QString::number(link.run, 16).rightJustified(16, u'0')},
            {QStringLiteral("offset"), static_cast<double>(link.offset)},
            {QStringLiteral("lagBytes"), static_cast<double>(link.lagBytes)},
            {QStringLiteral("lastFailure"),
             link.lastFailure.isEmpty() ? QJsonValue() : QJsonValue(link.lastFailure)}};
    }
    // At a relay that nobody follows, followers is an empty array and not null.
    return QJsonObject{{QStringLiteral("role"),
                        pair.active ? QStringLiteral("active") : QStringLiteral("standby")},
                       {QStringLiteral("since"), timeValue(pair.since)},
                       {QStringLiteral("seconds"), secondsSince(pair.since, now)},
                       {QStringLiteral("failovers"), static_cast<double>(pair.failovers)},
                       {QStringLiteral("venueAddress"),
                        pair.venueAddress.isEmpty() ? QJsonValue() : QJsonValue(pair.venueAddress)},
                       {QStringLiteral("followers"), followers},
                       {QStringLiteral("follow"), follow}};
}

// Called only when the relay has pair figures. Families about followers are written at either
// role; those about the link to the active need follow to be set.
void writePairMetrics(MetricsWriter &out, const PairFigures &pair)
{
    out.family("tresqual_role", "gauge",
               "The relay's role in a venue pair, 1 for the one it has: active or standby.");
    // Both roles have their series at all times, one at 1 and the other at 0. A takeover then
    // shows as two values that swap, not as one series that ends and another that begins.
    out.sample("tresqual_role", pair.active ? 1 : 0, QStringLiteral("{role=\"active\"}"));
    out.sample("tresqual_role", pair.active ? 0 : 1, QStringLiteral("{role=\"standby\"}"));
    out.family("tresqual_role_since_seconds", "gauge",
               "When the relay took its role, in seconds since the epoch.");
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 1700000000250 becomes
    // 1700000000.25.
    out.sample("tresqual_role_since_seconds",
               static_cast<double>(pair.since.toMSecsSinceEpoch()) / 1000.0);
    out.family("tresqual_failovers_total", "counter",
               "Times the relay became the active one after following another.");
    out.sample("tresqual_failovers_total", static_cast<double>(pair.failovers));
    out.family("tresqual_followers", "gauge", "Standbys that follow this relay now.");
    out.sample("tresqual_followers", static_cast<double>(pair.followers.size()));
    out.family("tresqual_follower_lag_bytes", "gauge",
               "Bytes of the journal a standby has yet to be sent.");
    // peer is the one label that tells the followers apart, and it is escaped because it comes as
    // free text. With no follower the family has its header and no samples.
    for (const PairFigures::Follower &follower : pair.followers) {
        out.sample("tresqual_follower_lag_bytes", static_cast<double>(follower.lagBytes),
                   QStringLiteral("{peer=\"%1\"}").arg(labelValue(follower.peer)));
    }
    out.family("tresqual_follower_lag_seconds", "gauge",
               "How long a standby has been behind the journal.");
    // A second pass over the same followers, because the samples of the two lag families may not
    // be mixed.
    for (const PairFigures::Follower &follower : pair.followers) {
        out.sample("tresqual_follower_lag_seconds", follower.lagSeconds,
                   QStringLiteral("{peer=\"%1\"}").arg(labelValue(follower.peer)));
    }
    // Left out where there is no link to tell of, so that a relay that follows none does not look
    // like a standby that lost its active.
    if (pair.follow) {
        out.family("tresqual_follow_connected", "gauge",
                   "Whether the standby follows the active relay now.");
        out.sample("tresqual_follow_connected", pair.follow->following ? 1 : 0);
        out.family("tresqual_follow_lag_bytes", "gauge",
                   "Bytes the standby is behind the active relay, as its last tick said.");
        out.sample("tresqual_follow_lag_bytes", static_cast<double>(pair.follow->lagBytes));
    }
}

} // namespace

namespace {

// One scoreboard's row: what it links to, its state and what it has done.
QJsonObject boardJson(int i, const ScoreboardFigures &figures, const ScoreboardCondition &condition,
                      const BoardTarget &target, const QString &address, int port,
                      const TrafficHistory *history, const QDateTime &now)
{
    // The kind follows from the target's address alone. address and port come separately because
    // the caller may take them from the engine's link, while a standby's board has just those of
    // its target.
    const BoardKind &kind = BoardKinds::of(target.address);
    const BoardCounts counts = countsOf(figures);
    // slot is counted from 1 here, while history is asked with i, which counts from 0. Without a
    // history the array is empty, so a screen can draw it either way.
    QJsonObject board{
        {QStringLiteral("slot"), i + 1},
        {QStringLiteral("link"), kind.name},
        {QStringLiteral("place"), kind.place(target)},
        {QStringLiteral("address"), address},
        {QStringLiteral("port"), port},
        {QStringLiteral("state"), condition.state},
        {QStringLiteral("since"), timeValue(condition.since)},
        {QStringLiteral("seconds"), secondsSince(condition.since, now)},
        {QStringLiteral("bytesSent"), static_cast<double>(figures.bytesSent)},
        {QStringLiteral("bytesPerSecond"), figures.bytesPerSecond()},
        {QStringLiteral("replayed"), static_cast<double>(figures.bytesReplayed)},
        {QStringLiteral("secondsBehind"), figures.secondsBehind},
        {QStringLiteral("relinks"), static_cast<double>(figures.relinks)},
        {QStringLiteral("connectFailures"), static_cast<double>(figures.connectFailures)},
        {QStringLiteral("lastError"),
         figures.lastError.isEmpty() ? QJsonValue() : QJsonValue(figures.lastError)},
        {QStringLiteral("lastErrorAt"), timeValue(figures.lastErrorAt)},
        {QStringLiteral("history"), history ? history->scoreboard(i) : QJsonArray()},
        {QStringLiteral("details"), kind.details(target, counts)},
    };
    // What this kind of board tells beside what every board does.
    for (const BoardStatusField &field : kind.status) {
        // insert() replaces a key that is there already, so a kind's field must not have the key
        // of one above, such as "state", or it would take its place.
        board.insert(QLatin1String(field.key), field.value(target, counts));
    }
    return board;
}

} // namespace

// history, recording and pair may be null and are read only during the call. Without a history the
// history arrays are empty; without a recording or a pair their keys are null.
QJsonObject json(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges,
                 const TrafficHistory *history, const RecordingFigures *recording,
                 const PairFigures *pair)
{
    // Durations are counted here, by one clock, so that a screen whose own clock is wrong
    // still shows them right.
    const QDateTime now = engine.times().wallTime();
    QJsonArray bridgeList;
    for (const BridgeFigures &bridge : bridges) {
        bridgeList.append(QJsonObject{
            {QStringLiteral("role"), bridge.role},
            {QStringLiteral("url"), bridge.url},
            {QStringLiteral("connected"), bridge.connected},
            {QStringLiteral("lastEntryId"),
             bridge.lastEntryId.isEmpty() ? QJsonValue() : QJsonValue(bridge.lastEntryId)},
            {QStringLiteral("entriesBehind"), static_cast<double>(bridge.entriesBehind)},
            {QStringLiteral("outages"), static_cast<double>(bridge.outages)},
            {QStringLiteral("gaps"), static_cast<double>(bridge.gaps)},
            {QStringLiteral("failure"),
             bridge.failure.isEmpty() ? QJsonValue() : QJsonValue(bridge.failure)},
            {QStringLiteral("tls"), tlsJson(bridge, now)},
            {QStringLiteral("sentinels"), sentinelJson(bridge, now)},
        });
    }
    const SourceFigures &source = engine.sourceFigures();
    QJsonArray scoreboards;
    for (int i = 0; i < engine.slotCount(); ++i) {
        // An unused slot leaves no row, so a board's place in the array is not its slot: with the
        // slots 0 and 2 in use, the rows carry the slots 1 and 3. Readers have to go by the slot
        // field.
        if (isSlotInUse(engine, i)) {
            const ScoreboardFigures &figures = engine.scoreboardFigures(i);
            scoreboards.append(boardJson(i, figures, ScoreboardCondition::of(figures, now),
                                         engine.linkTarget(i), engine.linkAddress(i),
                                         engine.linkPort(i), history, now));
        }
    }
    if (pair && !pair->active) {
        // A standby's boards have no link and so no figures: default ones stand in for them, and
        // the history is null.
        const ScoreboardFigures none;
        for (const PairFigures::StandbyBoard &board : pair->standbyBoards) {
            // Each of these boards has been in its state since the relay became a standby, so the
            // pair's time serves for all of them.
            scoreboards.append(boardJson(board.slot, none,
                                         ScoreboardCondition::standby(pair->since), board.target,
                                         board.target.address, board.target.port, nullptr, now));
        }
    }
    // Null when no bridge has the role "source"; sourceStream is then null as well. The pointer
    // stays good because bridges does not change during the call.
    const BridgeFigures *stream = sourceBridge(bridges);
    // A server whose source does not connect to it listens on no port: null, not 0.
    const bool listens = engine.sourceKind() == SourceIdentity::Kind::Tcp;
    // Every top-level key is there at every relay, with null for a part it lacks, so a reader need
    // not test for the key. QJsonObject sorts its keys itself; the order here does not show in the
    // output.
    return QJsonObject{
        {QStringLiteral("server"),
         QJsonObject{
             {QStringLiteral("running"), engine.isRunning()},
             {QStringLiteral("port"), listens ? QJsonValue(engine.listeningPort()) : QJsonValue()},
             {QStringLiteral("sourceStream"), stream ? QJsonValue(stream->url) : QJsonValue()}}},
        {QStringLiteral("source"),
         QJsonObject{{QStringLiteral("kind"), SourceIdentity::kindName(engine.sourceKind())},
                     {QStringLiteral("state"), SourceFigures::stateName(source.state)},
                     {QStringLiteral("connected"), engine.isSourceConnected()},
                     {QStringLiteral("peer"),
                      source.peer.isEmpty() ? QJsonValue() : QJsonValue(source.peer)},
                     {QStringLiteral("line"),
                      source.line.isEmpty() ? QJsonValue() : QJsonValue(source.line)},
                     {QStringLiteral("lastFailure"),
                      source.lastFailure.isEmpty() ? QJsonValue() : QJsonValue(source.lastFailure)},
                     {QStringLiteral("lastFailureAt"), timeValue(source.lastFailureAt)},
                     {QStringLiteral("since"), timeValue(source.since)},
                     {QStringLiteral("seconds"), secondsSince(source.since, now)},
                     {QStringLiteral("bytes"), static_cast<double>(source.bytes)},
                     {QStringLiteral("chunks"), static_cast<double>(source.chunks)},
                     {QStringLiteral("candidates"), engine.candidateCount()},
                     {QStringLiteral("refused"), static_cast<double>(engine.sourcesRefused())},
                     {QStringLiteral("heldBack"), source.state == SourceFigures::State::HeldBack},
                     {QStringLiteral("holds"), static_cast<double>(engine.sourceHolds())},
                     {QStringLiteral("history"), history ? history->source() : QJsonArray()}}},
        {QStringLiteral("journal"),
         QJsonObject{
             {QStringLiteral("bytes"), static_cast<double>(engine.journalBytes())},
             {QStringLiteral("chunks"), static_cast<double>(engine.journalCount())},
             {QStringLiteral("limitBytes"), static_cast<double>(engine.journalLimitBytes())},
             {QStringLiteral("complete"), engine.isJournalComplete()}}},
        {QStringLiteral("historyStepSeconds"), static_cast<double>(TrafficHistory::kStep.count())},
        {QStringLiteral("scoreboards"), scoreboards},
        {QStringLiteral("boardClients"), doorJson(engine.boardDoor())},
        {QStringLiteral("webSocketClients"), doorJson(engine.webSocketClients())},
        {QStringLiteral("bridges"), bridgeList},
        {QStringLiteral("pair"), pair ? QJsonValue(pairJson(*pair, now)) : QJsonValue()},
        {QStringLiteral("recording"),
         recording ? QJsonValue(QJsonObject{
                         {QStringLiteral("file"),
                          recording->file.isEmpty() ? QJsonValue() : QJsonValue(recording->file)},
                         {QStringLiteral("bytes"), static_cast<double>(recording->fileBytes)},
                         {QStringLiteral("since"), timeValue(recording->since)},
                         {QStringLiteral("state"), RecordingFigures::stateName(recording->state)},
                         {QStringLiteral("lastError"), recording->lastError.isEmpty()
                                                           ? QJsonValue()
                                                           : QJsonValue(recording->lastError)}})
                   : QJsonValue()},
    };
}

// Takes what json() takes except the traffic history, which Prometheus builds from its own
// readings. recording and pair may be null. The families have to stay apart: each block below ends
// its samples before the next header.
QByteArray metrics(const RelayEngine &engine, const std::vector<BridgeFigures> &bridges,
                   const RecordingFigures *recording, const PairFigures *pair)
{
    MetricsWriter out;
    const QDateTime now = engine.times().wallTime();
    const SourceFigures &source = engine.sourceFigures();
    out.family("tresqual_build_info", "gauge", "The relay's version; always 1.");
    // The version is carried by a label because a sample's value can only be a number. It goes in
    // unescaped, so it must hold no quote, backslash or line feed.
    out.sample("tresqual_build_info", 1,
               QStringLiteral("{version=\"%1\"}").arg(QLatin1String(TRESQUAL_VERSION)));
    out.family("tresqual_server_running", "gauge",
               "Whether the server runs: listens for the scoring system, or reads its stream.");
    out.sample("tresqual_server_running", engine.isRunning() ? 1 : 0);
    out.family("tresqual_source_connected", "gauge",
               "Whether the scoring system is connected: its connection accepted, its serial "
               "line open, or its stream's Redis answering.");
    out.sample("tresqual_source_connected", engine.isSourceConnected() ? 1 : 0);
    out.family("tresqual_source_lost", "gauge",
               "Whether the source cannot be read now (a serial line that failed or is not "
               "there, a Redis that does not answer); /status.json says why.");
    out.sample("tresqual_source_lost", source.state == SourceFigures::State::Lost ? 1 : 0);
    out.family("tresqual_source_bytes_total", "counter",
               "Bytes received from the scoring system, over every connection.");
    out.sample("tresqual_source_bytes_total", static_cast<double>(engine.bytesReceived()));
    out.family("tresqual_source_connection_bytes", "gauge",
               "Bytes received from the scoring system's current connection.");
    // A gauge and not a counter, since it starts again with the next connection; the family before
    // it adds up all connections.
    out.sample("tresqual_source_connection_bytes", static_cast<double>(source.bytes));
    out.family("tresqual_source_candidates", "gauge",
               "Connections that wait to show that they are the scoring system.");
    out.sample("tresqual_source_candidates", engine.candidateCount());
    out.family("tresqual_sources_refused_total", "counter",
               "Connections turned away: not from an allowed address, or the relay's own.");
    out.sample("tresqual_sources_refused_total", static_cast<double>(engine.sourcesRefused()));
    out.family("tresqual_source_holds_total", "counter",
               "Times the scoring system was not read until the scoreboards freed journal memory.");
    out.sample("tresqual_source_holds_total", static_cast<double>(engine.sourceHolds()));
    out.family("tresqual_journal_bytes", "gauge",
               "Bytes received since the scoring system's connection began.");
    out.sample("tresqual_journal_bytes", static_cast<double>(engine.journalBytes()));
    out.family("tresqual_journal_chunks", "gauge", "Chunks those bytes came in.");
    out.sample("tresqual_journal_chunks", static_cast<double>(engine.journalCount()));
    out.family("tresqual_journal_limit_bytes", "gauge",
               "What the journal keeps for scoreboards linked late; 0 for no limit.");
    out.sample("tresqual_journal_limit_bytes", static_cast<double>(engine.journalLimitBytes()));
    out.family("tresqual_journal_complete", "gauge",
               "Whether the journal still holds everything since the connection began.");
    out.sample("tresqual_journal_complete", engine.isJournalComplete() ? 1 : 0);

    // One scoreboard's row for all the families below. figures, target and kind are borrowed: what
    // engine, pair and none hold has to stay in place and unchanged until the last family is
    // written. Only the labels and the condition are the row's own.
    struct Row
    {
        QString labels; // slot="n",address="a.b.c.d:port", without braces
        const ScoreboardFigures *figures;
        ScoreboardCondition condition;
        const BoardTarget *target;
        const BoardKind *kind;
    };
    std::vector<Row> rows;
    for (int i = 0; i < engine.slotCount(); ++i) {
        if (isSlotInUse(engine, i)) {
            const ScoreboardFigures &figures = engine.scoreboardFigures(i);
            const BoardTarget &target = engine.linkTarget(i);
            const BoardKind &kind = BoardKinds::of(target.address);
            // The slot is filled in first and the place last, so a percent sign in a board's place
            // is not read as a place to fill. Slot 2 gives slot="3", the same number as in json().
            rows.push_back({QStringLiteral("slot=\"%1\",address=\"%2\"")
                                .arg(i + 1)
                                .arg(labelValue(kind.place(target))),
                            &figures, ScoreboardCondition::of(figures, now), &target, &kind});
        }
    }
    // Declared outside the block below because the rows keep its address until the function ends.
    const ScoreboardFigures none;
    if (pair && !pair->active) {
        for (const PairFigures::StandbyBoard &board : pair->standbyBoards) {
            const BoardKind &kind = BoardKinds::of(board.target.address);
            // The labels have the same form as those of linked boards, so a board whose slot and
            // place are the same keeps its series when the relay takes over.
            rows.push_back({QStringLiteral("slot=\"%1\",address=\"%2\"")
                                .arg(board.slot + 1)
                                .arg(labelValue(kind.place(board.target))),
                            &none, ScoreboardCondition::standby(pair->since), &board.target,
                            &kind});
        }
    }
    // Writes one family with a sample for each row, adding the braces that the row's labels lack.
    // Without rows the header still comes, unlike the families of the doors and of one kind of
    // board.
    const auto perSlot = [&](const char *name, const char *type, const char *help,
                             const auto &value) {
        out.family(name, type, help);
        for (const Row &row : rows) {
            out.sample(name, value(row), u'{' + row.labels + u'}');
        }
    };
    perSlot("tresqual_scoreboard_up", "gauge", "Whether the scoreboard is live.",
            [](const Row &row) {
                return row.figures->state == ScoreboardFigures::State::Live ? 1.0 : 0.0;
            });
    out.family("tresqual_scoreboard_state", "gauge",
               "The scoreboard's state, 1 for the one it is in: connecting, replaying (the "
               "journal), live, waiting (its link failed, tried again), down (failed for "
               "10 s or more, or not tried again), standby (linked only when this relay "
               "takes over).");
    // Each board gets one series for each of kStates: a live one has state="live" at 1 and the
    // others at 0. A state that is missing from kStates would leave all of a board's series at 0,
    // so a new state has to be added there.
    for (const Row &row : rows) {
        for (const char *state : ScoreboardCondition::kStates) {
            out.sample("tresqual_scoreboard_state",
                       row.condition.state == QLatin1String(state) ? 1.0 : 0.0,
                       QStringLiteral("{%1,state=\"%2\"}").arg(row.labels, QLatin1String(state)));
        }
    }
    perSlot("tresqual_scoreboard_state_since_timestamp_seconds", "gauge",
            "When the scoreboard entered its state, in seconds since the epoch; a down one's "
            "from its first failure.",
            [](const Row &row) {
                return static_cast<double>(row.condition.since.toMSecsSinceEpoch()) / 1000.0;
            });
    perSlot("tresqual_scoreboard_bytes_sent_total", "counter", "Bytes sent to the scoreboard.",
            [](const Row &row) { return static_cast<double>(row.figures->bytesSent); });
    perSlot("tresqual_scoreboard_bytes_per_second", "gauge",
            "Bytes sent to the scoreboard per second, over the last 10 seconds.",
            [](const Row &row) { return row.figures->bytesPerSecond(); });
    perSlot("tresqual_scoreboard_seconds_behind", "gauge",
            "How long ago the byte that the scoreboard is to be sent next arrived; 0 when it has "
            "everything.",
            [](const Row &row) { return row.figures->secondsBehind; });
    perSlot("tresqual_scoreboard_relinks_total", "counter",
            "Links to the scoreboard that the relay made again on its own and that went live.",
            [](const Row &row) { return static_cast<double>(row.figures->relinks); });
    perSlot("tresqual_scoreboard_connect_failures_total", "counter",
            "Tries to link the scoreboard that failed before it went live.",
            [](const Row &row) { return static_cast<double>(row.figures->connectFailures); });
    // Families of one kind of board, given only where a scoreboard of that kind is in use.
    for (const BoardKind *kind : BoardKinds::all()) {
        // Kinds are compared by address, not by name. This relies on BoardKinds::of() giving the
        // very objects that all() points to; with a copy the kind's families would not be written.
        const auto ofKind = [&](const Row &row) {
            return row.kind == kind;
        };
        if (std::none_of(rows.begin(), rows.end(), ofKind)) {
            continue;
        }
        for (const BoardStatusField &field : kind->status) {
            // A field without a metric's name is told in json() only.
            if (!field.metric) {
                continue;
            }
            out.family(field.metric, field.metricType, field.help);
            for (const Row &row : rows) {
                if (ofKind(row)) {
                    out.sample(field.metric,
                               field.value(*row.target, countsOf(*row.figures)).toDouble(),
                               u'{' + row.labels + u'}');
                }
            }
        }
    }

    // Role and stream together tell the bridges apart. Both places are filled in one pass, so a
    // percent-encoded character in the URL, such as %2F, stays as it is.
    const auto perBridge = [&](const char *name, const char *type, const char *help,
                               const auto &value) {
        out.family(name, type, help);
        for (const BridgeFigures &bridge : bridges) {
            out.sample(name, value(bridge),
                       QStringLiteral("{role=\"%1\",stream=\"%2\"}")
                           .arg(bridge.role, labelValue(bridge.url)));
        }
    };
    if (!bridges.empty()) {
        perBridge("tresqual_bridge_connected", "gauge",
                  "Whether the connection to Redis is up and answering.",
                  [](const BridgeFigures &b) { return b.connected ? 1.0 : 0.0; });
        perBridge("tresqual_bridge_entries_behind", "gauge",
                  "Entries not yet in the stream (publish) or not yet read from it (source).",
                  [](const BridgeFigures &b) { return static_cast<double>(b.entriesBehind); });
        perBridge("tresqual_bridge_outages_total", "counter",
                  "Times the connection to Redis was lost or could not be made.",
                  [](const BridgeFigures &b) { return static_cast<double>(b.outages); });
        perBridge("tresqual_bridge_gaps_total", "counter",
                  "Times entries of the stream were missed.",
                  [](const BridgeFigures &b) { return static_cast<double>(b.gaps); });
    }
    // These families come only when at least one bridge goes through sentinels, and the inner test
    // leaves out the others: a bridge to one Redis has no series here, not a series at 0.
    if (std::any_of(bridges.begin(), bridges.end(),
                    [](const BridgeFigures &b) { return b.viaSentinels; })) {
        const auto perSentinelBridge = [&](const char *name, const char *type, const char *help,
                                           const auto &value) {
            out.family(name, type, help);
            for (const BridgeFigures &bridge : bridges) {
                if (bridge.viaSentinels) {
                    out.sample(name, value(bridge),
                               QStringLiteral("{role=\"%1\",stream=\"%2\"}")
                                   .arg(bridge.role, labelValue(bridge.url)));
                }
            }
        };
        perSentinelBridge("tresqual_bridge_failovers_total", "counter",
                          "Times the Redis master that the bridge follows through its sentinels "
                          "changed.",
                          [](const BridgeFigures &b) { return static_cast<double>(b.failovers); });
        perSentinelBridge("tresqual_bridge_without_master_seconds_total", "counter",
                          "Seconds the bridge has been without a Redis master since it first "
                          "had one.",
                          [](const BridgeFigures &b) { return b.secondsWithoutMaster; });
    }
    // Only for the bridges that have seen a server's certificate: a missing series is not
    // taken for one that expires now.
    const auto seenCertificate = [](const BridgeFigures &b) {
        // tls is tested as well because tlsJson() gives nothing of the session for a bridge in
        // clear, whatever its tlsSession holds.
        return b.tls && b.tlsSession.peerExpiry.isValid();
    };
    if (std::any_of(bridges.begin(), bridges.end(), seenCertificate)) {
        const char *name = "tresqual_bridge_certificate_expiry_seconds";
        out.family(name, "gauge",
                   "Seconds left before the Redis server's certificate expires, as the bridge "
                   "last saw it; negative once expired.");
        for (const BridgeFigures &bridge : bridges) {
            if (seenCertificate(bridge)) {
                // Counted from now to the expiry: a certificate with a day left gives 86400, one
                // that expired an hour ago gives -3600.
                out.sample(name, static_cast<double>(now.secsTo(bridge.tlsSession.peerExpiry)),
                           QStringLiteral("{role=\"%1\",stream=\"%2\"}")
                               .arg(bridge.role, labelValue(bridge.url)));
            }
        }
    }
    // Counts and totals alone: a series per client's address would grow without bound.
    writeDoorMetrics(out,
                     {{"listen", &engine.boardDoor()}, {"websocket", &engine.webSocketClients()}});
    // Without a recorder both families are left out, so a 0 here means a recorder that is not
    // recording at the moment.
    if (recording) {
        out.family("tresqual_recording_active", "gauge",
                   "Whether the current run is being recorded to a file.");
        out.sample("tresqual_recording_active",
                   recording->state == RecordingFigures::State::Recording ? 1 : 0);
        out.family("tresqual_recording_bytes_total", "counter",
                   "Bytes written to recordings since the relay started.");
        // bytesTotal goes on from one file to the next, while fileBytes, which json() gives, is
        // the size of one file. A counter needs the former, as a fall would be read as a restart.
        out.sample("tresqual_recording_bytes_total", static_cast<double>(recording->bytesTotal));
    }
    // A relay outside a pair gives no role at all.
    if (pair) {
        writePairMetrics(out, *pair);
    }
    // The last line ends in a line feed like the others, which the format asks for.
    return out.text();
}

} // namespace RelayStatus
