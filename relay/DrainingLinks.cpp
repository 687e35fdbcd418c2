#include "relay/DrainingLinks.h"

DrainingLinks::~DrainingLinks()
{
    clear();
}

void DrainingLinks::adopt(ScoreboardLink link)
{
    if (!link.hasBacklog()) {
        return;
    }
    m_entries.push_back(Entry{std::move(link), SocketWatch()});
    const auto entry = std::prev(m_entries.end());
    entry->writable = SocketWatch(entry->link.fd(), QSocketNotifier::Write, this,
                                  [this, entry] { flush(entry); });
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
    entry->writable.release();
    m_entries.erase(entry);
}
