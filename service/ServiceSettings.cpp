/*
 * Turns the relay's settings file into checked values and words what an operator reads about them.
 * fromGroup() parses the entries, gathers the scoreboard rows and checks keys against one another.
 * read() wraps it with checks that look at the machine, such as folders, devices, interfaces,
 * password and TLS files, and ties what it finds to lines of the file. Mistakes collect in
 * problems and make the settings unusable; doubts collect in warnings and do not. Password and TLS
 * files are opened only while problems is empty, so the order of steps in read() matters.
 * describe() and changesSince() then put the result into sentences.
 */
#include "service/ServiceSettings.h"

#include "boards/BoardKinds.h"
#include "engine/AllowedListener.h"
#include "net/HostName.h"
#include "net/SocketOps.h"
#include "service/PasswordFile.h"
#include "service/SettingsLineIndex.h"
#include "settings/SettingsReader.h"
#include "standby/FollowSource.h"
#include "standby/FollowerServer.h"
#include "status/StatusServer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Row 0 serves the keys that stand once in the file. Scoreboard keys count from 1, so a caller
// that walks the zero-based scoreboards list passes its index plus one.
QString keyOf(SettingId id, int row = 0)
{
    return settingKey(id).keyOf(row);
}

// These names are built while the program's static objects are initialised, before main() runs, so
// settingKey() must already work then. Taking them from the schema keeps the messages and the line
// look-ups on the same spelling as the reader's.
const QString kPort = keyOf(SettingId::Port4ZOLT);
const QString kSourceFrom = keyOf(SettingId::SourceFrom);
const QString kPublishTo = keyOf(SettingId::PublishTo);
const QString kSourceSerial = keyOf(SettingId::SourceSerial);
const QString kSourceQuiet = keyOf(SettingId::SourceQuietSeconds);
const QString kRedisPasswordFile = keyOf(SettingId::RedisPasswordFile);
const QString kRedisCaFile = keyOf(SettingId::RedisCaFile);
const QString kRedisCertFile = keyOf(SettingId::RedisCertFile);
const QString kRedisKeyFile = keyOf(SettingId::RedisKeyFile);
const QString kRecordTo = keyOf(SettingId::RecordTo);
const QString kListenAddress = keyOf(SettingId::ListenAddress);
const QString kSection = QLatin1String(kSettingsGroup);
const QString kAnySource = QLatin1String(ServiceSettings::kAnySource);

// The most characters of a key and a value shown with a problem.
constexpr qsizetype kMaxKeyShown = 80;
constexpr qsizetype kMaxValueShown = 200;
// The most keys written twice that are named, and the most of one key's lines.
constexpr std::size_t kMaxDuplicatesNamed = 20;
// As many warnings as mistakes are named: a file of many rows gives a screenful, not a scroll.
constexpr std::size_t kMaxWarningsNamed = SettingsReader::kMaxProblems;
constexpr std::size_t kMaxLinesNamed = 5;

// Empty, or a name a certificate may be for: letters, digits, '.', '-', '_', and ':' for an
// IPv6 address.
bool isServerName(const QString &name)
{
    // An empty name passes because all_of is true for an empty range, which is how a
    // RedisServerName left blank means no name. The ranges are written out in ASCII, where QChar's
    // own letter test would let accented letters through too. 253 is the longest a DNS name may be
    // in text.
    return name.size() <= 253 && std::all_of(name.begin(), name.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                      (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-' || c == u'_' || c == u':';
           });
}

bool isRedisUrl(const QString &text)
{
    // Only the verdict is wanted here: the parsed URL and the reason are thrown away. The screen
    // in fromGroup() uses it to tell a URL cut short from one that a comment merely follows.
    RedisUrl url;
    QString reason;
    return RedisUrl::parse(text, url, reason);
}

// The name by which a kind of board knows its options key: "Serial" of Serial4TabloNN.
QString optionsName(const SettingKey &setting)
{
    // The part before "4Tablo" is the map key under which fromGroup() stores the value in
    // BoardRow::options, so Udp4TabloNN gives "Udp". A name without that part would come back
    // whole, since left() takes a negative length to mean the entire string.
    const QString name = QString::fromLatin1(setting.name);
    return name.left(name.indexOf(QLatin1String("4Tablo")));
}

// Where a linked scoreboard is, as the operator reads it: host:port, the device with its line
// settings, or the UDP destination with its options (the kind's own words); and what it is sent
// of the past when it links, where that is not the whole run its kind would give it.
QString targetText(const ScoreboardTarget &target)
{
    // This text is more than display: changesSince() compares two of these to decide whether a
    // scoreboard changed. Whatever is left out here is therefore also left out of the report of a
    // reload.
    const BoardKind &kind = BoardKinds::of(target.address);
    const QString where =
        kind.describe(BoardTarget{target.address, target.port, target.options, target.replay});
    const ReplayPolicy policy = target.replay.value_or(kind.defaultReplay);
    // The replay is left unsaid when it is not a number of seconds and the row either names none
    // or names the same kind as the board's default. A replay in seconds is said even when it is
    // the default, because its length is not evident from the kind of board.
    if (policy.kind != ReplayPolicy::Kind::Seconds &&
        (!target.replay || policy.kind == kind.defaultReplay.kind)) {
        return where;
    }
    return QStringLiteral("%1; sent %2 when it links").arg(where, policy.said());
}

// Reads one scoreboard row (Address4TabloNN, Port4TabloNN and each kind's options key) into
// target as the kind its address names reads it, naming each mistake with problem; a row that
// is not linked for a reason other than a mistake is named in skippedRows.
void readScoreboardRow(const BoardRow &row, ScoreboardTarget &target, const BoardProblem &problem,
                       QStringList &skippedRows)
{
    // The port is handed over as written, together with the schema's default, because what a port
    // means depends on the kind that the address names. Mistakes travel through the problem
    // callback and not through the return value, so target is filled in even for a faulty row;
    // problems then keeps the settings from being used.
    const BoardReading reading = BoardKinds::read(
        row, static_cast<int>(settingKey(SettingId::Port4Tablo).defaultNumber()), problem);
    target.address = reading.target.address;
    target.port = reading.target.port;
    target.options = reading.target.options;
    target.replay = reading.target.replay;
    target.link = reading.link;
    if (!reading.notLinked.isEmpty()) {
        skippedRows << reading.notLinked;
    }
}

// text, or its start and how long it is when it is longer than most.
QString elided(const QString &text, qsizetype most)
{
    // The count is of the whole text, not of what was cut. With most at 200, a value of 250
    // characters shows its first 200 and then "... (250 characters)". Mask before calling this: a
    // cut through the middle of a URL could leave a password that the masking no longer
    // recognises.
    return text.size() <= most
               ? text
               : text.left(most) + QStringLiteral("... (%1 characters)").arg(text.size());
}

// Why an allow-list's entry was refused.
QString notAnAddressOrPrefix(const std::string &entry)
{
    // The wording matters beyond its reading: shownReason() finds the quoted entry by the closing
    // quote followed by " is ". Rephrase it without that pattern and the entry would reach the log
    // unmasked and at full length.
    return QStringLiteral("\"%1\" is neither an IPv4 or IPv6 address nor a prefix such as "
                          "10.1.2.0/24 or 2001:db8::/32")
        .arg(QString::fromStdString(entry));
}

// A reason that begins with the words of the file it refuses, as in "\"9600x\" is no speed ...",
// shows them as the value is shown: masked, as they may hold a password, and shortened, as they
// may be a whole line of the file. The last "\" is " ends them: the words may hold one.
QString shownReason(const QString &reason)
{
    // For "9600x" is no speed, the closing quote is at index 6, so end is 6. mid(1, 5) takes 9600x
    // to be masked and shortened, and mid(6) gives back the closing quote and the rest of the
    // sentence.
    const qsizetype end =
        reason.startsWith(u'"') ? reason.lastIndexOf(QStringLiteral("\" is ")) : -1;
    // Catches both a reason that quotes nothing, where end is -1, and one whose first quote
    // already closes, where end is 0 and no words lie between the quotes.
    if (end <= 0) {
        return reason;
    }
    return u'"' + elided(RedisUrl::maskedText(reason.mid(1, end - 1)), kMaxValueShown) +
           reason.mid(end);
}

