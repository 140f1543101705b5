// Times the MIME parser on a generated corpus of realistic messages and runs
// the same corpus through Python's email package (policy.default) in the same
// run, so both figures come from one machine at one moment.
//
//   MIMEParserBenchmark [--messages N] [--runs R] [--python python3]
//
// The corpus: N messages (default 2000), a third of them with attachments
// (some of several MB), bodies in UTF-8, ISO 8859-1, windows-1252, KOI8-R,
// GB2312, Shift_JIS, ISO-2022-JP and EUC-KR, non-ASCII subjects and file
// names as encoded words and RFC 2231 parameters, forwarded messages, inline
// images and bounce reports. Each message is timed on its own (fastest of R
// runs) on both sides; the report gives messages and MB per second, peak
// memory, the overall speed-up and the slowest message relative to Python.
//
// What is timed, per message and in memory on both sides (the file read
// beforehand): ours, MIMEParser::parse alone, and parse with every
// attachment's bytes decoded; the peer, Python parsing the message and
// taking the text and HTML bodies and the decoded content of every other
// part, the same work as our parse + decode, which is the row to set it
// against (parse alone does less than the peer).
//
// A second measurement parses one message with a 20 MB attachment, nested at
// several depths, each in a fresh process (`--probe <file>`), and reports
// the peak resident memory the parse adds relative to the message size.

#include "ResidentMemory.h"

#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iconv.h>
#include <random>

using namespace orvane;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the monotonic clock, so a change of the system time during a run cannot distort an
// interval; the result is in fractional seconds.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Building messages -------------------------------------------------------

QByteArray encodeText(const QString &text, const char *charset)
{
    // The converter reads UTF-8, so the text is brought to that form first. If iconv does not know
    // the charset, these UTF-8 bytes are what the caller gets.
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = ::iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1))
        return utf8;
    // Four output bytes for each UTF-8 byte plus 16 spare leave room for escape sequences as well
    // as characters: a 3-byte input gets a 28-byte buffer. The memory is uninitialised, so the
    // unused tail has to be cut off before the array is returned.
    QByteArray out(utf8.size() * 4 + 16, Qt::Uninitialized);
    // iconv takes a non-const pointer to its input and advances it, but does not write to the
    // bytes, hence the cast.
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *o = out.data();
    // Counted down by both iconv calls. The second, with a null input, writes whatever returns the
    // output to its initial state; ISO-2022-JP needs it, as text ending in Japanese would
    // otherwise stay in the double-byte mode.
    size_t outLeft = size_t(out.size());
    ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv(cd, nullptr, nullptr, &o, &outLeft);
    ::iconv_close(cd);
    // What is left of outLeft is the unwritten tail: a 28-byte buffer with 22 bytes left is cut to
    // 6.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// Breaks the base64 text into lines of at most 76 characters, each ended by CRLF, the last one
// included. Empty input gives an empty result with no line at all.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray flat = bytes.toBase64();
    QByteArray out;
    // Two bytes per full line and two for a shorter last one: 100 characters make two lines and
    // reserve 100 + 2 + 2 = 104 bytes, exactly what is written.
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        out += QByteArrayView(flat).sliced(i, std::min<qsizetype>(76, flat.size() - i));
        out += "\r\n";
    }
    return out;
}

