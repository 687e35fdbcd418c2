#pragma once

#include <QSocketNotifier>

#include <functional>

// Watches one descriptor through a QSocketNotifier that it owns, and lets go of it safely:
// the notifier is disabled before the descriptor can be closed, and deleted later, since a
// watch may be released from inside its own signal. Used on the thread that owns parent only.
class SocketWatch
{
public:
    SocketWatch() = default;
    // Starts enabled when enabled is true; onActivated runs on each activation.
    SocketWatch(int fd, QSocketNotifier::Type type, QObject *parent,
                const std::function<void()> &onActivated, bool enabled = true);
    SocketWatch(SocketWatch &&other) noexcept;
    SocketWatch &operator=(SocketWatch &&other) noexcept;
    SocketWatch(const SocketWatch &) = delete;
    SocketWatch &operator=(const SocketWatch &) = delete;
    ~SocketWatch() { release(); }

    bool isWatching() const { return m_notifier != nullptr; }
    void setEnabled(bool enabled);
    // Stops watching. Call it before the descriptor is closed.
    void release();

private:
    QSocketNotifier *m_notifier = nullptr; // deleted later by release()
};
