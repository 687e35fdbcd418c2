#include "relay/DrainingLinks.h"

#include <QSocketNotifier>

DrainingLinks::~DrainingLinks()
{
    clear();
}

void DrainingLinks::adopt(ScoreboardLink link)
{
    if (!link.hasBacklog()) {
        return;
    }
    m_entries.push_back(Entry{std::move(link), nullptr});
    const auto entry = std::prev(m_entries.end());
    entry->notifier = new QSocketNotifier(entry->link.fd(), QSocketNotifier::Write, this);
    connect(entry->notifier, &QSocketNotifier::activated, this, [this, entry] { flush(entry); });
}

void DrainingLinks::clear()
{
    while (!m_entries.empty()) {
        drop(m_entries.begin());
    }
}

void DrainingLinks::flush(std::list<Entry>::iterator entry)
{
    if (entry->link.flush() == ScoreboardLink::State::Dead || !entry->link.hasBacklog()) {
        drop(entry);
    }
}

void DrainingLinks::drop(std::list<Entry>::iterator entry)
{
    // The notifier lets go of the descriptor before it is closed; it is deleted later, since
    // this may run inside its own signal.
    entry->notifier->setEnabled(false);
    entry->notifier->deleteLater();
    m_entries.erase(entry);
}
