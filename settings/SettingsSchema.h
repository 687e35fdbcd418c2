#pragma once

#include <QString>

#include <array>

// Every key of the group "Settings", one row each: its name, the type of its value, its default,
// the range of a number, which programs read it and where it acts. Both programs read the file
// against these rows (SettingsReader), and the service's check, its suggestion for a misspelt key
// and its account of the settings take the names, ranges and reasons from them. A new key is one
// row here, one field where it is kept, and the code where it acts. Any thread.

// The group of the settings file that holds every key.
inline constexpr const char *kSettingsGroup = "Settings";

// The keys, in the order of the rows.
enum class SettingId {
    Port4ZOLT,
    SourceAllow,
    JournalLimitMiB,
    SourceTakeoverSeconds,
    StatusListen,
    PublishTo,
    SourceFrom,
    StopWhenSourceCloses,
    RedisPasswordFile,
    RecordTo,
    RecordKeepDays,
    RecordLimitMiB,
    ListenAddress,
    RedisCaFile,
    RedisCertFile,
    RedisKeyFile,
    RedisServerName,
    SourceSerial,
    SourceQuietSeconds,
    FollowerListen,
    FollowerAllow,
    BoardListen,
    BoardAllow,
    BoardLimit,
    BoardBehindLimitMiB,
    FollowFrom,
    BoardReplay,
    WebSocketListen,
    WebSocketOrigins,
    WebSocketCertFile,
    WebSocketKeyFile,
    ActiveWhileHolding,
    // One of each per scoreboard row, numbered 01 to the number of rows.
    Address4Tablo,
    Port4Tablo,
    Serial4Tablo,
    Udp4Tablo,
    Replay4Tablo,
};

// What a key's value is, and so how it is read.
enum class SettingType {
    Port,        // a TCP or UDP port: 1 to 65535 (the window takes any 32-bit number)
    Count,       // a whole number from low to high (the window takes any that is not negative)
    Switch,      // true or false, as ProfileStore::switchOf() reads it
    Path,        // an absolute path, or empty for none
    Text,        // text whose form a program checks where it acts (an address, a URL...)
    AddressList, // addresses and prefixes; a value written as a type is kept as written
};

// Which programs read a key.
enum SettingReaders : unsigned {
    kWindowReads = 1,  // tresqual
    kServiceReads = 2, // tresqual-relayd
    kBothRead = kWindowReads | kServiceReads,
};

struct SettingKey
{
    SettingId id;
    const char *name; // as the file writes it; a row's without its two digits
    SettingType type;
    const char *defaultValue; // as the file would write it; the service's where they differ
    long long low = 0;        // a number's range
    long long high = 0;
    // Why a value that is not one of its type is refused, as the service names it; for a row of
    // a type whose form is checked where it acts, empty.
    const char *refused = "";
    unsigned readers = kBothRead; // SettingReaders
    const char *actsIn = "";      // where the value takes effect
    // How the service's account of a change names the value ("journal limit"), and its unit;
    // empty for a value whose change is told in its own words.
    const char *said = "";
    const char *unit = "";
    // The window's default where it differs from the service's (StatusListen: no page).
    const char *windowDefault = nullptr;

    constexpr bool isRow() const { return id >= SettingId::Address4Tablo; }
    // The default as a number, for a Port or a Count.
    constexpr long long defaultNumber() const
    {
        long long number = 0;
        for (const char *digit = defaultValue; *digit >= '0' && *digit <= '9'; ++digit) {
            number = number * 10 + (*digit - '0');
        }
        return number;
    }
    // The key of row n: "Address4Tablo07"; a key that is no row's, its name.
    QString keyOf(int row = 0) const;
};

inline constexpr const char *kPortRefused = "not a port number from 1 to 65535";
inline constexpr const char *kPathRefused = "not an absolute path";
inline constexpr long long kDay = 24 * 3600;