// "3, 7 and 12", or the first lines and how many more.
QString lineList(const std::vector<int> &lines)
{
    // Expects two lines or more, as a key written twice has: the last name is joined with "and",
    // which would stand alone before a single number. Five lines read "1, 2, 3, 4 and 5"; six read
    // "1, 2, 3, 4, 5 and 1 more".
    QStringList named;
    for (std::size_t i = 0; i < lines.size() && i < kMaxLinesNamed; ++i) {
        named << QString::number(lines[i]);
    }
    if (lines.size() > kMaxLinesNamed) {
        return named.join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(lines.size() - kMaxLinesNamed);
    }
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The Redis URLs that write no password of their own.
std::vector<RedisUrl *> urlsWithoutPassword(ServiceSettings &settings)
{
    // The pointers lead into the optionals of settings itself, so that takePassword() can write
    // through them. They hold only as long as settings is neither moved nor destroyed and neither
    // URL is assigned anew.
    std::vector<RedisUrl *> urls;
    for (std::optional<RedisUrl> *url : {&settings.publishTo, &settings.sourceFrom}) {
        if (*url && (*url)->password.isEmpty()) {
            urls.push_back(&**url);
        }
    }
    return urls;
}

// Warns of a password written in a URL of a settings file that others may read.
void warnOfPasswordInReadableFile(ServiceSettings &settings, const QString &path,
                                  const SettingsLineIndex &lines)
{
    // The file's permissions matter only together with a password written in it, so a file that
    // others may read gives no warning when its URLs carry none.
    if (!PasswordFile::isReadableByOthers(path)) {
        return;
    }
    for (const auto &[key, url] : {std::pair{kPublishTo, &settings.publishTo},
                                   std::pair{kSourceFrom, &settings.sourceFrom}}) {
        if (*url && !(*url)->password.isEmpty()) {
            // The key is left empty on purpose, as line() then prints the reason alone and the URL
            // does not appear. With no key, locate() could not find the line either, so the line
            // number is given here.
            settings.warnings.push_back(
                {{},
                 {},
                 QStringLiteral("%1 writes a password in a file that every user may read: "
                                "make the file readable by the service alone (chmod o-r), or "
                                "name the password with RedisPasswordFile")
                     .arg(key),
                 lines.lineOf(key)});
        }
    }
}

// Reads the password of each URL that writes none: from RedisPasswordFile's file, or else from
// the credential, when credentialsDirectory holds it.
// RecordTo must be a folder that the relay can write, or one that it can make.
void checkRecordingFolder(ServiceSettings &settings)
{
    const QString folder = settings.recording.folder;
    // A relative path is not looked at: resolving it would depend on the directory the process
    // happens to run in, and the answer could differ between a check and the service.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        return;
    }
    QFileInfo existing(folder);
    // Climbs to the nearest ancestor that exists, since that is where the missing folders would
    // have to be made. For /srv/relay/runs with only /srv present, it steps to /srv/relay and then
    // /srv, and the checks below apply to /srv. The test for the root ends the climb if nothing
    // exists on the way.
    while (!existing.exists() && !existing.isRoot()) {
        existing = QFileInfo(existing.absolutePath());
    }
    QString reason;
    if (!existing.isDir()) {
        // Making an entry in a directory takes both write and search permission, hence W_OK with
        // X_OK. access() answers for the real user of the process, so the verdict depends on who
        // runs the check. Nothing is created here.
        reason = QStringLiteral("%1 is not a folder").arg(existing.absoluteFilePath());
    } else if (::access(QFile::encodeName(existing.absoluteFilePath()).constData(), W_OK | X_OK) !=
               0) {
        // If the climb never moved, the folder itself exists and is the one that refuses.
        // Otherwise the operator is told which ancestor stands in the way, as that is the one
        // whose permissions need to change.
        reason = existing.absoluteFilePath() == QFileInfo(folder).absoluteFilePath()
                     ? QStringLiteral("the relay cannot write in it")
                     : QStringLiteral("it does not exist, and the relay cannot make it in %1")
                           .arg(existing.absoluteFilePath());
    }
    if (!reason.isEmpty()) {
        // No line number is given, because read() calls this before locate(), which looks it up by
        // the key.
        settings.problems.push_back({kRecordTo, folder, reason});
    }
}

// Whether a rediss:// URL is named, which the TLS keys serve.
bool usesTls(const ServiceSettings &settings)
{
    return (settings.publishTo && settings.publishTo->tls) ||
           (settings.sourceFrom && settings.sourceFrom->tls);
}

// Whether the follower link is set up here, on either side of it.
bool hasFollowerLink(const ServiceSettings &settings)
{
    return !settings.followerListen.isEmpty() || !settings.followFrom.isEmpty();
}

// Whether the follower link is TLS: it takes RedisCaFile, RedisCertFile and RedisKeyFile
// together, each side showing its certificate and checking the other's against the authority.
// Some of the three without the others is a mistake: half of a TLS setup must never leave the
// link in clear unnoticed. None of them: the link is plain, and a warning says so.
void checkFollowerTls(ServiceSettings &settings, const SettingsLineIndex &lines)
{
    if (!hasFollowerLink(settings)) {
        return;
    }
    const RedisTls &tls = settings.redisTls;
    // The pairs hold references into settings.redisTls and to the key names. Adding to problems or
    // warnings in the loop below leaves them intact, as those are separate members.
    const std::pair<const QString &, const QString &> files[] = {
        {kRedisCaFile, tls.caFile}, {kRedisCertFile, tls.certFile}, {kRedisKeyFile, tls.keyFile}};
    const bool any = std::any_of(std::begin(files), std::end(files),
                                 [](const auto &file) { return !file.second.isEmpty(); });
    // With none of the three files named the link stays plain, which is allowed and gives a
    // warning only. The warning is placed on FollowerListen when that is set, and on FollowFrom
    // when this relay only follows.
    if (!any) {
        const QString key = settings.followerListen.isEmpty() ? keyOf(SettingId::FollowFrom)
                                                              : keyOf(SettingId::FollowerListen);
        settings.warnings.push_back(
            {key, settings.followerListen.isEmpty() ? settings.followFrom : settings.followerListen,
             QStringLiteral("the follower link carries the match in clear: RedisCaFile, "
                            "RedisCertFile and RedisKeyFile make it TLS"),
             lines.lineOf(key)});
        return;
    }
    bool whole = true;
    // The loop does not stop at the first gap, so the operator sees all missing files at once.
    // With RedisCaFile alone set, it names RedisCertFile and RedisKeyFile, and followerTls becomes
    // false.
    for (const auto &[key, path] : files) {
        if (path.isEmpty()) {
            whole = false;
            settings.problems.push_back(
                {key,
                 {},
                 QStringLiteral("names no file, and TLS on the follower link needs RedisCaFile, "
                                "RedisCertFile and RedisKeyFile together"),
                 lines.lineOf(key)});
        }
    }
    settings.followerTls = whole;
}

