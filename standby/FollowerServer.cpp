/*
 * Takes connections from the door through two lists: m_greetings while they have yet to greet,
 * m_links once they follow. Transport events collect each greeting until it is whole; admit then
 * refuses the connection or places a cursor and builds a link on it. From there the engine's
 * journalChanged signal and the tick timer drive the links. A link that ends by itself stays in
 * m_links until a queued sweep, so the loops over that list, and the link's own calls, never see
 * it destroyed under them.
 */
#include "standby/FollowerServer.h"

#include "engine/RelayEngine.h"
#include "net/FollowerProtocol.h"
#include "net/SocketOps.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// The door asks the last callback whether one more connection may wait: with 31 greetings held it
// may, with 32 not. The limit on followers is tested later, in admit.
FollowerServer::FollowerServer(RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_door(
          engine.times(),
          [this](AllowedListener::Arrival arrival) { takeArrival(std::move(arrival)); },
          [this] { return static_cast<int>(m_greetings.size()) < kMaxGreetings; })
    , m_greetingTimer(engine.times().clock)
    , m_tickTimer(engine.times().clock)
{
    connect(&m_greetingTimer, &EngineTimer::timeout, this, &FollowerServer::expireGreetings);
    connect(&m_tickTimer, &EngineTimer::timeout, this, &FollowerServer::tickFollowers);
    connect(&m_door, &AllowedListener::refused, this,
            [this](const QString &peer, const QString &why) {
                // The reason serves as the throttle's kind, so one reason given to many peers is
                // throttled as one. m_refused stays as it is, because refusedCount adds the door's
                // own count.
                report(QtWarningMsg, why,
                       QStringLiteral("follower port: %1 refused: %2")
                           .arg(peer.isEmpty() ? "?" : peer, why));
            });
    connect(&m_door, &AllowedListener::acceptFailed, this, [this](int code) {
        report(QtWarningMsg, QStringLiteral("accept"),
               QStringLiteral("follower port: cannot accept: %1").arg(errnoText(code)));
    });
    // After the scoreboards were sent the same bytes: a standby never holds them up.
    connect(&m_engine, &RelayEngine::journalChanged, this, &FollowerServer::pumpFollowers);
}

FollowerServer::~FollowerServer()
{
    close();
}

bool FollowerServer::listen(const SocketAddress &where, QString &error)
{
    UniqueFd listener;
    // A failure returns before m_door is touched, which is what keeps the earlier place open.
    if (!AllowedListener::openSocket(where, listener, error)) {
        return false;
    }
    m_door.listenOn(std::move(listener));
    return true;
}

void FollowerServer::close()
{
    m_door.close();
    m_greetingTimer.stop();
    m_tickTimer.stop();
    // Destroying a greeting closes its transport through the destructor; nothing is sent, logged
    // or counted as refused.
    m_greetings.clear();
    m_links.clear(); // each link closes its transport
}

void FollowerServer::setServing(bool serving)
{
    m_bServing = serving;
    if (!serving) {
        // The links go at once and without their ended callback, so this must not be called from
        // inside one of them. Connections still greeting stay, and admit refuses them when their
        // greeting is whole.
        m_links.clear();
        m_tickTimer.stop();
    }
}

void FollowerServer::report(QtMsgType type, const QString &kind, const QString &text)
{
    const QString line = m_throttle.pass(kind, text);
    if (!line.isEmpty()) {
        emit reported(type, line);
    }
}

// Closes the transport but leaves the list entry to the caller. peer may refer into that entry, so
// it is erased only after this returns.
void FollowerServer::refuse(FollowerTransport &transport, const QString &peer, const QString &kind,
                            const QString &why, bool told)
{
    transport.refuseWith(told ? FollowerProtocol::refusalFrame(why.toStdString()) : std::string());
    ++m_refused;
    report(QtWarningMsg, kind,
           QStringLiteral("follower port: %1 refused: %2").arg(peer.isEmpty() ? "?" : peer, why));
}

void FollowerServer::takeArrival(AllowedListener::Arrival arrival)
{
    m_greetings.push_back(
        Greeting{m_tls ? FollowerTransport::tls(std::move(arrival.connection), *m_tls, this)
                       : FollowerTransport::plain(std::move(arrival.connection), this),
                 std::move(arrival.share),
                 arrival.peer,
                 {},
                 m_engine.times().clock->now() + m_engine.times().followerGreeting});
    // A list iterator stays valid while other entries come and go, so the handlers can hold it
    // until this entry itself is erased.
    const auto greeting = std::prev(m_greetings.end());
    greeting->transport->setEvents(FollowerTransport::Events{
        [this, greeting] { onGreetingReadable(greeting); },
        [this, greeting] { onGreetingReadable(greeting); },
        {},
        [this, greeting](const QString &why) {
            if (why.isEmpty()) {
                greeting->transport->close(); // gone before it greeted: nothing to tell
            } else {
                refuse(*greeting->transport, greeting->peer, QStringLiteral("tls"), why);
            }
            m_greetings.erase(greeting);
        }});
    // One timer serves all greetings, so a deadline that passes between two of its ticks is acted
    // on at the next.
    if (!m_greetingTimer.isActive()) {
        m_greetingTimer.start(m_engine.times().supervisePeriod);
    }
}

void FollowerServer::onGreetingReadable(std::list<Greeting>::iterator greeting)
{
    if (!greeting->transport->isReady()) {
        return; // the TLS handshake has yet to end
    }
    char bytes[FollowerProtocol::kHelloBytes];
    // Only the missing bytes are asked for: if a greeting had 30 bytes and 12 were held, 18 would
    // be read. Whatever follows the greeting stays unread for the link, which ends on it.
    const std::size_t wanted = FollowerProtocol::kHelloBytes - greeting->got.size();
    const SocketOps::Transfer got = greeting->transport->receive(bytes, wanted);
    if (got.error == EAGAIN) {
        return;
    }
    if (got.count <= 0) {
        // Gone before it greeted: nothing to tell.
        greeting->transport->close();
        m_greetings.erase(greeting);
        return;
    }
    greeting->got.append(bytes, static_cast<std::size_t>(got.count));
    // All bytes so far are parsed afresh each time, so a greeting that comes in pieces needs no
    // other state than got.
    const FollowerProtocol::HelloRead read =
        FollowerProtocol::readHello(greeting->got.data(), greeting->got.size());
    switch (read.status) {
    case FollowerProtocol::Status::NeedMore:
        return;
    case FollowerProtocol::Status::Bad:
        refuse(*greeting->transport, greeting->peer, QStringLiteral("garbage"),
               QString::fromStdString(read.why));
        m_greetings.erase(greeting);
        return;
    case FollowerProtocol::Status::Unsupported:
        refuse(*greeting->transport, greeting->peer, QStringLiteral("version"),
               QStringLiteral("greets with version %1; this relay speaks version %2")
                   .arg(read.hello.version)
                   .arg(FollowerProtocol::kVersion),
               true);
        m_greetings.erase(greeting);
        return;
    case FollowerProtocol::Status::Done:
        // admit erases the entry, so greeting must not be used after this call.
        admit(greeting, read.hello.run, read.hello.offset);
        return;
    }
}

void FollowerServer::admit(std::list<Greeting>::iterator greeting, std::uint64_t run,
                           std::uint64_t offset)
{
    // Moved out first, so that every return below destroys the connection with taken and the entry
    // no longer counts among those that wait.
    Greeting taken = std::move(*greeting);
    m_greetings.erase(greeting);
    if (!m_bServing) {
        refuse(*taken.transport, taken.peer, QStringLiteral("standby"),
               QStringLiteral("this relay is a standby itself"), true);
        return;
    }
    // A link that has ended still counts here until sweepLinks removes it.
    if (static_cast<int>(m_links.size()) >= kMaxFollowers) {
        refuse(*taken.transport, taken.peer, QStringLiteral("full"),
               QStringLiteral("%1 standbys follow already").arg(kMaxFollowers), true);
        return;
    }
    const PacketJournal &journal = m_engine.journal();
    const RelayCore::RunRecord *current = m_engine.currentRun();
    JournalCursor cursor = journal.cursorForNewReader();
    if (current && run == current->identity.id) {
        const std::int64_t runBytes = journal.endOffset() - current->base;
        // Compared unsigned, before the cast to a signed target below: an offset too large for the
        // signed type is refused here instead of turning negative.
        if (offset > static_cast<std::uint64_t>(runBytes)) {
            refuse(*taken.transport, taken.peer, QStringLiteral("offset"),
                   QStringLiteral("holds %1 bytes of run %2, which has %3")
                       .arg(offset)
                       .arg(run, 16, 16, QLatin1Char('0'))
                       .arg(runBytes),
                   true);
            return;
        }
        // It goes on from where it stands, if the journal still holds that; otherwise from
        // where the journal starts, and it learns so from the run frame's offset.
        const std::int64_t target = current->base + static_cast<std::int64_t>(offset);
        if (cursor.clearsBeforeRun() == current->clears && cursor.position() <= target) {
            iovec slice;
            // Whole slices are skipped until the last, which is cut at the target. With a base of
            // 1000 and an offset of 700 the target is 1700; from 1200, slices of 400 bring the
            // cursor to 1600 and then by 100 to 1700.
            while (cursor.position() < target && cursor.gather(&slice, 1) > 0) {
                cursor.advance(std::min<std::size_t>(
                    slice.iov_len, static_cast<std::size_t>(target - cursor.position())));
            }
        }
    }
    const QString peer = taken.peer;
    const bool inCurrent = current && cursor.clearsBeforeRun() == current->clears;
    emit reported(QtInfoMsg,
                  QStringLiteral("follower %1: follows run %2 from offset %3")
                      .arg(peer)
                      .arg(inCurrent ? current->identity.id : 0, 16, 16, QLatin1Char('0'))
                      .arg(inCurrent ? cursor.position() - current->base : 0));
    auto link = std::make_unique<FollowerLink>(
        m_engine, std::move(taken.transport), std::move(taken.share), peer, std::move(cursor),
        [this, peer](const QString &why) {
            emit reported(QtWarningMsg, QStringLiteral("follower %1: %2").arg(peer, why));
            // Several links may end in one pass; the flag lets them share one sweep. It is queued
            // because this callback runs inside the link that is to be destroyed.
            if (!m_bSweepQueued) {
                m_bSweepQueued = true;
                QMetaObject::invokeMethod(this, &FollowerServer::sweepLinks, Qt::QueuedConnection);
            }
        });
    FollowerLink &added = *link;
    m_links.push_back(std::move(link));
    if (!m_tickTimer.isActive()) {
        m_tickTimer.start(m_engine.times().followerTick);
    }
    // Comes last because announce may already end the link: it must be in m_links for the sweep to
    // find, and the reference stays good since the sweep runs later.
    added.announce();
}

void FollowerServer::expireGreetings()
{
    const Clock::time_point now = m_engine.times().clock->now();
    for (auto greeting = m_greetings.begin(); greeting != m_greetings.end();) {
        if (greeting->until > now) {
            ++greeting;
            continue;
        }
        refuse(*greeting->transport, greeting->peer, QStringLiteral("slow"),
               (greeting->transport->isReady() ? QStringLiteral("no whole greeting within %1 ms")
                                               : QStringLiteral("no TLS handshake within %1 ms"))
                   .arg(m_engine.times().followerGreeting.count()));
        greeting = m_greetings.erase(greeting);
    }
    if (m_greetings.empty()) {
        m_greetingTimer.stop();
    }
}

void FollowerServer::tickFollowers()
{
    for (const auto &link : m_links) {
        link->tick();
    }
    // The timer stops itself on the first tick that finds no links, so sweepLinks need not stop
    // it.
    if (m_links.empty()) {
        m_tickTimer.stop();
    }
}

void FollowerServer::pumpFollowers()
{
    for (const auto &link : m_links) {
        link->pump();
    }
}

void FollowerServer::sweepLinks()
{
    // Cleared before the removal, so that a link that ends from now on can queue a sweep of its
    // own.
    m_bSweepQueued = false;
    m_links.remove_if([](const auto &link) { return link->hasEnded(); });
}

std::vector<FollowerServer::FollowerFigures> FollowerServer::followers() const
{
    std::vector<FollowerFigures> figures;
    const Clock::time_point now = m_engine.times().clock->now();
    for (const auto &link : m_links) {
        // Links that have ended but await the sweep are left out.
        if (!link->hasEnded()) {
            figures.push_back(FollowerFigures{link->peer(), link->run(), link->offset(),
                                              link->lagBytes(), link->lagTime(now)});
        }
    }
    return figures;
}
