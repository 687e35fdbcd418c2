#include "status/StatusServer.h"

#include <sys/resource.h>
#include <unistd.h>

StatusServer::StatusServer(const RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_thread.setObjectName(QStringLiteral("status endpoint"));
    m_publishTimer.setInterval(kPublishInterval);
    connect(&m_publishTimer, &QTimer::timeout, this, &StatusServer::publish);
    // /healthz follows the server at once, not at the next snapshot.
    connect(&m_engine, &RelayEngine::serverStateChanged, this, [this] {
        if (m_listener) {
            publish();
        }
    });
    m_thread.start();
}

StatusServer::~StatusServer()
{
    stop();
    m_thread.quit();
    m_thread.wait();
}

void StatusServer::stop()
{
    if (!m_listener) {
        return;
    }
    m_publishTimer.stop();
    disconnect(&m_engine, &RelayEngine::descriptorsExhausted, m_listener, nullptr);
    // The listener and its connections are QObjects of the endpoint's thread: they are deleted
    // there.
    QMetaObject::invokeMethod(
        m_listener, [listener = m_listener] { delete listener; }, Qt::BlockingQueuedConnection);
    m_listener = nullptr;
}

bool StatusServer::parseAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        return false;
    }
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok, 10);
    address = QHostAddress(text.left(colon));
    if (!ok || number < 1 || number > 65535 ||
        address.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    port = static_cast<quint16>(number);
    return true;
}

bool StatusServer::start(const QHostAddress &address, quint16 port, QString &error)
{
    stop();
    // The endpoint's thread times its clients by the engine's periods of now.
    auto *listener = new StatusListener(m_engine.times());
    listener->moveToThread(&m_thread);
    // Its first answer already tells how the relay stands.
    m_listener = listener;
    publish();
    bool listening = false;
    QMetaObject::invokeMethod(
        listener,
        [&] {
            // The endpoint's thread yields the processor to the relay's when both want it. If
            // the system refuses, it merely runs at the same priority.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kThreadNiceness);
            listening = listener->listen(address, port, error);
            if (!listening) {
                delete listener;
            }
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        m_listener = nullptr;
        return false;
    }
    m_publishTimer.start();
    // Queued to the endpoint's thread, which owns the connections.
    connect(&m_engine, &RelayEngine::descriptorsExhausted, m_listener,
            &StatusListener::giveUpDescriptors);
    return true;
}

void StatusServer::publish()
{
    m_history.sample(m_engine.times().now(), m_engine);
    const std::optional<RecordingFigures> recording =
        m_recording ? m_recording() : std::optional<RecordingFigures>();
    const std::optional<PairFigures> pair = m_pair ? m_pair() : std::optional<PairFigures>();
    m_listener->publish(std::make_shared<const StatusSnapshot>(
        StatusSnapshot::of(m_engine, m_bridges ? m_bridges() : std::vector<BridgeFigures>{},
                           m_history, recording ? &*recording : nullptr, pair ? &*pair : nullptr)));
}