// Reads the files that the TLS keys name, so that each reading of the settings (a reload too)
// takes a renewed certificate; warns of a key file that others may read.
void loadTls(ServiceSettings &settings, const SettingsLineIndex &lines)
{
    checkFollowerTls(settings, lines);
    // Looks at the whole list, so a failed password from takePassword() also ends the work here,
    // after checkFollowerTls() has had its say. Certificates are loaded only for settings that are
    // otherwise usable.
    if (!settings.problems.empty()) {
        return;
    }
    RedisTls &tls = settings.redisTls;
    const bool named = !tls.caFile.isEmpty() || !tls.certFile.isEmpty() || !tls.keyFile.isEmpty() ||
                       !tls.serverName.isEmpty();
    if (named && !usesTls(settings) && !settings.followerTls) {
        settings.warnings.push_back(
            {{},
             {},
             QStringLiteral("RedisCaFile, RedisCertFile, RedisKeyFile and RedisServerName serve "
                            "rediss:// URLs only, and neither PublishTo nor SourceFrom names one: "
                            "the link to Redis is in clear")});
        return;
    }
    if (!usesTls(settings) && !settings.followerTls) {
        return;
    }
    if (const std::optional<RedisTls::Failure> failure = tls.load()) {
        const QString path = failure->key == kRedisCaFile     ? tls.caFile
                             : failure->key == kRedisCertFile ? tls.certFile
                                                              : tls.keyFile;
        settings.problems.push_back(
            {failure->key, path, failure->reason, lines.lineOf(failure->key)});
        return;
    }
    // Checked after the load, so a key file that is missing or unreadable gives its one mistake
    // and no further warning.
    if (!tls.keyFile.isEmpty() && PasswordFile::isReadableByOthers(tls.keyFile)) {
        settings.warnings.push_back(
            {kRedisKeyFile, tls.keyFile,
             QStringLiteral("every user may read the private key in it: make it readable by the "
                            "service alone (chmod o-r)"),
             lines.lineOf(kRedisKeyFile)});
    }
}

// Warns of each serial scoreboard whose device is not there or cannot be opened now: an adapter
// unplugged at start is a scoreboard that is down, which the relay opens once it appears. The
// device is looked at, never opened: opening a line may raise its control lines.
void warnOfUnreadyDevices(ServiceSettings &settings, const SettingsLineIndex &lines)
{
    // Each serial line named, with its key and value as written.
    std::vector<std::tuple<QString, QString, QString>> named;
    // The source's line goes through the same checks as the boards'. Its value is put together
    // again with "serial:" in front, so that the message shows it in the form the settings file
    // uses.
    if (!settings.sourceDevice.isEmpty()) {
        named.emplace_back(kSourceFrom, QStringLiteral("serial:") + settings.sourceDevice,
                           settings.sourceDevice);
    }
    for (std::size_t i = 0; i < settings.config.scoreboards.size(); ++i) {
        const ScoreboardTarget &target = settings.config.scoreboards[i];
        const BoardKind &kind = BoardKinds::of(target.address);
        // Rows that are not linked are passed over, as the relay would not open their devices. The
        // kind's device function is empty for boards reached over the network, and testing it is
        // what picks out the serial ones.
        if (target.link && kind.device) {
            named.emplace_back(
                keyOf(SettingId::Address4Tablo, static_cast<int>(i) + 1), target.address,
                kind.device(BoardTarget{target.address, target.port, target.options}));
        }
    }
    for (const auto &[key, value, path] : named) {
        const QByteArray device = QFile::encodeName(path);
        // The word struct is needed: stat is also the name of the function called below, and
        // without it the name would mean that function.
        struct stat status
        {
        };
        QString reason;
        // stat() follows symbolic links, so a stable name under /dev/serial/by-id is judged by the
        // device behind it. The three tests run from the most basic to the finest, and a device
        // gets one reason at most: absent, not a character device, or closed to this user.
        if (::stat(device.constData(), &status) != 0) {
            reason = QStringLiteral("the device is not there (%1): the line is down until it "
                                    "appears")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else if (!S_ISCHR(status.st_mode)) {
            reason = QStringLiteral("not a character device: no serial line can be opened there");
        } else if (::access(device.constData(), R_OK | W_OK) != 0) {
            reason = QStringLiteral("the service cannot open it (%1): add its user to the "
                                    "device's group, such as dialout")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            continue;
        }
        settings.warnings.push_back({key, value, reason, lines.lineOf(key)});
    }
}

// Warns of an address of this host that the settings name and no interface has now: a
// ListenAddress, or the interface a UDP scoreboard's multicast leaves by. A typing slip, most
// often; an address that comes later (a standby's, moved to it) is taken once it is there.
void warnOfAddressesNotHere(ServiceSettings &settings, const SettingsLineIndex &lines)
{
    const auto notHere = [](const QString &text) {
        SocketAddress address;
        return SocketAddress::parse(text.toStdString(), address) && !address.isUnspecified() &&
               !SocketOps::isHostAddress(address);
    };
    if (notHere(settings.config.listenAddress)) {
        settings.warnings.push_back(
            {kListenAddress, settings.config.listenAddress,
             QStringLiteral("no interface of this machine has this address now: the source "
                            "reaches the listener there only once one does"),
             lines.lineOf(kListenAddress)});
    }
    for (std::size_t i = 0; i < settings.config.scoreboards.size(); ++i) {
        const ScoreboardTarget &target = settings.config.scoreboards[i];
        const BoardKind &kind = BoardKinds::of(target.address);
        // An empty string stands for nothing to check, whether the row is unlinked, its kind has
        // no notion of a local address, or its options name none.
        const QString local =
            target.link && kind.localAddress
                ? kind.localAddress(BoardTarget{target.address, target.port, target.options})
                : QString();
        if (!local.isEmpty() && notHere(local)) {
            const QString key = BoardKinds::rowKey(kind.optionsKey, static_cast<int>(i) + 1);
            settings.warnings.push_back(
                {key, target.options,
                 QStringLiteral("no interface of this machine has the address %1 now: the "
                                "scoreboard's datagrams cannot leave by it until one does")
                     .arg(local),
                 lines.lineOf(key)});
        }
    }
}

// Fills in the Redis password for the URLs that write none, from RedisPasswordFile or else from
// the service credential. It writes straight into publishTo and sourceFrom, so afterwards a
// password from outside can no longer be told from one written in the URL; passwordFrom keeps the
// origin for describe(). Relies on read() having stopped at earlier mistakes.
void takePassword(ServiceSettings &settings, const QString &credentialsDirectory,
                  const SettingsLineIndex &lines)
{
    const QString credential =
        credentialsDirectory.isEmpty()
            ? QString()
            : QDir(credentialsDirectory)
                  .filePath(QLatin1String(ServiceSettings::kPasswordCredential));
    const bool haveCredential = !credential.isEmpty() && QFileInfo::exists(credential);
    std::vector<RedisUrl *> urls = urlsWithoutPassword(settings);
    const bool urlWritesPassword =
        (settings.publishTo && !settings.publishTo->password.isEmpty()) ||
        (settings.sourceFrom && !settings.sourceFrom->password.isEmpty());
    // One source of the password at a time: a credential beside a written password is refused even
    // if the other URL lacks one and could use it. With PublishTo writing a password, SourceFrom
    // writing none and a credential present, this is a mistake rather than a choice made silently.
    if (haveCredential && (urlWritesPassword || !settings.passwordFile.isEmpty())) {
        settings.problems.push_back(
            {{},
             {},
             QStringLiteral("the credential %1 names the Redis password, and so does %2: "
                            "keep one")
                 .arg(QLatin1String(ServiceSettings::kPasswordCredential),
                      settings.passwordFile.isEmpty() ? QStringLiteral("a URL of the settings")
                                                      : kRedisPasswordFile)});
        return;
    }
    // Returning here is no failure. A URL may go without a password, and passwordFrom stays as it
    // was, so describe() does not claim that one was read.
    if (urls.empty() || (settings.passwordFile.isEmpty() && !haveCredential)) {
        return;
    }
    const bool fromFile = !settings.passwordFile.isEmpty();
    const QString path = fromFile ? settings.passwordFile : credential;
    const PasswordFile read = PasswordFile::read(path);
    if (!read.error.isEmpty()) {
        if (fromFile) {
            settings.problems.push_back(
                {kRedisPasswordFile, path, read.error, lines.lineOf(kRedisPasswordFile)});
        } else {
            // A credential has no key and no line in the settings file, so its mistake is reported
            // without either, and its path goes into the text instead.
            settings.problems.push_back(
                {{},
                 {},
                 QStringLiteral("the credential %1 (%2): %3")
                     .arg(QLatin1String(ServiceSettings::kPasswordCredential), path, read.error)});
        }
        return;
    }
    if (fromFile && read.readableByOthers) {
        settings.warnings.push_back(
            {kRedisPasswordFile, path,
             QStringLiteral("every user may read the password in it: make it readable by the "
                            "service alone (chmod o-r)"),
             lines.lineOf(kRedisPasswordFile)});
    }
    for (RedisUrl *url : urls) {
        url->password = read.password;
    }
    settings.passwordFrom = fromFile
                                ? QStringLiteral("RedisPasswordFile %1").arg(path)
                                : QStringLiteral("the credential %1")
                                      .arg(QLatin1String(ServiceSettings::kPasswordCredential));
}

} // namespace

