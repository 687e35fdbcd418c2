/*
 * Runs the relay engine inside the bench process, with one scoreboard for each of its slots. The
 * constructor routes the engine's failure reports into the checks and initialises the network,
 * keeping the result, since a constructor cannot return it; open reports that result, starts the
 * server and links the scoreboards.
 */
#include "EngineTarget.h"

#include "support/Loopback.h"

namespace {

constexpr auto kSetUpDeadline = std::chrono::seconds(20);

} // namespace

EngineTarget::EngineTarget(int slotCount, Checks &checks)
    : m_checks(checks)
    , m_engine(slotCount)
{
    // Connected before InitNetwork, so that a failure reported during it is recorded as well.
    QObject::connect(&m_engine, &RelayEngine::failed, [this](const RelayFailure &failure) {
        m_checks.expect(false, name() + " reported \"" + failure.caption.toStdString() +
                                   "\": " + failure.text.simplified().toStdString());
    });
    m_initialised = m_engine.InitNetwork(m_initError);
}

std::string EngineTarget::name() const
{
    return "Tresqual engine, " + std::to_string(m_engine.slotCount()) + " scoreboards";
}

bool EngineTarget::open(Session &session, Expectation expectation, std::string &failure)
{
    if (!m_initialised) {
        failure = m_initError.simplified().toStdString();
        return false;
    }
    if (!m_engine.Start(loopback::freePort())) {
        failure = "Start did not start the server";
        return false;
    }
    for (int i = 0; i < m_engine.slotCount(); ++i) {
        session.boards.push_back(std::make_unique<BenchScoreboard>(expectation));
        // Slot i goes to the scoreboard just added, and the wait below pairs them by the same
        // index, so session.boards must be empty on entry.
        m_engine.ConnectClient(i, QStringLiteral("127.0.0.1"), session.boards.back()->port());
    }
    const bool linked = runUntil(
        [&] {
            for (int i = 0; i < m_engine.slotCount(); ++i) {
                // Both ends must agree: the scoreboard has its connection and the engine calls the
                // link live.
                if (!session.boards[static_cast<std::size_t>(i)]->connected() ||
                    m_engine.linkState(i) != RelayEngine::LinkState::Live) {
                    return false;
                }
            }
            return true;
        },
        kSetUpDeadline);
    if (!linked) {
        failure = "not every scoreboard was linked";
        return false;
    }
    session.sourcePort = m_engine.listeningPort();
    return true;
}
