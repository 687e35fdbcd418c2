#pragma once

#include "journal/JournalCursor.h"
#include "journal/PacketJournal.h"

#include <QString>

#include <optional>

// How much of the past a board that links is sent before the live stream: the whole run, as a
// late board that keeps score of the match needs; nothing from before, for a board that shows
// the present only; or the whole chunks received in the last few seconds before the link, so
// that a slow line shows the present soon after it comes back. Written in a row's Replay4TabloNN
// as "run", "live" or a number of seconds. Plain data; any thread.
struct ReplayPolicy
{
    enum class Kind {
        Run,     // the journal from its beginning (what it still holds)
        Live,    // the journal's tail: only what arrives after the link
        Seconds, // the chunks that arrived in the last `seconds` before the link
    };

    // The longest past that a number of seconds may ask for: a day.
    static constexpr int kMostSeconds = 86400;

    Kind kind = Kind::Run;
    int seconds = 0; // for Kind::Seconds: 0 to kMostSeconds

    static constexpr ReplayPolicy run() { return {Kind::Run, 0}; }
    static constexpr ReplayPolicy live() { return {Kind::Live, 0}; }
    static constexpr ReplayPolicy lastSeconds(int seconds) { return {Kind::Seconds, seconds}; }

    // The policy written (in any case, spaces around it ignored), or nothing with why in reason.
    static std::optional<ReplayPolicy> parse(const QString &written, QString &reason);
    // As a settings file writes it: "run", "live" or the number of seconds.
    QString text() const;
    // What a board is sent, as the operator reads it: "the whole run", "nothing from before",
    // "the last 5 s".
    QString said() const;
    // Where in journal a reader linked at now begins.
    JournalCursor cursorIn(const PacketJournal &journal,
                           PacketJournal::Clock::time_point now) const;

    bool operator==(const ReplayPolicy &) const = default;
};