// The rows, in the order of SettingId, which is also the order in which likelyKey() weighs them.
inline constexpr std::array kSettingKeys{
    SettingKey{SettingId::Port4ZOLT, "Port4ZOLT", SettingType::Port, "1234", 1, 65535, kPortRefused,
               kBothRead, "the port the listener takes the source on", "port"},
    SettingKey{SettingId::SourceAllow, "SourceAllow", SettingType::AddressList, "", 0, 0, "",
               kBothRead, "the listener: who may be the source"},
    SettingKey{SettingId::JournalLimitMiB, "JournalLimitMiB", SettingType::Count, "1024", 0,
               1LL << 30, "not a number of MiB from 0 to 1073741824", kBothRead,
               "the journal: what it keeps for scoreboards linked late", "journal limit", "MiB"},
    SettingKey{SettingId::SourceTakeoverSeconds, "SourceTakeoverSeconds", SettingType::Count, "5",
               0, kDay, "not a number of seconds from 0 to 86400", kBothRead,
               "the listener: when another address may replace a silent source", "source takeover",
               "s"},
    SettingKey{SettingId::StatusListen, "StatusListen", SettingType::Text, "127.0.0.1:8470", 0, 0,
               "", kBothRead, "the status page, /metrics and /healthz", "", "", ""},
    SettingKey{SettingId::PublishTo, "PublishTo", SettingType::Text, "", 0, 0, "", kBothRead,
               "the Redis stream the journal is appended to"},
    SettingKey{SettingId::SourceFrom, "SourceFrom", SettingType::Text, "", 0, 0, "", kBothRead,
               "the service's source instead of the listener: a Redis stream or a serial line"},
    SettingKey{SettingId::StopWhenSourceCloses, "StopWhenSourceCloses", SettingType::Switch, "true",
               0, 0, "neither true nor false", kBothRead,
               "the window: the source's close stops the server (the service checks it only)"},
    SettingKey{SettingId::RedisPasswordFile, "RedisPasswordFile", SettingType::Path, "", 0, 0,
               kPathRefused, kServiceReads, "the Redis password of a URL that writes none"},
    SettingKey{SettingId::RecordTo, "RecordTo", SettingType::Path, "", 0, 0, kPathRefused,
               kBothRead, "the recorder: the folder every run is recorded to"},
    SettingKey{SettingId::RecordKeepDays, "RecordKeepDays", SettingType::Count, "0", 0, 36500,
               "not a number of days from 0 to 36500", kBothRead,
               "the recorder: how long recordings are kept"},
    SettingKey{SettingId::RecordLimitMiB, "RecordLimitMiB", SettingType::Count, "0", 0, 1LL << 40,
               "not a number of MiB from 0 to 1099511627776", kBothRead,
               "the recorder: how much its recordings may take"},
    SettingKey{SettingId::ListenAddress, "ListenAddress", SettingType::Text, "::", 0, 0, "",
               kServiceReads, "the listener's address", "listen address"},
    SettingKey{SettingId::RedisCaFile, "RedisCaFile", SettingType::Path, "", 0, 0, kPathRefused,
               kBothRead, "TLS to Redis: the authorities trusted"},
    SettingKey{SettingId::RedisCertFile, "RedisCertFile", SettingType::Path, "", 0, 0, kPathRefused,
               kBothRead, "TLS to Redis: the relay's certificate"},
    SettingKey{SettingId::RedisKeyFile, "RedisKeyFile", SettingType::Path, "", 0, 0, kPathRefused,
               kBothRead, "TLS to Redis: the relay's key"},
    SettingKey{SettingId::RedisServerName, "RedisServerName", SettingType::Text, "", 0, 0, "",
               kBothRead, "TLS to Redis: the name the server's certificate must carry"},
    SettingKey{SettingId::SourceSerial, "SourceSerial", SettingType::Text, "9600,8N1", 0, 0, "",
               kServiceReads, "the serial source: how its line is driven"},
    SettingKey{SettingId::SourceQuietSeconds, "SourceQuietSeconds", SettingType::Count, "0", 0,
               kDay, "not a number of seconds from 0 to 86400", kServiceReads,
               "the serial source: a silence that begins a new run"},
    SettingKey{SettingId::FollowerListen, "FollowerListen", SettingType::Text, "", 0, 0, "",
               kServiceReads, "the port standbys follow this relay on", "follower port"},
    SettingKey{SettingId::FollowerAllow, "FollowerAllow", SettingType::AddressList, "", 0, 0, "",
               kServiceReads, "the follower port: which standbys may follow (empty: none)"},
    SettingKey{SettingId::BoardListen, "BoardListen", SettingType::Text, "", 0, 0, "",
               kServiceReads, "boards that connect in: where they connect (ADDR:PORT)",
               "boards listen"},
    SettingKey{SettingId::BoardAllow, "BoardAllow", SettingType::AddressList, "", 0, 0, "",
               kServiceReads, "boards that connect in: who may (empty: nobody)"},
    SettingKey{SettingId::BoardLimit, "BoardLimit", SettingType::Count, "64", 1, 100000,
               "not a number of clients from 1 to 100000", kServiceReads,
               "boards that connect in: the most at once", "board limit"},
    SettingKey{SettingId::BoardBehindLimitMiB, "BoardBehindLimitMiB", SettingType::Count, "0", 0,
               1LL << 30, "not a number of MiB, 0 or more", kServiceReads,
               "boards that connect in: how far one may fall behind (0: the journal's limit)",
               "board behind limit", "MiB"},
    SettingKey{SettingId::FollowFrom, "FollowFrom", SettingType::Text, "", 0, 0, "", kServiceReads,
               "a standby: the active relay's follower port it follows", "followed relay"},
    SettingKey{SettingId::BoardReplay, "BoardReplay", SettingType::Text, "run", 0, 0, "",
               kServiceReads,
               "boards that connect in: how much of the past each is sent (run, live, seconds)"},
    SettingKey{SettingId::WebSocketListen, "WebSocketListen", SettingType::Text, "", 0, 0, "",
               kServiceReads, "boards that connect in over WebSocket: where (ADDR:PORT)",
               "WebSocket listen"},
    SettingKey{SettingId::WebSocketOrigins, "WebSocketOrigins", SettingType::Text, "", 0, 0, "",
               kServiceReads, "the WebSocket door: the Origins that may ask for the stream"},
    SettingKey{SettingId::WebSocketCertFile, "WebSocketCertFile", SettingType::Path, "", 0, 0,
               kPathRefused, kServiceReads, "the WebSocket door's TLS certificate (wss://)"},
    SettingKey{SettingId::WebSocketKeyFile, "WebSocketKeyFile", SettingType::Path, "", 0, 0,
               kPathRefused, kServiceReads, "the WebSocket door's TLS key (wss://)"},
    SettingKey{SettingId::ActiveWhileHolding, "ActiveWhileHolding", SettingType::Text, "", 0, 0, "",
               kServiceReads, "a pair: the venue's address; who holds it is the active relay",
               "venue address"},
    SettingKey{SettingId::Address4Tablo, "Address4Tablo", SettingType::Text, "", 0, 0, "",
               kBothRead, "scoreboard NN: its address (the window's rows 01 to 05: IPv4 only)"},
    SettingKey{SettingId::Port4Tablo, "Port4Tablo", SettingType::Port, "1234", 1, 65535,
               kPortRefused, kBothRead, "scoreboard NN: its port (none for a serial line)"},
    SettingKey{SettingId::Serial4Tablo, "Serial4Tablo", SettingType::Text, "9600,8N1", 0, 0, "",
               kServiceReads, "scoreboard NN on a serial line: how the line is driven"},
    SettingKey{SettingId::Udp4Tablo, "Udp4Tablo", SettingType::Text, "", 0, 0, "", kServiceReads,
               "scoreboard NN on UDP: how its datagrams leave"},
    SettingKey{SettingId::Replay4Tablo, "Replay4Tablo", SettingType::Text, "", 0, 0, "",
               kServiceReads,
               "scoreboard NN: how much of the past it is sent when it links: run, live or a "
               "number of seconds (unless written: run on TCP, 5 on a serial line, live on UDP)"},
};

static_assert(
    [] {
        for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
            if (static_cast<std::size_t>(kSettingKeys[i].id) != i) {
                return false;
            }
        }
        return true;
    }(),
    "the rows stand in the order of SettingId");

constexpr const SettingKey &settingKey(SettingId id)
{
    return kSettingKeys[static_cast<std::size_t>(id)];
}

namespace SettingsSchema {

// A key of the file matched to its row, with its row number for a scoreboard's key (any two
// digits, 00 and those beyond the rows included); none for a key that no row has.
struct Match
{
    const SettingKey *key = nullptr;
    int row = 0;
};
Match find(const QString &written);

// The known key that written most likely means, among the keys with rows 1 to rowCount, or
// nothing when none is close.
QString likelyKey(const QString &written, int rowCount);

} // namespace SettingsSchema
