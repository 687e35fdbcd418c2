#include "status/HttpRequestReader.h"

#include <QByteArrayList>

#include <algorithm>
#include <cctype>

namespace {

// A character of a token (a method, a header's name), as HTTP defines them.
bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    // all_of() is true for an empty range, hence the separate test for empty text.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool hasControlCharacter(QByteArrayView text)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The path of a request's target: "/path?query" or "http://host/path?query"; empty for a
// target of another form.
QByteArray pathOf(QByteArrayView target)
{
    if (!target.startsWith('/')) {
        const qsizetype scheme = target.indexOf("://");
        if (scheme <= 0) {
            return {};
        }
        const qsizetype slash = target.indexOf('/', scheme + 3);
        target = slash < 0 ? QByteArrayView("/") : target.sliced(slash);
    }
    const qsizetype query = target.indexOf('?');
    // The query is cut off before decoding, so that an encoded "%3F" stays part of the path.
    return QByteArray::fromPercentEncoding(
        (query < 0 ? target : target.first(query)).toByteArray());
}

} // namespace

HttpRequestReader::Outcome HttpRequestReader::refuse(int status)
{
    m_refusal = status;
    return Outcome::Refused;
}

HttpRequestReader::Outcome HttpRequestReader::read(const QByteArray &input)
{
    if (m_refusal) {
        return Outcome::Refused;
    }
    while (m_section != Section::Body) {
        const qsizetype end = input.indexOf('\n', m_scanned);
        const bool inRequestLine = m_section == Section::RequestLine;
        const qsizetype lineBound = inRequestLine ? kMaxRequestLineBytes : kMaxHeaderLineBytes;
        const int lineRefusal = inRequestLine ? 414 : 431;
        if (end < 0) {
            // A line that has not ended is refused as soon as it is too long, not when (if
            // ever) it ends; a '\r' that has come without its '\n' yet may be the line's end.
            m_scanned = input.size();
            const qsizetype lineSoFar = input.size() - m_lineStart - (input.endsWith('\r') ? 1 : 0);
            if (lineSoFar > lineBound) {
                return refuse(lineRefusal);
            }
            return input.size() > kMaxHeadBytes ? refuse(431) : Outcome::NeedMore;
        }
        QByteArrayView line = QByteArrayView(input).sliced(m_lineStart, end - m_lineStart);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.size() > lineBound) {
            return refuse(lineRefusal);
        }
        if (end + 1 > kMaxHeadBytes) {
            return refuse(431);
        }
        m_lineStart = m_scanned = end + 1;
        if (inRequestLine) {
            // Empty lines before a request are allowed (some clients end a body with one).
            if (!line.isEmpty() && !takeRequestLine(line.toByteArray())) {
                return Outcome::Refused;
            }
        } else if (line.isEmpty()) {
            const Outcome outcome = endHead();
            if (outcome != Outcome::NeedMore) {
                return outcome;
            }
        } else if (!takeHeader(line.toByteArray())) {
            return Outcome::Refused;
        }
    }
    if (input.size() - m_lineStart < m_bodyBytes) {
        return Outcome::NeedMore;
    }
    m_consumed = m_lineStart + m_bodyBytes;
    return Outcome::Complete;
}

bool HttpRequestReader::takeRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() ||
        hasControlCharacter(parts[1])) {
        refuse(400);
        return false;
    }
    const QByteArray &version = parts[2];
    if (version == "HTTP/1.1" || version == "HTTP/1.0") {
        m_minorVersion = version.back() - '0';
    } else {
        // "HTTP/2.0" has the form of a version and gets 505; "HTTP/x" gets 400.
        const bool otherVersion = version.size() == 8 && version.startsWith("HTTP/") &&
                                  std::isdigit(static_cast<unsigned char>(version[5])) &&
                                  version[6] == '.' &&
                                  std::isdigit(static_cast<unsigned char>(version[7]));
        refuse(otherVersion ? 505 : 400);
        return false;
    }
    m_request.method = parts[0];
    m_request.path = pathOf(parts[1]);
    // "*" has no path but is a valid target, so it passes with an empty one.
    if (m_request.path.isEmpty() && parts[1] != "*") {
        refuse(400);
        return false;
    }
    m_section = Section::Headers;
    return true;
}

bool HttpRequestReader::takeHeader(const QByteArray &line)
{
    if (++m_headers > kMaxHeaders) {
        refuse(431);
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // A line folded onto the one before, or with space before its colon, is refused: other
    // readers of the same bytes may take them differently.
    if (colon < 0 || !isToken(QByteArrayView(line).first(colon))) {
        refuse(400);
        return false;
    }
    const QByteArray name = line.first(colon).toLower();
    const QByteArray value = line.sliced(colon + 1).trimmed();
    if (name == "content-length") {
        // At most 18 digits always fit 64 bits. An empty value passes this test, but toLongLong()
        // then clears ok.
        bool ok = value.size() <= 18 && std::all_of(value.begin(), value.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
        const qsizetype length = ok ? value.toLongLong(&ok) : 0;
        // A repeated Content-Length is accepted if it says the same; two different lengths would
        // leave the request's end in doubt.
        if (!ok || (m_hasLength && length != m_bodyBytes)) {
            refuse(400);
            return false;
        }
        if (length > kMaxBodyBytes) {
            refuse(413);
            return false;
        }
        m_hasLength = true;
        m_bodyBytes = length;
    } else if (name == "transfer-encoding") {
        m_hasTransferCoding = true;
    } else if (name == "connection") {
        for (const QByteArray &option : value.split(',')) {
            if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0) {
                m_closeAsked = true;
            }
        }
    }
    return true;
}

HttpRequestReader::Outcome HttpRequestReader::endHead()
{
    // A body of a length not given beforehand cannot be bounded as it comes.
    if (m_hasTransferCoding) {
        return refuse(411);
    }
    // HTTP/1.0 closes after the answer, even if the client asked for keep-alive.
    m_request.keepAlive = m_minorVersion == 1 && !m_closeAsked;
    m_section = Section::Body;
    return Outcome::NeedMore;
}