// Encodes byte by byte, so it works for any charset, multi-byte ones included. Line feeds become
// hard CRLF breaks, and one more CRLF closes the result whatever the input ended with.
QByteArray quotedPrintable(const QByteArray &bytes)
{
    QByteArray out;
    int column = 0;
    for (const char c : bytes) {
        // The unsigned value is needed for the range test and the hex digits; where char is
        // signed, byte 0xE9 would otherwise be negative.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // Padding to two digits matters for low bytes: 0x1B, the escape that ISO-2022-JP uses, has
        // to come out as =1B, and 0x09 as =09 rather than =9.
        QByteArray piece = (u >= 33 && u <= 126 && c != '=') || c == ' ' ? QByteArray(1, c)
                                                                          : "=" + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        // The limit is 75 so that the soft break's own equals sign still fits in 76 columns. The
        // whole piece is tested, so an escape is not split: at column 73 a three-character =E9
        // would reach 76 and moves to the next line.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out + "\r\n";
}

// Builds one encoded word from the whole text. In the Q form a space is written as an underscore,
// so a real underscore has to be escaped, as do the question mark and equals sign that belong to
// the syntax.
QByteArray encodedWord(const QString &text, const char *charset, bool base64)
{
    const QByteArray bytes = encodeText(text, charset);
    QByteArray payload;
    if (base64) {
        payload = bytes.toBase64();
    } else {
        for (const char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if (c == ' ')
                payload += '_';
            else if (u >= 33 && u <= 126 && c != '=' && c != '?' && c != '_')
                payload += c;
            else
                payload += "=" + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        }
    }
    return "=?" + QByteArray(charset) + "?" + (base64 ? "B" : "Q") + "?" + payload + "?=";
}

// The charset name goes both to iconv and into the message headers, so it must be one that suits
// both. The words are held as Unicode and should be representable in that charset.
struct Language {
    const char *charset;
    QStringList words;
};

// Generates messages from a single seeded random sequence: the same seed and the same order of
// calls give the same draws. The helpers build body parts that start with their own header lines,
// and message() and deepMessage() wrap them in containers.
class CorpusWriter {
public:
    explicit CorpusWriter(quint32 seed) : m_random(seed)
    {
        // The first entry has a special role: the bounce text, the forwarded body and the deep
        // messages use it as plain ASCII text, so it has to stay first and stay ASCII.
        m_languages = {
            {"utf-8", QStringLiteral("the meeting report budget quarter team review schedule update please find "
                                     "attached notes draft plan customer order invoice shipping delivery thanks")
                          .split(u' ')},
            {"iso-8859-1", QStringLiteral("Grüße Bericht Übersicht Straße Größe für Mädchen café crème élève très "
                                          "déjà Köln Zürich München Änderung").split(u' ')},
            {"windows-1252", QStringLiteral("“quoted” price 5 € – dash naïve résumé „gut“ ‘single’ … ellipsis")
                                 .split(u' ')},
            {"koi8-r", QStringLiteral("Привет мир отчёт встреча бюджет квартал команда обзор расписание спасибо")
                           .split(u' ')},
            {"gb2312", QStringLiteral("你好 世界 会议 报告 预算 季度 团队 审查 计划 谢谢").split(u' ')},
            {"shift_jis", QStringLiteral("こんにちは 世界 会議 報告 予算 四半期 チーム 確認 予定 ありがとう").split(u' ')},
            {"iso-2022-jp", QStringLiteral("日本語 会議 報告 予算 チーム 確認 予定 ありがとう").split(u' ')},
            {"euc-kr", QStringLiteral("안녕하세요 세계 회의 보고서 예산 분기 팀 검토 일정 감사합니다").split(u' ')},
        };
    }

    // Gives 0 to n - 1, so below(2) serves as a coin toss. n must be positive, since zero would be
    // a division by zero.
    int below(int n) { return int(m_random() % quint32(n)); }

    // Words are drawn independently and may repeat within a sentence.
    QString sentence(const Language &language, int words)
    {
        QStringList picked;
        for (int i = 0; i < words; ++i)
            picked << language.words[below(int(language.words.size()))];
        return picked.join(u' ');
    }

    // Gives count lines of 8 to 17 words, each ended by a bare line feed; the encoders or callers
    // turn these into CRLF where the transfer form needs it.
    QString paragraphs(const Language &language, int count)
    {
        QStringList lines;
        for (int i = 0; i < count; ++i)
            lines << sentence(language, 8 + below(10)) + QStringLiteral(".");
        return lines.join(u'\n') + u'\n';
    }

    QByteArray randomBytes(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // Takes four bytes from each draw and copies only what still fits at the end: a size of 6
        // copies 4 bytes and then 2.
        for (qsizetype i = 0; i < size; i += 4) {
            const quint32 value = m_random();
            std::memcpy(bytes.data() + i, &value, size_t(std::min<qsizetype>(4, size - i)));
        }
        return bytes;
    }

    // Returns the header block without the blank line that ends it. A caller that passes a content
    // type adds that line itself; with an empty one, the block must be followed by a part from
    // textPart(), whose own header lines and blank line complete it.
    QByteArray headers(int index, const Language &language, const QByteArray &contentType)
    {
        QByteArray h;
        // n is drawn once, in the initialiser, and lies between 3 and 8. The index stays a single
        // digit, which keeps the minutes in the date below well formed.
        for (int i = 0, n = 3 + below(6); i < n; ++i)
            h += "Received: from mx" + QByteArray::number(i) + ".example.net (mx" + QByteArray::number(i)
                 + ".example.net [192.0.2." + QByteArray::number(i + 1) + "])\r\n\tby relay.example.org with ESMTPS id "
                 + QByteArray::number(m_random(), 16) + "\r\n\tfor <user@example.org>; Tue, 3 Mar 2026 10:0"
                 + QByteArray::number(i) + ":00 +0100\r\n";
        h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=s1;\r\n\th="
             "from:to:subject:date:message-id; bh=" + randomBytes(32).toBase64() + ";\r\n\tb="
             + randomBytes(64).toBase64() + "\r\n";
        // Plain, unencoded names and subjects are possible only with the ASCII word list, and then
        // in about half the cases; other languages get encoded words.
        const bool ascii = QByteArray(language.charset) == "utf-8" && below(2) == 0;
        h += "From: " + (ascii ? QByteArray("Ann Example") : encodedWord(sentence(language, 2), language.charset, below(2)))
             + " <sender" + QByteArray::number(index) + "@example.net>\r\n";
        h += "To: User <user@example.org>\r\n";
        const QString subject = sentence(language, 4 + below(6));
        h += "Subject: " + (ascii ? subject.toUtf8() : encodedWord(subject, language.charset, below(2))) + "\r\n";
        h += "Date: Tue, 3 Mar 2026 10:00:00 +0100\r\nMessage-ID: <" + QByteArray::number(index) + "."
             + QByteArray::number(m_random(), 16) + "@example.net>\r\nMIME-Version: 1.0\r\n";
        h += "List-Unsubscribe: <https://example.net/unsubscribe?u=" + QByteArray::number(m_random(), 16) + ">\r\n";
        if (!contentType.isEmpty()) // else the body part's own header lines follow
            h += "Content-Type: " + contentType + "\r\n";
        return h;
    }

    QByteArray textPart(const Language &language, bool html)
    {
        // Between 3 and 32 lines, so body sizes vary widely even without attachments.
        QString text = paragraphs(language, 3 + below(30));
        if (html)
            text = QStringLiteral("<html><body><p>") + text.replace(u'\n', QStringLiteral("</p>\n<p>"))
                   + QStringLiteral("</p></body></html>\n");
        // Encoding comes after the HTML tags are added, so markup and text are in the same
        // charset.
        const QByteArray bytes = encodeText(text, language.charset);
        const QByteArray type = QByteArray("text/") + (html ? "html" : "plain") + "; charset=" + language.charset;
        // Picks 8bit, quoted-printable or base64. ISO-2022-JP does not take the 8bit branch and
        // falls through to base64, so it gets base64 for two of the three draws.
        const int transfer = below(3);
        if (transfer == 0 && QByteArray(language.charset) != "iso-2022-jp")
            return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   + QByteArray(bytes).replace("\n", "\r\n");
        if (transfer == 1)
            return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                   + quotedPrintable(bytes);
        return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes);
    }

    // The size is that of the decoded content. Base64 and the line ends add about 37 percent, so
    // 1000 KB of content takes up about 1370 KB in the message.
    QByteArray attachmentPart(const Language &language, qsizetype size)
    {
        static const char *const types[][2] = {{"application/pdf", "pdf"},
                                               {"image/png", "png"},
                                               {"image/jpeg", "jpg"},
                                               {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
                                               {"application/zip", "zip"}};
        // The bound must match the number of rows in the table above; the extension in the second
        // column is used in the file name.
        const auto &type = types[below(5)];
        const QString name = sentence(language, 2) + u'.' + QString::fromLatin1(type[1]);
        QByteArray disposition;
        // The first two forms carry the name in the message's language, always as UTF-8 whatever
        // the body charset; the third is plain ASCII. The base64 form contains no quote
        // characters, so it can stand inside quotes without escaping.
        switch (below(3)) {
        case 0: // RFC 2231
            disposition = "attachment; filename*=utf-8''" + name.toUtf8().toPercentEncoding();
            break;
        case 1: // encoded word in quotes, as many mailers send it
            disposition = "attachment; filename=\"" + encodedWord(name, "utf-8", true) + "\"";
            break;
        default:
            disposition = "attachment; filename=\"report-" + QByteArray::number(below(1000)) + "." + type[1] + "\"";
        }
        return "Content-Type: " + QByteArray(type[0]) + "\r\nContent-Disposition: " + disposition
               + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(randomBytes(size));
    }

    // Each part must bring its own headers and blank line. The opening sentence is a preamble,
    // which lies before the first delimiter and belongs to no part.
    static QByteArray multipart(const QByteArray &boundary, const QList<QByteArray> &parts)
    {
        QByteArray body = "This is a multi-part message in MIME format.\r\n";
        // A delimiter must start a line, so a part that does not end in CRLF gets one here;
        // otherwise the delimiter would be read as part of its text.
        for (const QByteArray &part : parts)
            body += "--" + boundary + "\r\n" + part + (part.endsWith("\r\n") ? "" : "\r\n");
        return body + "--" + boundary + "--\r\n";
    }

    // Two draws make a clash between nested containers very unlikely. The equals sign is not
    // allowed in an unquoted parameter value, so the callers put the boundary in quotes.
    QByteArray boundary() { return "----=_Part_" + QByteArray::number(m_random(), 16) + "_" + QByteArray::number(m_random()); }

    QByteArray message(int index)
    {
        // Every fifth message is forced to the first language; the others draw from the whole
        // list, which includes it again.
        const Language &language = m_languages[index % 5 == 0 ? 0 : below(int(m_languages.size()))];
        // Decided by the index and not by a draw, so the share stays at a third; main() repeats
        // the same test for its count.
        const bool withAttachments = index % 3 == 0;
        if (!withAttachments) {
            // One draw in ten gives a single part, one a bounce report, and the other eight plain
            // text with an HTML alternative.
            switch (below(10)) {
            case 0: // single part
                return headers(index, language, {}) + textPart(language, below(2));
            case 1: { // bounce report
                const QByteArray b = boundary();
                return headers(index, language, "multipart/report; report-type=delivery-status; boundary=\"" + b + "\"")
                       + "\r\n" + multipart(b, {textPart(m_languages[0], false),
                                               "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.net\r\n\r\nFinal-Recipient: rfc822; gone@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n",
                                               "Content-Type: text/rfc822-headers\r\n\r\nSubject: lost\r\nFrom: user@example.org\r\n"});
            }
            default: { // alternative
                const QByteArray b = boundary();
                return headers(index, language, "multipart/alternative; boundary=\"" + b + "\"") + "\r\n"
                       + multipart(b, {textPart(language, false), textPart(language, true)});
            }
            }
        }
        // A third of the corpus: attachments, every thirtieth of them large.
        QList<QByteArray> parts;
        // The text and its HTML form get a container of their own inside the mixed one, so the
        // attachments are not taken for further alternatives.
        const QByteArray inner = boundary();
        parts << "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n"
                     + multipart(inner, {textPart(language, false), textPart(language, true)});
        const int count = 1 + below(3);
        for (int i = 0; i < count; ++i) {
            // True for indexes 21, 111, 201 and so on: 21 / 3 = 7, and 111 / 3 = 37 leaves 7. A
            // corpus of 2000 has 22 such messages, and only their first attachment is large.
            const bool large = i == 0 && (index / 3) % 30 == 7;
            // Large means from 1 MiB to just under 7 MiB; the others lie between 2 and 201 KiB.
            const qsizetype size = large ? qsizetype(1 + below(6)) * 1024 * 1024 + below(1024 * 1024)
                                         : qsizetype(2 + below(200)) * 1024;
            parts << attachmentPart(language, size);
        }
        if (below(6) == 0) { // a forwarded message
            // The offset gives the forwarded message a sender and Message-ID number different from
            // those of the corpus messages, as long as there are no more than 100000 of them.
            const QByteArray forwarded = headers(index + 100000, language, "text/plain; charset=utf-8") + "\r\n"
                                         + paragraphs(m_languages[0], 5).toUtf8().replace("\n", "\r\n");
            parts << "Content-Type: message/rfc822\r\n\r\n" + forwarded;
        }
        if (below(5) == 0) { // an inline image referenced from the HTML
            parts << "Content-Type: image/png\r\nContent-ID: <logo" + QByteArray::number(index)
                         + "@example.net>\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                         + base64Lines(randomBytes(3000 + below(20000)));
        }
        const QByteArray outer = boundary();
        return headers(index, language, "multipart/mixed; boundary=\"" + outer + "\"") + "\r\n" + multipart(outer, parts);
    }

    // One message whose attachment of `size` bytes sits `depth` multipart
    // levels down.
    QByteArray deepMessage(qsizetype size, int depth)
    {
        QByteArray leaf = "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(randomBytes(size));
        // Wraps from the inside out, so level0 is the innermost container. The top container comes
        // on top of these: depth 0 still gives one multipart around the attachment, and depth 4
        // gives five.
        for (int level = 0; level < depth; ++level) {
            const QByteArray b = "level" + QByteArray::number(level);
            leaf = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n"
                   + multipart(b, {textPart(m_languages[0], false), leaf});
        }
        return headers(0, m_languages[0], "multipart/mixed; boundary=\"top\"") + "\r\n"
               + multipart("top", {textPart(m_languages[0], false), leaf});
    }

private:
    // Shared by everything that is generated, so one draw added or removed anywhere changes the
    // rest of the corpus and makes new timings hard to compare with earlier ones.
    std::mt19937 m_random;
    QList<Language> m_languages;
};

// ---- What the client does with a message --------------------------------------

void parseOnly(const QByteArray &raw)
{
    const auto parsed = MIMEParser::parse(raw);
    // Testing the result makes it observable, so the optimiser cannot drop the parse; a message
    // over the limit would end the run.
    if (parsed.attachments.size() > MIMEParser::maxParts)
        std::abort(); // keeps the result alive
}

// Parse, then decode every attachment's bytes as a later download would:
// the same work the Python peer does with get_content().
void parseAndDecode(const QByteArray &raw)
{
    const auto parsed = MIMEParser::parse(raw);
    // The part tree comes from a second pass over the same bytes, so the time measured here covers
    // both calls as well as the decoding.
    const auto root = MIMEParser::parsePart(raw);
    qint64 decoded = 0;
    // A std::function, because the lambda has to call itself by name. Containers are descended
    // into, and a leaf is decoded only when it counts as an attachment.
    std::function<void(const MIMEParser::MIMEPart &)> visit = [&](const MIMEParser::MIMEPart &part) {
        if (!part.subParts.isEmpty()) {
            for (const auto &child : part.subParts)
                visit(child);
        } else if (part.isAttachment()) {
            // The sizes are summed so that the check at the end depends on every decode.
            decoded += TransferEncoding::decode(part.body(), part.transferEncoding()).size();
        }
    };
    visit(root);
    if (decoded < 0 || parsed.attachments.size() > MIMEParser::maxParts)
        std::abort();
}

// The minimum is taken because other activity on the machine can only add time. With runs at zero
// or below nothing is called and the starting value 1e30 comes back.
template<typename Fn>
double fastest(int runs, Fn fn)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// Runs in the child process and prints four fields separated by spaces: resident KiB before, peak
// KiB, message bytes and seconds. main() splits them by position, so both ends must change
// together.
int probe(const QString &file)
{
    // Taken before the file is read, so the difference to the peak includes the message's own
    // bytes as well as what the parse needs.
    const qint64 before = orvane::test::residentKilobytes("VmRSS:");
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray raw = in.readAll();
    orvane::test::resetResidentPeak();
    parseOnly(raw);
    // Read before the timing runs, so that the peak reflects a single parse.
    const qint64 peak = orvane::test::residentKilobytes("VmHWM:");
    const double seconds = fastest(3, [&] { parseOnly(raw); });
    std::printf("%lld %lld %lld %.9f\n", static_cast<long long>(before), static_cast<long long>(peak),
                static_cast<long long>(raw.size()), seconds);
    return 0;
}

// Returns seconds by file name. If the peer fails, its error text is printed and whatever it did
// report is still returned, so the caller has to check what it got. peakKiB is left alone when no
// such line arrives and should be initialised beforehand.
QMap<QString, double> runPython(const QString &python, const QString &folder, int runs, qint64 *peakKiB)
{
    QProcess process;
    process.start(python, {QStringLiteral(ORVANE_BENCH_DIR "/mime_python_peer.py"), folder, QString::number(runs)});
    // No time limit, since a large corpus can take Python far longer than the default of 30
    // seconds.
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "python peer failed: %s\n", process.readAllStandardError().constData());
    QMap<QString, double> times;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the last line feed. A line is split at spaces, so the file
        // names must not contain any.
        if (fields.size() != 2)
            continue;
        if (fields[0] == "peak-rss-kib")
            *peakKiB = fields[1].toLongLong();
        else
            times.insert(QString::fromUtf8(fields[0]), fields[1].toDouble());
    }
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("messages"), QStringLiteral("Messages in the corpus."), QStringLiteral("N"),
                       QStringLiteral("2000")});
    options.addOption({QStringLiteral("runs"), QStringLiteral("Runs per message."), QStringLiteral("R"),
                       QStringLiteral("3")});
    options.addOption({QStringLiteral("python"), QStringLiteral("Python interpreter."), QStringLiteral("path"),
                       QStringLiteral("python3")});
    options.addOption({QStringLiteral("corpus"), QStringLiteral("Keep the corpus in this folder (reused when present)."),
                       QStringLiteral("folder")});
    options.addOption({QStringLiteral("no-python"), QStringLiteral("Time this parser only.")});
    options.addOption({QStringLiteral("probe"), QStringLiteral("Internal: parse one file, print memory."),
                       QStringLiteral("file")});
    options.process(app);
    // Handled before anything else is set up, so the child's memory is not raised by a corpus or a
    // generator.
    if (options.isSet(QStringLiteral("probe")))
        return probe(options.value(QStringLiteral("probe")));

    const int count = options.value(QStringLiteral("messages")).toInt();
    const int runs = options.value(QStringLiteral("runs")).toInt();
    const QString python = options.value(QStringLiteral("python"));
    // Deleted with its contents when main() returns; a folder given with --corpus lies outside it
    // and remains.
    QTemporaryDir work;
    const QString corpus = options.isSet(QStringLiteral("corpus")) ? options.value(QStringLiteral("corpus"))
                                                                   : work.filePath(QStringLiteral("corpus"));
    const QString big = work.filePath(QStringLiteral("big"));
    QDir().mkpath(corpus);
    QDir().mkpath(big);

    // ---- Corpus -------------------------------------------------------------
    CorpusWriter writer(20260303);
    QList<QString> names;
    qint64 corpusBytes = 0;
    int withAttachments = 0;
    int largeMessages = 0;
    // Each message depends on the draws made before it, so in an empty folder a smaller N yields
    // the first messages of a larger corpus.
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("m%1.eml").arg(i, 5, 10, QLatin1Char('0'));
        QFile out(corpus + u'/' + name);
        QByteArray message;
        // A file that is already there is used as it is, and the writer is not called for it, so
        // its random sequence advances only for messages that are really generated.
        if (out.open(QIODevice::ReadOnly)) {
            message = out.readAll();
        } else {
            message = writer.message(i);
            out.open(QIODevice::WriteOnly);
            out.write(message);
        }
        names << name;
        corpusBytes += message.size();
        withAttachments += i % 3 == 0;
        largeMessages += message.size() >= 1024 * 1024;
    }
    std::printf("corpus: %d messages, %.1f MB, %d with attachments, %d of 1 MB or more\n", count,
                double(corpusBytes) / 1e6, withAttachments, largeMessages);

    // ---- This parser over the corpus ----------------------------------------
    QMap<QString, double> parseTimes;
    QMap<QString, double> decodeTimes;
    QMap<QString, qint64> sizes;
    // Taken after the corpus has been written, as the baseline for the peak. That peak spans both
    // timed calls and the message held in memory at the time, so it follows the most demanding
    // message and not the sum.
    const qint64 rssBefore = orvane::test::residentKilobytes("VmRSS:");
    orvane::test::resetResidentPeak();
    for (const QString &name : names) {
        QFile in(corpus + u'/' + name);
        in.open(QIODevice::ReadOnly);
        const QByteArray raw = in.readAll();
        sizes.insert(name, raw.size());
        parseTimes.insert(name, fastest(runs, [&] { parseOnly(raw); }));
        decodeTimes.insert(name, fastest(runs, [&] { parseAndDecode(raw); }));
    }
    const qint64 ourPeak = orvane::test::residentKilobytes("VmHWM:") - rssBefore;
    if (options.isSet(QStringLiteral("no-python"))) {
        double total = 0;
        for (const double t : parseTimes)
            total += t;
        std::printf("MIMEParser::parse: %.3f s\n", total);
        return 0;
    }

    // ---- Python over the same corpus -----------------------------------------
    qint64 pythonPeak = 0;
    const QMap<QString, double> pythonTimes = runPython(python, corpus, runs, &pythonPeak);
    // A time is needed for every message: value() would give 0 for a missing name, and the ratios
    // below divide by it.
    if (pythonTimes.size() != names.size()) {
        std::fprintf(stderr, "python peer timed %lld of %lld messages\n", static_cast<long long>(pythonTimes.size()),
                     static_cast<long long>(names.size()));
        return 1;
    }

    double parseTotal = 0, decodeTotal = 0, pythonTotal = 0;
    double worstParse = 0, worstDecode = 0;
    QString worstName;
    int slowerParse = 0, slowerDecode = 0;
    for (const QString &name : names) {
        const double p = pythonTimes.value(name);
        parseTotal += parseTimes.value(name);
        decodeTotal += decodeTimes.value(name);
        pythonTotal += p;
        // Our time divided by Python's, so below 1 means faster: 2 ms against 8 ms gives 0.25. A
        // tie counts as not faster.
        const double parseRatio = parseTimes.value(name) / p;
        const double decodeRatio = decodeTimes.value(name) / p;
        slowerParse += parseRatio >= 1.0;
        slowerDecode += decodeRatio >= 1.0;
        // The name printed at the end belongs to the worst parse + decode ratio; the worst ratio
        // for parsing alone may come from another message.
        if (decodeRatio > worstDecode) {
            worstDecode = decodeRatio;
            worstName = name;
        }
        worstParse = std::max(worstParse, parseRatio);
    }
    const double mb = double(corpusBytes) / 1e6;
    std::printf("\ntimed per message, in memory: ours parse alone, and parse + decode of every attachment; Python "
                "parse + bodies + every part decoded (like our parse + decode)\n");
    std::printf("\n%-34s %12s %10s %10s %14s\n", "corpus, fastest of each message", "seconds", "msg/s", "MB/s", "peak memory");
    std::printf("%-34s %12.3f %10.0f %10.1f %11.1f MB\n", "MIMEParser::parse", parseTotal, count / parseTotal,
                mb / parseTotal, double(ourPeak) / 1024.0);
    std::printf("%-34s %12.3f %10.0f %10.1f %14s\n", "parse + decode every attachment", decodeTotal,
                count / decodeTotal, mb / decodeTotal, "");
    std::printf("%-34s %12.3f %10.0f %10.1f %11.1f MB (whole process)\n", "Python email, policy.default", pythonTotal,
                count / pythonTotal, mb / pythonTotal, double(pythonPeak) / 1024.0);
    // These are ratios of the totals, so the large messages weigh most; the per-message counts and
    // the worst case that follow show what the totals hide.
    std::printf("\nspeed-up over Python: parse + decode %.1fx (like for like); parse alone %.1fx (ours doing less)\n",
                pythonTotal / decodeTotal, pythonTotal / parseTotal);
    std::printf("messages not faster than Python: parse %d, parse + decode %d of %d\n", slowerParse, slowerDecode, count);
    std::printf("slowest message relative to Python: parse %.3f, parse + decode %.3f (%s, %.1f KB)\n", worstParse,
                worstDecode, qPrintable(worstName), double(sizes.value(worstName)) / 1024.0);

    // ---- One 20 MB attachment at several depths --------------------------------
    std::printf("\none large attachment at several depths, each in a fresh process: ours parse alone, Python "
                "parse + every part decoded\n");
    std::printf("%-8s %10s %12s %12s %14s %12s\n", "depth", "MB", "parse ms", "Python ms", "added peak MB",
                "peak/size");
    // deepMessage() adds its own top container, so the last depth gives exactly maxDepth nested
    // multiparts.
    for (const int depth : {0, 1, 4, 8, MIMEParser::maxDepth - 1}) {
        const QString file = big + QStringLiteral("/depth-%1.eml").arg(depth, 2, 10, QLatin1Char('0'));
        {
            // The inner scope closes the file, and so flushes it, before the child process opens
            // it. 15 MiB of content becomes about 21.5 MB once encoded in base64 lines.
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(writer.deepMessage(15 * 1024 * 1024, depth));
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), file});
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // A probe that could not open its file prints nothing, which leaves a single empty field
        // and ends the run here.
        if (fields.size() != 4) {
            std::fprintf(stderr, "probe failed for depth %d\n", depth);
            return 1;
        }
        // The probe reports KiB; both values become bytes here so that they can be set against the
        // message size.
        const double before = fields[0].toDouble() * 1024, peak = fields[1].toDouble() * 1024;
        const double size = fields[2].toDouble(), seconds = fields[3].toDouble();
        // The peer takes a folder, so the message is copied into one of its own. It is emptied for
        // each depth because QFile::copy does not overwrite an existing file.
        QDir single(work.filePath(QStringLiteral("single")));
        single.removeRecursively();
        QDir().mkpath(single.path());
        QFile::copy(file, single.filePath(QStringLiteral("one.eml")));
        qint64 ignored = 0;
        const double pythonSeconds = runPython(python, single.path(), 1, &ignored).value(QStringLiteral("one.eml"));
        // The last column divides the added memory by the message size: 43 MB for a message of
        // 21.5 MB prints 2.00, of which the message itself accounts for about 1.
        std::printf("%-8d %10.1f %12.1f %12.1f %14.1f %12.2f\n", depth, size / 1e6, seconds * 1e3, pythonSeconds * 1e3,
                    (peak - before) / 1e6, (peak - before) / size);
    }
    return 0;
}
