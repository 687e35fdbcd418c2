#pragma once

#include <QByteArray>

// One request of HTTP/1.0 or 1.1 as the status endpoint takes it: the method, the path and
// whether the connection may stay open after the answer.
struct HttpRequest
{
    QByteArray method;      // as sent, case-sensitive ("GET", "HEAD"...)
    QByteArray path;        // the target's path, percent-decoded, without its query
    bool keepAlive = false; // HTTP/1.1 without "Connection: close"
};

// Reads one request's head, and a small body that it drops, from the bytes received so far,
// within bounds: whatever a client sends, at most kMaxHeadBytes + kMaxBodyBytes of it are
// looked at before the request is complete or refused. Each byte is looked at once, however
// the request is cut into reads. Nothing of the body is kept: the endpoint has no use for one.
class HttpRequestReader
{
public:
    static constexpr qsizetype kMaxRequestLineBytes = 4096; // longer: 414
    static constexpr qsizetype kMaxHeaderLineBytes = 8192;  // one header longer: 431
    static constexpr qsizetype kMaxHeadBytes = 16384;       // request line and headers: 431
    static constexpr int kMaxHeaders = 64;                  // more headers: 431
    static constexpr qsizetype kMaxBodyBytes = 1024;        // a larger body: 413

    enum class Outcome {
        NeedMore, // the request is not complete yet
        Complete, // request() holds it; consumed() bytes of the input were its own
        Refused,  // refusal() is the status to answer with; the connection then closes
    };

    // Goes on reading input, which holds the bytes received since the request began (those
    // read before included, unchanged). Once Complete or Refused, reset() before the next.
    Outcome read(const QByteArray &input);
    // Forgets the request, for the next one; its bytes are to be removed from the input.
    void reset() { *this = HttpRequestReader(); }

    // The request read, once Complete.
    const HttpRequest &request() const { return m_request; }
    // The bytes of the input that the request took, once Complete.
    qsizetype consumed() const { return m_consumed; }
    // The status code that refuses the request, once Refused.
    int refusal() const { return m_refusal; }

private:
    enum class Section { RequestLine, Headers, Body };

    Outcome refuse(int status);
    // Takes one line, without its end of line; false when it refuses the request.
    bool takeRequestLine(const QByteArray &line);
    bool takeHeader(const QByteArray &line);
    // The head has ended: what its headers ask for is checked. NeedMore: its body follows.
    Outcome endHead();

    Section m_section = Section::RequestLine;
    qsizetype m_lineStart = 0;        // where the line being read begins in the input
    qsizetype m_scanned = 0;          // bytes of the input looked at for an end of line
    qsizetype m_bodyBytes = 0;        // the body's length, from Content-Length
    int m_headers = 0;                // headers read
    int m_minorVersion = 0;           // HTTP/1.x
    bool m_closeAsked = false;        // "Connection: close" was sent
    bool m_hasLength = false;         // a Content-Length was sent
    bool m_hasTransferCoding = false; // a Transfer-Encoding was sent
    HttpRequest m_request;            // what has been read of the request
    qsizetype m_consumed = 0;         // bytes taken by the complete request
    int m_refusal = 0;                // the status that refuses the request
};