// Builds the text shown to the operator for one mistake or warning. A problem without a key
// returns its reason untouched, so whoever creates one must keep passwords out of the reason;
// locate() masks a duplicate key itself for this cause. The three texts go to arg() in a single
// call, which replaces the markers in one pass: a "%2" inside a key is not taken for a marker.
QString SettingsProblem::line() const
{
    // Any value may hold a password, whatever key it is under, and so may a key that is a
    // mistyped line; and a line in the log stays short whatever the file holds.
    return key.isEmpty()
               ? reason
               : QStringLiteral("%1=%2: %3")
                     .arg(elided(RedisUrl::maskedText(key), kMaxKeyShown),
                          elided(RedisUrl::maskedText(value), kMaxValueShown), shownReason(reason));
}

// Puts the place before the text, such as "relay.conf:12: warning: ..." with a label or
// "relay.conf:12: ..." without. A line number of 0 means that no line is known, and the path then
// stands alone.
QString SettingsProblem::at(const QString &path, const QString &label) const
{
    const QString place = lineNumber > 0 ? QStringLiteral("%1:%2").arg(path).arg(lineNumber) : path;
    return label.isEmpty() ? QStringLiteral("%1: %2").arg(place, line())
                           : QStringLiteral("%1: %2: %3").arg(place, label, line());
}

