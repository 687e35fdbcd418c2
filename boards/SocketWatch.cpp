/*
 * Keeps one notifier per watch: a move leaves null behind, and release() retires what is held.
 */
#include "boards/SocketWatch.h"

#include <utility>

SocketWatch::SocketWatch(int fd, QSocketNotifier::Type type, QObject *parent,
                         const std::function<void()> &onActivated, bool enabled)
    : m_notifier(new QSocketNotifier(fd, type, parent))
{
    m_notifier->setEnabled(enabled);
    QObject::connect(m_notifier, &QSocketNotifier::activated, parent, onActivated);
}

SocketWatch::SocketWatch(SocketWatch &&other) noexcept
    : m_notifier(std::exchange(other.m_notifier, nullptr))
{}

SocketWatch &SocketWatch::operator=(SocketWatch &&other) noexcept
{
    if (this != &other) {
        // Without this the old notifier would stay enabled on its descriptor until its parent is
        // destroyed.
        release();
        m_notifier = std::exchange(other.m_notifier, nullptr);
    }
    return *this;
}

void SocketWatch::setEnabled(bool enabled)
{
    if (m_notifier) {
        m_notifier->setEnabled(enabled);
    }
}

void SocketWatch::release()
{
    // The member is nulled first, so a second call, or one on a moved-from watch, does nothing.
    if (QSocketNotifier *notifier = std::exchange(m_notifier, nullptr)) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
}