ServiceSettings ServiceSettings::read(const ProfileStore &file, int slotCount)
{
    // systemd sets this variable to the folder of the unit's credentials. Outside such a unit it
    // is empty, and no credential is looked for. The overload below takes the folder as an
    // argument, so the environment is read in this one place.
    return read(file, slotCount, qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
}

ServiceSettings ServiceSettings::read(const ProfileStore &file, int slotCount,
                                      const QString &credentialsDirectory)
{
    // The values and the raw content come from this single reading. Reading the file again for the
    // line numbers could pair them with a newer text, if the file were saved in between.
    const ProfileStore::Group group = file.readGroup();
    ServiceSettings settings = fromGroup(group, slotCount);
    checkRecordingFolder(settings);
    const SettingsLineIndex lines(group.content, kSection);
    // Said beside the mistakes, not only once they are mended.
    warnOfUnreadyDevices(settings, lines);
    warnOfAddressesNotHere(settings, lines);
    // Must follow the checks that leave line numbers out, such as that of the recording folder,
    // and come before the two lists are sorted by line.
    settings.locate(group.content);
    // Mistakes in the password and TLS files therefore show up only after the others are mended.
    // This spares the operator errors that stem from settings about to change, and keeps secrets
    // unread for a file that will be refused.
    if (settings.problems.empty()) {
        // Before the password of a URL that writes none is filled in.
        warnOfPasswordInReadableFile(settings, file.filePath(), lines);
        takePassword(settings, credentialsDirectory, lines);
        loadTls(settings, lines);
    }
    // In the order of the file's lines, as the operator mends them; what stands on no line last.
    for (std::vector<SettingsProblem> *list : {&settings.problems, &settings.warnings}) {
        // A stable sort keeps findings on the same line in the order they were made.
        // checkSettings() merges the two lists by order() as it prints them, which gives the right
        // sequence only if each is already sorted.
        std::stable_sort(list->begin(), list->end(),
                         [](const SettingsProblem &a, const SettingsProblem &b) {
                             return a.order() < b.order();
                         });
    }
    return settings;
}

void ServiceSettings::locate(const QByteArray &content)
{
    // Completes the findings with line numbers, adds a warning for keys written more than once,
    // and caps the warnings. A finding that already has its line keeps it, and one without a key
    // is left alone.
    const SettingsLineIndex lines(content, kSection);
    for (std::vector<SettingsProblem> *list : {&problems, &warnings}) {
        for (SettingsProblem &problem : *list) {
            if (!problem.key.isEmpty() && problem.lineNumber == 0) {
                problem.lineNumber = lines.lineOf(problem.key);
            }
        }
    }
    std::size_t named = 0;
    const std::map<QString, std::vector<int>> duplicates = lines.duplicates();
    for (const auto &[key, at] : duplicates) {
        // With 23 such keys, the first 20 in the map's alphabetical order are named; the 21st
        // raises named to 21, which adds "and 3 further keys" and ends the loop.
        if (++named > kMaxDuplicatesNamed) {
            warnings.push_back({{},
                                {},
                                QStringLiteral("and %1 further keys written more than once")
                                    .arg(duplicates.size() - kMaxDuplicatesNamed)});
            break;
        }
        warnings.push_back({{},
                            {},
                            QStringLiteral("%1 is written on lines %2: the last one, on line "
                                           "%3, is used")
                                .arg(elided(RedisUrl::maskedText(key), kMaxKeyShown), lineList(at))
                                .arg(at.back()),
                            at.front()});
    }
    // Sorted before the cut, so that the warnings kept are those of the earliest lines. The
    // closing count comes on top of the limit, and warnings that the password and TLS steps add
    // later in read() are not counted here.
    if (warnings.size() > kMaxWarningsNamed) {
        std::stable_sort(warnings.begin(), warnings.end(),
                         [](const SettingsProblem &a, const SettingsProblem &b) {
                             return a.order() < b.order();
                         });
        const std::size_t further = warnings.size() - kMaxWarningsNamed;
        warnings.resize(kMaxWarningsNamed);
        warnings.push_back(
            {{}, {}, QStringLiteral("and %1 further warnings, not listed").arg(further)});
    }
}

ServiceSettings ServiceSettings::fromGroup(const ProfileStore::Group &group, int slotCount)
{
    // Starts from the defaults, so that a key missing from the file keeps its value, and then lets
    // the entries overwrite them. Nothing here looks at the machine or opens another file: the
    // result depends on the group and slotCount alone.
    ServiceSettings settings;
    RelayConfig &config = settings.config;
    // One slot for each possible scoreboard, linked or not, so that row n is at index n - 1
    // throughout. The list is not resized afterwards, and unlinked rows remain as default targets.
    config.scoreboards.resize(static_cast<std::size_t>(slotCount));
    config.listenAddress = QLatin1String(kDefaultListenAddress);
    config.port = static_cast<int>(settingKey(SettingId::Port4ZOLT).defaultNumber());
    config.journalLimitMiB = settingKey(SettingId::JournalLimitMiB).defaultNumber();
    config.sourceTakeover =
        std::chrono::seconds(settingKey(SettingId::SourceTakeoverSeconds).defaultNumber());
    // A file that could not be read and a file without the group are told apart, and both end here
    // with a single mistake. Parsing on would bury it under consequences of the empty group.
    if (!group.error.isEmpty()) {
        settings.problems.push_back({{}, {}, group.error});
        return settings;
    }
    if (!group.found) {
        settings.problems.push_back(
            {{}, {}, QStringLiteral("the file has no [Settings] group with settings in it")});
        return settings;
    }

    SettingsReader reader(SettingsReader::Mode::Strict, slotCount);
    const auto problem = [&reader](const QString &key, const QString &value,
                                   const QString &reason) {
        // Mistakes go to the reader rather than to settings.problems, so that its own findings and
        // those made here share one list and one limit. They are copied across near the end of
        // this function; a call to problem() after that copy would be lost.
        reader.problem(key, value, reason);
    };
    // Each row's values as written, by row number.
    std::map<int, BoardRow> rows;
    // The serial source's settings as written; null when not.
    QString sourceSerialWritten;
    QString sourceQuietWritten;
    // QSettings cuts a value at an unquoted ';' and splits it at an unquoted ','; in a URL that
    // is its password, changed without a word.
    const auto screen = [&](const ProfileStore::Entry &entry) {
        // Runs ahead of take() on an entry and returns true once it has named a mistake. It looks
        // only at values that contain "://", since there a cut or split value is likely to be a
        // damaged password rather than a comment or list that was meant.
        const QString &value = entry.text;
        const bool looksLikeUrl = value.contains(QStringLiteral("://"));
        // A cut is accepted when what remains is still a whole Redis URL, as the ';' then began a
        // comment after it. When the rest no longer parses, the ';' most likely belonged to the
        // password.
        if (looksLikeUrl && entry.cut && !isRedisUrl(value)) {
            problem(entry.key, value,
                    QStringLiteral("the ';' in it starts a comment, which ends the value there: "
                                   "write a ';' in a password as %3B"));
            return true;
        }
        if (looksLikeUrl && entry.list) {
            problem(entry.key, value,
                    QStringLiteral("the ',' in it makes a list of the value: write a ',' in a "
                                   "password as %2C"));
            return true;
        }
        return false;
    };
    // Takes one entry of a known key; any mistake in it is named with problem().
    const auto take = [&](const SettingKey &setting, int n, const ProfileStore::Entry &entry) {
        const QString &key = entry.key;
        const QString &value = entry.text;
        switch (setting.id) {
        case SettingId::Port4ZOLT:
            config.port = static_cast<int>(reader.number(setting, n, value));
            break;
        case SettingId::ListenAddress: {
            SocketAddress address;
            const QString written = value.trimmed();
            if (written.isEmpty()) {
                break; // the default: every address
            }
            if (!SocketAddress::parse(written.toStdString(), address)) {
                problem(key, value,
                        QStringLiteral("not an IPv4 or IPv6 address such as :: (every address), "
                                       "0.0.0.0 (every IPv4 address) or 192.168.1.5"));
            }
            // Keeps the parsed address's own text, not the operator's spelling, because describe()
            // and changesSince() compare this as a string. After a failed parse the value has no
            // meaning, and the mistake named above keeps it from being used.
            config.listenAddress = QString::fromStdString(address.addressText());
            break;
        }
        case SettingId::SourceAllow: {
            std::string badEntry;
            // The sign for any address is handled before the parser, and config.sourceAllow stays
            // as constructed, just as it does when the key is missing. Only settings.sourceAllow
            // tells the two cases apart, so keep it set here: a reload that opens the source to
            // anyone must find this sign.
            if (value.trimmed() == kAnySource) {
                settings.sourceAllow = kAnySource;
                break;
            }
            if (!config.sourceAllow.parse(value.toStdString(), badEntry)) {
                problem(key, value, notAnAddressOrPrefix(badEntry));
            }
            settings.sourceAllow = value.simplified();
            break;
        }
        case SettingId::JournalLimitMiB:
            config.journalLimitMiB = reader.number(setting, n, value);
            break;
        case SettingId::BoardListen: {
            SocketAddress where;
            config.boardListen = value.trimmed();
            if (!config.boardListen.isEmpty() &&
                !AllowedListener::parsePlace(config.boardListen, where)) {
                problem(key, value,
                        QStringLiteral("not an address and port such as 0.0.0.0:4100 or "
                                       "[::]:4100, nor empty"));
            }
            break;
        }
        case SettingId::BoardAllow: {
            std::string badEntry;
            settings.boardAllow = value.simplified();
            if (value.trimmed() == kAnySource) {
                // A fresh list lets anyone in, in contrast to nobody() below. The two look alike
                // in code but are opposites, so an empty value must not fall into this branch.
                config.boardAllow = AddressAllowList();
                break;
            }
            // Empty lets nobody in: a door is never opened to everyone by a value left out.
            if (value.trimmed().isEmpty()) {
                config.boardAllow = AddressAllowList::nobody();
                break;
            }
            if (!config.boardAllow.parse(value.toStdString(), badEntry)) {
                problem(key, value, notAnAddressOrPrefix(badEntry) + QStringLiteral(", nor *"));
            }
            break;
        }
        case SettingId::BoardLimit:
            config.boardLimit = static_cast<int>(reader.number(setting, n, value));
            break;
        case SettingId::BoardBehindLimitMiB:
            config.boardBehindLimitMiB = reader.number(setting, n, value);
            break;
        case SettingId::WebSocketListen: {
            SocketAddress where;
            settings.webSocketListen = value.trimmed();
            if (!settings.webSocketListen.isEmpty() &&
                !AllowedListener::parsePlace(settings.webSocketListen, where)) {
                problem(key, value,
                        QStringLiteral("not an address and port such as 0.0.0.0:8480 or "
                                       "[::]:8480, nor empty"));
            }
            break;
        }
        case SettingId::WebSocketOrigins:
            settings.webSocketOrigins =
                value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
            break;
        case SettingId::WebSocketCertFile:
            settings.webSocketCertFile = reader.path(setting, n, value);
            break;
        case SettingId::WebSocketKeyFile:
            settings.webSocketKeyFile = reader.path(setting, n, value);
            break;
        case SettingId::BoardReplay: {
            QString reason;
            if (const auto policy = ReplayPolicy::parse(value, reason)) {
                config.boardReplay = *policy;
            } else {
                problem(key, value, reason);
            }
            break;
        }
        case SettingId::SourceTakeoverSeconds:
            config.sourceTakeover = std::chrono::seconds(reader.number(setting, n, value));
            break;
        case SettingId::StopWhenSourceCloses:
            // The window's: the service always goes on listening when the source closes.
            reader.switchOf(setting, n, value);
            break;
        case SettingId::StatusListen: {
            QHostAddress address;
            quint16 port = 0;
            settings.statusListen = value.trimmed();
            if (!settings.statusListen.isEmpty() &&
                !StatusServer::parseAddress(settings.statusListen, address, port)) {
                problem(key, value,
                        QStringLiteral("not an IPv4 address and port such as 127.0.0.1:8470, "
                                       "nor empty"));
            }
            break;
        }
        case SettingId::RecordTo:
            settings.recording.folder = reader.path(setting, n, value);
            break;
        case SettingId::RecordKeepDays:
            settings.recording.keepDays = static_cast<int>(reader.number(setting, n, value));
            break;
        case SettingId::RecordLimitMiB:
            settings.recording.limitMiB = reader.number(setting, n, value);
            break;
        case SettingId::RedisPasswordFile:
            settings.passwordFile = reader.path(setting, n, value);
            break;
        case SettingId::RedisCaFile:
            settings.redisTls.caFile = reader.path(setting, n, value);
            break;
        case SettingId::RedisCertFile:
            settings.redisTls.certFile = reader.path(setting, n, value);
            break;
        case SettingId::RedisKeyFile:
            settings.redisTls.keyFile = reader.path(setting, n, value);
            break;
        case SettingId::RedisServerName:
            settings.redisTls.serverName = value.trimmed();
            if (!isServerName(settings.redisTls.serverName)) {
                problem(key, value,
                        QStringLiteral("not a host name or address, such as redis.example.net"));
            }
            break;
        case SettingId::SourceSerial: {
            QString reason;
            // Kept before parsing, so that the later check for a setting that serves no serial
            // source sees the key even when its value is wrong.
            sourceSerialWritten = value;
            if (const auto line = SerialLineSettings::parse(value, reason)) {
                settings.sourceSerial = *line;
            } else {
                problem(key, value, reason);
            }
            break;
        }
        case SettingId::FollowerListen: {
            SocketAddress where;
            settings.followerListen = value.trimmed();
            if (!settings.followerListen.isEmpty() &&
                !AllowedListener::parsePlace(settings.followerListen, where)) {
                problem(key, value,
                        QStringLiteral("not an address and port such as 10.0.0.2:8471 or "
                                       "[::]:8471, nor empty"));
            }
            break;
        }
        case SettingId::FollowFrom:
            settings.followFrom = value.trimmed();
            if (!settings.followFrom.isEmpty() &&
                !FollowSource::parsePlace(settings.followFrom, settings.followHost,
                                          settings.followPort)) {
                problem(key, value,
                        QStringLiteral("not a host and port such as 10.0.0.2:8471, "
                                       "relay-a.hall.example:8471 or [2001:db8::2]:8471, nor "
                                       "empty"));
            }
            break;
        case SettingId::ActiveWhileHolding:
            settings.activeWhileHolding = value.trimmed();
            if (!settings.activeWhileHolding.isEmpty() &&
                (!SocketAddress::parse(settings.activeWhileHolding.toStdString(),
                                       settings.venueAddress) ||
                 settings.venueAddress.isUnspecified())) {
                problem(key, value,
                        QStringLiteral("not an IPv4 or IPv6 address of one host, such as "
                                       "10.0.0.10, nor empty"));
            }
            break;
        case SettingId::FollowerAllow: {
            std::string badEntry;
            settings.followerAllowWritten = value.simplified();
            // Parsed into a local list and stored only when the whole of it was understood. An
            // empty or faulty value leaves followerAllow untouched, so a typing slip cannot admit
            // standbys.
            AddressAllowList allow;
            if (value.trimmed().isEmpty()) {
                break; // nobody
            }
            if (!allow.parse(value.toStdString(), badEntry)) {
                problem(key, value, notAnAddressOrPrefix(badEntry));
                break;
            }
            settings.followerAllow = allow;
            break;
        }
        case SettingId::SourceQuietSeconds:
            sourceQuietWritten = value;
            settings.sourceQuiet = std::chrono::seconds(reader.number(setting, n, value));
            break;
        case SettingId::SourceFrom:
            // A device on this host, named as a board on it would be (serial:/dev/ttyS0).
            if (BoardKinds::of(value.trimmed()).device) {
                QString reason;
                if (!BoardKinds::check(value.trimmed(), reason)) {
                    problem(key, value, reason);
                }
                settings.sourceDevice = BoardKinds::targetOf(value.trimmed());
                break;
            }
            [[fallthrough]];
        case SettingId::PublishTo: {
            // The value may hold a password: it is named masked, never as written.
            RedisUrl url;
            QString reason;
            // A blank value leaves the optional without a URL, which is how the feature is turned
            // off. It is neither a mistake nor a URL with empty parts.
            if (value.trimmed().isEmpty()) {
                break;
            }
            if (!RedisUrl::parse(value, url, reason)) {
                problem(key, RedisUrl::maskedText(value), reason);
            } else {
                (setting.id == SettingId::PublishTo ? settings.publishTo : settings.sourceFrom) =
                    url;
            }
            break;
        }
        case SettingId::Address4Tablo:
            // The values of a row are only gathered here and are read after the whole file,
            // because the address decides how the port, options and replay are understood, and the
            // keys may stand in any order. A row that writes just a port still gets an entry, so a
            // mistake in it can be noticed.
            rows[n].address = value.trimmed();
            break;
        case SettingId::Port4Tablo:
            rows[n].port = value;
            break;
        case SettingId::Serial4Tablo:
        case SettingId::Udp4Tablo:
            rows[n].options[optionsName(setting)] = value;
            break;
        case SettingId::Replay4Tablo:
            rows[n].replay = value;
            break;
        }
    };
    // Until this call the lambdas were only defined; here the entries are read through them. The
    // checks below compare keys with one another, so they must come after it.
    reader.read(group, screen, take);

    // True when exactly one of the two is set. The mistake is placed on the key that is written,
    // and since the other path is empty, joining both strings yields the path that was given.
    if (settings.webSocketCertFile.isEmpty() != settings.webSocketKeyFile.isEmpty()) {
        problem(keyOf(settings.webSocketCertFile.isEmpty() ? SettingId::WebSocketKeyFile
                                                           : SettingId::WebSocketCertFile),
                settings.webSocketCertFile + settings.webSocketKeyFile,
                QStringLiteral("WebSocketCertFile and WebSocketKeyFile go together: both for "
                               "wss://, or neither"));
    }

    if (settings.sourceDevice.isEmpty()) {
        for (const auto &[key, written] : {std::pair{kSourceSerial, &sourceSerialWritten},
                                           std::pair{kSourceQuiet, &sourceQuietWritten}}) {
            if (!written->isNull()) {
                problem(key, *written,
                        QStringLiteral("serves a serial source only, and SourceFrom names none "
                                       "(SourceFrom=serial:/dev/ttyS0)"));
            }
        }
    }

    // Without the listener, what only the listener reads is said not to apply. The source is
    // shown as its own line shows it: masked, and shortened.
    const QString source =
        elided(RedisUrl::maskedText(!settings.sourceDevice.isEmpty()
                                        ? QStringLiteral("serial:") + settings.sourceDevice
                                    : settings.sourceFrom ? settings.sourceFrom->masked()
                                                          : QString()),
               kMaxValueShown);
    // Warns on the entries as they stand in the file, so a default that nobody wrote stays silent.
    // When the relay does listen, source is empty and the loop passes over everything.
    for (const ProfileStore::Entry &entry : group.values) {
        const SettingsSchema::Match match = SettingsSchema::find(entry.key);
        if (source.isEmpty() || !match.key ||
            (match.key->id != SettingId::Port4ZOLT && match.key->id != SettingId::SourceAllow &&
             match.key->id != SettingId::SourceTakeoverSeconds &&
             match.key->id != SettingId::ListenAddress)) {
            continue;
        }
        settings.warnings.push_back(
            {entry.key, entry.written.isNull() ? entry.text : entry.written.trimmed(),
             QStringLiteral("not used, the source comes from %1").arg(source)});
    }

    // FollowFrom without ActiveWhileHolding is allowed and makes a standby that stays one; the
    // reverse is not, as the relay would have nothing to follow while the address is elsewhere.
    if (!settings.activeWhileHolding.isEmpty() && settings.followFrom.isEmpty()) {
        problem(keyOf(SettingId::ActiveWhileHolding), settings.activeWhileHolding,
                QStringLiteral("needs FollowFrom: the relay to follow while another machine holds "
                               "the address"));
    }
    if (!settings.followFrom.isEmpty() &&
        (settings.sourceFrom || !settings.sourceDevice.isEmpty())) {
        problem(keyOf(SettingId::FollowFrom), settings.followFrom,
                QStringLiteral("a standby takes its source from the relay it follows: not beside "
                               "SourceFrom"));
    }
    if (settings.publishTo && settings.sourceFrom &&
        settings.publishTo->sameStream(*settings.sourceFrom)) {
        problem(kSourceFrom, settings.sourceFrom->masked(),
                QStringLiteral("the stream that PublishTo writes: the relay would read its own "
                               "entries back"));
    }

    if (!settings.passwordFile.isEmpty()) {
        // Two passwords for one URL are refused, even if they are equal, rather than ranked. The
        // URL is passed masked, so the password stays out of the reader's list as well.
        for (const auto &[key, url] : {std::pair{kPublishTo, &settings.publishTo},
                                       std::pair{kSourceFrom, &settings.sourceFrom}}) {
            if (*url && !(*url)->password.isEmpty()) {
                problem(key, (*url)->masked(),
                        QStringLiteral("the URL writes a password, and RedisPasswordFile names "
                                       "one too: keep one"));
            }
        }
        if (!settings.publishTo && !settings.sourceFrom) {
            settings.warnings.push_back(
                {kRedisPasswordFile, settings.passwordFile,
                 QStringLiteral(
                     "neither PublishTo nor SourceFrom names a Redis stream to use it")});
        }
    }

    for (auto &[n, row] : rows) {
        // The map runs in order of row number, so skippedRows lists the rows in that order too.
        // The index n - 1 is not checked here: the numbers that reach the map must lie between 1
        // and slotCount.
        row.number = n;
        readScoreboardRow(row, config.scoreboards[static_cast<std::size_t>(n - 1)], problem,
                          settings.skippedRows);
    }
    for (const SettingsReader::Problem &found : reader.problems()) {
        // A list is named as its line writes it ("9600,8X1"), not as it was joined to be read.
        const auto entry = std::find_if(
            group.values.begin(), group.values.end(), [&](const ProfileStore::Entry &written) {
                // A list is matched by key and joined text together, since a key may be written
                // more than once and only the faulty entry should be shown. If none matches, the
                // value is shown as the reader reported it.
                return written.key == found.key && written.list && written.text == found.value &&
                       !written.written.isNull();
            });
        settings.problems.push_back(
            {found.key, entry != group.values.end() ? entry->written.trimmed() : found.value,
             found.reason});
    }
    // Judged only without mistakes, because a row refused for a typing slip would otherwise also
    // be reported as a relay with no outlet. A port where boards connect in counts as an outlet,
    // even though no scoreboard is linked yet.
    if (settings.problems.empty() && !settings.publishTo && config.boardListen.isEmpty() &&
        settings.webSocketListen.isEmpty() &&
        std::none_of(config.scoreboards.begin(), config.scoreboards.end(),
                     [](const ScoreboardTarget &target) { return target.link; })) {
        settings.warnings.push_back(
            {{},
             {},
             QStringLiteral("no scoreboard is linked and PublishTo names no stream: the relay "
                            "would pass the stream on to nothing (Address4Tablo01= links the "
                            "first scoreboard)")});
    }
    if (reader.unlisted() > 0) {
        settings.problems.push_back(
            {{}, {}, QStringLiteral("and %1 further mistakes, not listed").arg(reader.unlisted())});
    }
    return settings;
}

QStringList ServiceSettings::describe() const
{
    // The source is chosen in the order serial device, stream, listener, the same order as for the
    // warnings about unused keys. A quiet time of 0 seconds means that silence never ends a run,
    // so the run lasts as long as the line is open.
    QStringList lines{
        !sourceDevice.isEmpty()
            ? QStringLiteral("takes its source from the serial line %1 (%2; %3) and listens on "
                             "no port")
                  .arg(sourceDevice, sourceSerial.text(),
                       sourceQuiet.count() == 0 ? QStringLiteral("one run while the line is open")
                                                : QStringLiteral("a new run after %1 s of quiet")
                                                      .arg(sourceQuiet.count()))
        : sourceFrom ? QStringLiteral("takes its source from the stream %1 and "
                                      "listens on no port")
                           .arg(sourceFrom->masked())
        : config.listenAddress == QLatin1String(kDefaultListenAddress)
            ? QStringLiteral("listens on port %1").arg(config.port)
            : QStringLiteral("listens on port %1 of %2")
                  .arg(config.port)
                  .arg(config.listenAddress)};
    // With both settings the role depends on where the address is, so the sentence gives both
    // roles. FollowFrom alone gives the second sentence, that of a relay that remains a standby.
    if (!followFrom.isEmpty() && !activeWhileHolding.isEmpty()) {
        lines << QStringLiteral("active while this machine holds %1, and listens for the source "
                                "there; otherwise a standby that follows the relay at %2")
                     .arg(activeWhileHolding, followFrom);
    } else if (!followFrom.isEmpty()) {
        lines << QStringLiteral("a standby: follows the relay at %1, and links no scoreboard and "
                                "takes no source while it does")
                     .arg(followFrom);
    }
    if (publishTo) {
        lines << QStringLiteral("publishes the journal to the stream %1").arg(publishTo->masked());
    }
    if (!passwordFrom.isEmpty()) {
        lines << QStringLiteral("Redis password from %1").arg(passwordFrom);
    }
    if (usesTls(*this)) {
        lines << QStringLiteral("TLS to Redis: trusting %1%2%3")
                     .arg(redisTls.caFile.isEmpty() ? QStringLiteral("the system's trust store")
                                                    : redisTls.caFile,
                          redisTls.certFile.isEmpty()
                              ? QString()
                              : QStringLiteral(", client certificate %1").arg(redisTls.certFile),
                          redisTls.serverName.isEmpty()
                              ? QString()
                              : QStringLiteral(", server name %1").arg(redisTls.serverName));
    }
    for (std::size_t i = 0; i < config.scoreboards.size(); ++i) {
        const ScoreboardTarget &target = config.scoreboards[i];
        if (target.link) {
            lines << QStringLiteral("links scoreboard %1 at %2").arg(i + 1).arg(targetText(target));
        }
    }
    lines << skippedRows;
    // Who may be the source, and when another may take over, are the listener's.
    const bool listens = sourceDevice.isEmpty() && !sourceFrom;
    if (listens) {
        lines << QStringLiteral("allowed sources: %1")
                     .arg(config.sourceAllow.allowsAnyone() ? QStringLiteral("any address")
                                                            : elided(sourceAllow, kMaxValueShown));
    }
    if (hasFollowerLink(*this)) {
        // The server name is added only when this relay follows, since it is the name expected of
        // the active relay's certificate. On a relay that only serves standbys it has no part in
        // this link.
        lines << (followerTls ? QStringLiteral("follower link: TLS, trusting %1, certificate %2%3")
                                    .arg(redisTls.caFile, redisTls.certFile,
                                         redisTls.serverName.isEmpty() || followFrom.isEmpty()
                                             ? QString()
                                             : QStringLiteral(", the active's name %1")
                                                   .arg(redisTls.serverName))
                              : QStringLiteral("follower link: plain TCP, in clear"));
    }
    if (!followerListen.isEmpty()) {
        lines << QStringLiteral("standbys may follow on %1: %2")
                     .arg(followerListen, followerAllowWritten.isEmpty()
                                              ? QStringLiteral("none yet, FollowerAllow names none")
                                              : elided(followerAllowWritten, kMaxValueShown));
    }
    const SettingKey &journalLimit = settingKey(SettingId::JournalLimitMiB);
    // A limit of 0 means none, so it must not be printed as "0 MiB", which would read as a journal
    // that holds nothing.
    lines << QStringLiteral("%1: %2").arg(
        QLatin1String(journalLimit.said),
        config.journalLimitMiB == 0
            ? QStringLiteral("none")
            : QStringLiteral("%1 %2").arg(config.journalLimitMiB).arg(journalLimit.unit));
    if (!config.boardListen.isEmpty()) {
        lines << QStringLiteral("boards connect in on %1: allowed %2, at most %3, cut %4, sent %5")
                     .arg(config.boardListen,
                          config.boardAllow.allowsAnyone() ? QStringLiteral("any address")
                          : boardAllow.isEmpty()           ? QStringLiteral("nobody")
                                                           : elided(boardAllow, kMaxValueShown),
                          QString::number(config.boardLimit),
                          config.boardBehindLimitMiB == 0
                              ? QStringLiteral("past the journal's limit")
                              : QStringLiteral("%1 MiB behind").arg(config.boardBehindLimitMiB),
                          config.boardReplay.said());
    }
    if (listens) {
        lines << QStringLiteral("source takeover from another address after %1 s of silence")
                     .arg(config.sourceTakeover.count());
    }
    if (!webSocketListen.isEmpty()) {
        lines << QStringLiteral("WebSocket boards connect in on %1://%2/stream: Origins %3")
                     .arg(webSocketCertFile.isEmpty() ? QStringLiteral("ws")
                                                      : QStringLiteral("wss"),
                          webSocketListen,
                          webSocketOrigins.isEmpty() ? QStringLiteral("any")
                                                     : webSocketOrigins.join(QStringLiteral(", ")));
    }
    lines << (statusListen.isEmpty() ? QStringLiteral("status page: none")
                                     : QStringLiteral("status page: http://%1/").arg(statusListen));
    if (!recording.folder.isEmpty()) {
        lines << QStringLiteral("records every run to %1, %2, %3")
                     .arg(recording.folder,
                          recording.keepDays == 0
                              ? QStringLiteral("kept for ever")
                              : QStringLiteral("kept %1 days").arg(recording.keepDays),
                          recording.limitMiB == 0
                              ? QStringLiteral("with no limit on their total")
                              : QStringLiteral("at most %1 MiB in all").arg(recording.limitMiB));
    }
    return lines;
}

QStringList ServiceSettings::changesSince(const ServiceSettings &before) const
{
    // Collects one sentence for each difference found, in a fixed order that does not follow the
    // file. An empty list means that none of the values compared here differ. Passwords stay out
    // of the text, as the streams are worded through masked().
    QStringList changes;
    const RelayConfig &old = before.config;
    // A change of a value as the schema names it: "journal limit 64 -> 128 MiB".
    const auto change = [&changes](SettingId id, const auto &was, const auto &now) {
        if (was == now) {
            return;
        }
        const SettingKey &key = settingKey(id);
        const auto text = [](const auto &value) {
            // Decided when compiling, so that each use builds only the branch that fits its type:
            // numbers need QString::number(), while text is copied as it is. An ordinary if would
            // have to compile both for each type, and QString(value) is not meant for numbers.
            if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
                return QString::number(value);
            } else {
                return QString(value);
            }
        };
        // The unit is tested by its first character, so a key without one must hold an empty
        // string rather than a null pointer. With no unit, nothing follows the new value, not even
        // a space.
        changes << QStringLiteral("%1 %2 -> %3%4")
                       .arg(QLatin1String(key.said), text(was), text(now),
                            *key.unit ? u' ' + QLatin1String(key.unit) : QString());
    };
    change(SettingId::Port4ZOLT, old.port, config.port);
    change(SettingId::ListenAddress, old.listenAddress, config.listenAddress);
    const auto where = [](const ScoreboardTarget &target) {
        return target.link ? targetText(target) : QStringLiteral("unlinked");
    };
    for (std::size_t i = 0; i < config.scoreboards.size(); ++i) {
        const ScoreboardTarget next = config.scoreboards[i];
        // An earlier list may be shorter than this one, as a default-constructed ServiceSettings
        // can be. The rows it lacks are compared as default targets instead of reading past its
        // end.
        const ScoreboardTarget previous =
            i < old.scoreboards.size() ? old.scoreboards[i] : ScoreboardTarget{};
        // Compares the sentences, not the fields. Changing the port of a row that is unlinked
        // before and after gives "unlinked" twice and so no line.
        if (where(next) != where(previous)) {
            changes << QStringLiteral("scoreboard %1 %2 -> %3")
                           .arg(i + 1)
                           .arg(where(previous), where(next));
        }
    }
    // The parsed lists decide and the written texts are shown, so a respelling that parses to an
    // equal list is not reported. The texts are shortened because a list may be long.
    if (config.sourceAllow != old.sourceAllow) {
        changes << QStringLiteral("allowed sources \"%1\" -> \"%2\"")
                       .arg(elided(before.sourceAllow, kMaxValueShown),
                            elided(sourceAllow, kMaxValueShown));
    }
    change(SettingId::JournalLimitMiB, old.journalLimitMiB, config.journalLimitMiB);
    if (followerListen != before.followerListen) {
        changes << QStringLiteral("follower port \"%1\" -> \"%2\"")
                       .arg(before.followerListen, followerListen);
    }
    if (followerAllow != before.followerAllow) {
        changes << QStringLiteral("allowed standbys \"%1\" -> \"%2\"")
                       .arg(elided(before.followerAllowWritten, kMaxValueShown),
                            elided(followerAllowWritten, kMaxValueShown));
    }
    if (config.boardListen != old.boardListen) {
        changes << QStringLiteral("boards listen \"%1\" -> \"%2\"")
                       .arg(old.boardListen, config.boardListen);
    }
    if (config.boardAllow != old.boardAllow) {
        changes << QStringLiteral("allowed boards \"%1\" -> \"%2\"")
                       .arg(elided(before.boardAllow, kMaxValueShown),
                            elided(boardAllow, kMaxValueShown));
    }
    change(SettingId::BoardLimit, old.boardLimit, config.boardLimit);
    change(SettingId::BoardBehindLimitMiB, old.boardBehindLimitMiB, config.boardBehindLimitMiB);
    // Any of the four values brings this line, while only the address is shown. A new certificate
    // path or origin therefore gives the same address on both sides, which still tells the
    // operator that the door's settings changed.
    if (webSocketListen != before.webSocketListen ||
        webSocketCertFile != before.webSocketCertFile ||
        webSocketKeyFile != before.webSocketKeyFile ||
        webSocketOrigins != before.webSocketOrigins) {
        changes << QStringLiteral("WebSocket door \"%1\" -> \"%2\"")
                       .arg(before.webSocketListen, webSocketListen);
    }
    if (config.boardReplay != old.boardReplay) {
        changes << QStringLiteral("boards that connect in sent %1 -> %2")
                       .arg(old.boardReplay.said(), config.boardReplay.said());
    }
    if (statusListen != before.statusListen) {
        changes << QStringLiteral("status page \"%1\" -> \"%2\"")
                       .arg(before.statusListen, statusListen);
    }
    if (recording != before.recording) {
        changes << QStringLiteral("recording \"%1\" -> \"%2\"")
                       .arg(before.recording.folder, recording.folder);
    }
    const auto stream = [](const std::optional<RedisUrl> &url) {
        return url ? url->masked() : QStringLiteral("none");
    };
    // A stream whose password alone changed reads the same masked.
    const auto changeOfStream = [&](const char *what, const std::optional<RedisUrl> &was,
                                    const std::optional<RedisUrl> &next) {
        if (was == next) {
            return;
        }
        // The URLs differ at this point, so equal masked texts leave the hidden part as the
        // difference. Printing "a -> a" would look like no change at all, and printing the
        // password would put it in the log.
        changes << (stream(was) == stream(next)
                        ? QStringLiteral("%1 %2: another password")
                              .arg(QLatin1String(what), stream(next))
                        : QStringLiteral("%1 %2 -> %3")
                              .arg(QLatin1String(what), stream(was), stream(next)));
    };
    changeOfStream("publish to", before.publishTo, publishTo);
    changeOfStream("source from", before.sourceFrom, sourceFrom);
    if (redisTls != before.redisTls) {
        changes << QStringLiteral("Redis TLS files or server name (taken at the next connection)");
    }
    if (followerTls != before.followerTls) {
        changes << QStringLiteral("follower link %1 (for the links made from now on)")
                       .arg(followerTls ? QStringLiteral("plain -> TLS")
                                        : QStringLiteral("TLS -> plain"));
    }
    // The durations are passed as plain counts of seconds, because change() words numbers and
    // strings but not chrono types.
    change(SettingId::SourceTakeoverSeconds, old.sourceTakeover.count(),
           config.sourceTakeover.count());
    return changes;
}
