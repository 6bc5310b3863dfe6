/*
 * Serves a feedback form as one self-contained HTML page, in Chinese or English, and stores what
 * is posted to it. A GET renders the empty form; a POST becomes a job that needs a Store and is
 * either handed to `write` or, when that is unset, run at once on `here`. The job parses the
 * multipart body, checks images and message, and only then asks for admission, space and storage.
 * A refusal renders the form again with a notice, while success shows a thank-you page. The
 * language is worked out afresh from the request's query at each step, so the query has to survive
 * from form to post to link.
 */
#include "FeedbackPage.h"

#include "Store.h"

#include <QDateTime>
#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

// Message and contact are cut by these limits after decoding, so they count UTF-16 units, not
// bytes. kMaxItem caps each value taken from the query.
constexpr qsizetype kMaxMessage = 20000, kMaxContact = 500, kMaxItem = 200;

struct Part {
    QByteArray name, fileName, data;
};

// The parts of a multipart/form-data body; nullopt when it is not one.
std::optional<QList<Part>> multipartParts(const Request &r)
{
    const QByteArray type = r.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (r.mediaType() != "multipart/form-data" || at < 0)
        return std::nullopt;
    // Skips the 9 characters of "boundary=". For `boundary="ab"; x=1` the rest is cut at the
    // semicolon, trimmed and unquoted to `ab`, which makes the delimiter `--ab`.
    QByteArray boundary = type.mid(at + 9);
    if (const qsizetype semi = boundary.indexOf(';'); semi >= 0)
        boundary.truncate(semi);
    boundary = boundary.trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    // An empty boundary would leave "--" as the delimiter, which matches any two dashes in the
    // content.
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = r.body;
    QList<Part> parts;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // The closing delimiter is the one successful way out, so a body cut short yields nullopt
        // instead of the parts read so far.
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            return std::nullopt;
        // The CRLF before a delimiter belongs to the delimiter, not to the data. Searching from
        // right behind the blank line also finds it when the part is empty.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0)
            return std::nullopt;
        Part part;
        for (const QByteArray &line : body.mid(pos, headersEnd - pos).split('\n')) {
            if (!line.trimmed().toLower().startsWith("content-disposition:"))
                continue;
            for (const QByteArray &field : line.split(';')) {
                const QByteArray f = field.trimmed();
                auto quoted = [&](const char *key) -> std::optional<QByteArray> {
                    // The key must open the field, so `filename=` is not taken for `name=`.
                    if (!f.startsWith(key))
                        return std::nullopt;
                    QByteArray v = f.mid(qstrlen(key));
                    if (v.startsWith('"') && v.endsWith('"') && v.size() >= 2)
                        v = v.mid(1, v.size() - 2);
                    return v;
                };
                if (auto v = quoted("name="))
                    part.name = *v;
                else if (auto v = quoted("filename="))
                    part.fileName = *v;
            }
        }
        // The 4 is the blank line's CRLF CRLF: with headersEnd 60 and next 70 the data is the 6
        // bytes from 64 on.
        part.data = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        // Steps over the CRLF only, because the loop expects pos to stand on the delimiter itself.
        pos = next + 2;
    }
    // Reached only when the body does not contain the delimiter at all.
    return std::nullopt;
}

// The image type by its first bytes, never by the name or the type the browser claims.
QString imageType(const QByteArray &d)
{
    if (d.startsWith("\x89PNG\r\n\x1a\n"))
        return u"image/png"_s;
    if (d.startsWith("\xff\xd8\xff"))
        return u"image/jpeg"_s;
    // Bytes 4 to 7 hold the RIFF size, which differs per file, so they are not compared.
    if (d.size() >= 12 && d.startsWith("RIFF") && d.mid(8, 4) == "WEBP")
        return u"image/webp"_s;
    // The box size comes first, then "ftyp", then the major brand; the compatible brands listed
    // after it are not looked at.
    if (d.size() >= 12 && d.mid(4, 4) == "ftyp") {
        const QByteArray brand = d.mid(8, 4);
        for (const char *b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
            if (brand == b)
                return u"image/heic"_s;
    }
    return {};
}

QString queryValue(const Request &r, const char *name)
{
    return r.query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).left(kMaxItem);
}

// Only the exact value "zh" counts; "zh-CN" or no value gives English.
bool isZh(const Request &r) { return queryValue(r, "lang") == u"zh"; }

// kZh and kEn fill these by position, so a new text must go in the same place in all three. The
// texts spell out the image limits, which have to change together with kMaxImages and
// kMaxImageBytes.
struct Words {
    const char *title, *intro, *message, *contact, *contactHint, *images, *send, *thanks, *again;
    const char *tooLarge, *badImage, *empty, *tooMany, *failed;
};

const Words kZh = {"反馈与建议", "告诉我们哪里好用、哪里不好用，或者你想要什么。", "内容", "联系方式（选填）",
                   "邮箱或电话，方便我们回复你", "截图（选填，最多 3 张）", "发送", "谢谢你的反馈！我们会认真看每一条。",
                   "再写一条", "图片太大：合计不能超过 10 MB。", "只能上传 PNG、JPEG、WebP 或 HEIC 图片。", "请先写下内容。",
                   "最多 3 张图片。", "暂时没能保存，请稍后再试。"};
const Words kEn = {"Feedback", "Tell us what works, what doesn't, or what you'd like.", "Message",
                   "Contact (optional)", "E-mail or phone, so we can reply", "Screenshots (optional, up to 3)", "Send",
                   "Thank you for your feedback! We read every message.", "Write another",
                   "Images too large: 10 MB in all at most.", "Only PNG, JPEG, WebP or HEIC images can be sent.",
                   "Please write a message first.", "3 images at most.", "Couldn't save it now. Please try again later."};

// toHtmlEscaped leaves the single quote alone. It is replaced afterwards so that the ampersand of
// its entity is not escaped again.
QString esc(const QString &s) { return s.toHtmlEscaped().replace(u'\'', u"&#39;"_s); }
QString esc(const char *s) { return esc(QString::fromUtf8(s)); }

// `body` goes in as markup, so callers must escape every text they put in it.
QByteArray document(const Request &r, const QString &body)
{
    const Words &w = isZh(r) ? kZh : kEn;
    // Everything inline: the page loads nothing from anywhere else.
    const QString html =
        u"<!DOCTYPE html><html lang=\""_s + (isZh(r) ? u"zh"_s : u"en"_s) + u"\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'\">"
        "<title>"_s + esc(w.title) + u"</title><style>"
        "body{font-family:sans-serif;margin:0;padding:24px;background:#15171a;color:#ece8df}"
        "h1{font-size:20px;margin:0 0 8px}p{color:#b9b4aa;margin:0 0 18px;line-height:1.5}"
        "label{display:block;font-size:13px;margin:14px 0 6px;color:#d8d3c8}"
        "textarea,input[type=text]{width:100%;box-sizing:border-box;background:#202328;color:#ece8df;"
        "border:1px solid #3a3e45;border-radius:8px;padding:10px;font:inherit}textarea{min-height:160px}"
        "button,a.button{margin-top:20px;background:#e0a43a;color:#15171a;border:0;border-radius:8px;"
        "padding:10px 22px;font-size:15px;text-decoration:none;display:inline-block}"
        ".notice{color:#e06c5a}"
        "</style></head><body>"_s + body + u"</body></html>"_s;
    return html.toUtf8();
}

Reply htmlReply(QByteArray body, int status = 200)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = std::move(body);
    return reply;
}

} // namespace

void FeedbackPage::handle(const Request &r, const Done &done)
{
    if (r.method == "GET")
        return done(page(r));
    if (r.method == "POST") {
        // The job holds its own copies of the request and of `admit`, so it can run on another
        // thread after this call has returned.
        Work work = [r, admit = admit](Store &store) { return submit(store, r, admit); };
        if (!write)
            return done(here ? work(*here) : failed(r));
        return write(r, std::move(work), [r] { return failed(r); }, done);
    }
    Reply refusal = Reply::error(405, u"GET or POST only"_s);
    refusal.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST")));
    done(refusal);
}

Reply FeedbackPage::failed(const Request &r)
{
    Reply reply = page(r, QString::fromUtf8((isZh(r) ? kZh : kEn).failed));
    reply.status = 500;
    return reply;
}

// `notice` is plain text and is escaped here. The reply has status 200 unless the caller changes
// it, and fields typed earlier are not filled in again.
Reply FeedbackPage::page(const Request &r, const QString &notice)
{
    const Words &w = isZh(r) ? kZh : kEn;
    // No action: the form posts to this very address, its query included.
    QString body = u"<h1>"_s + esc(w.title) + u"</h1><p>"_s + esc(w.intro) + u"</p>"_s;
    if (!notice.isEmpty())
        body += u"<p class=\"notice\" id=\"notice\">"_s + esc(notice) + u"</p>"_s;
    body += u"<form id=\"feedback\" method=\"post\" enctype=\"multipart/form-data\">"
            "<label for=\"message\">"_s + esc(w.message) + u"</label><textarea id=\"message\" name=\"message\" required maxlength=\""_s +
            QString::number(kMaxMessage) + u"\"></textarea><label for=\"contact\">"_s + esc(w.contact) +
            u"</label><input type=\"text\" id=\"contact\" name=\"contact\" maxlength=\""_s + QString::number(kMaxContact) +
            u"\" placeholder=\""_s + esc(w.contactHint) + u"\"><label for=\"images\">"_s + esc(w.images) +
            u"</label><input type=\"file\" id=\"images\" name=\"images\" multiple "
            "accept=\"image/png,image/jpeg,image/webp,image/heic,.png,.jpg,.jpeg,.webp,.heic\">"
            "<div><button type=\"submit\" id=\"send\">"_s + esc(w.send) + u"</button></div></form>"_s;
    return htmlReply(document(r, body));
}

Reply FeedbackPage::submit(Store &store, const Request &r, const std::function<bool(Store &, const Request &)> &admit)
{
    const Words &w = isZh(r) ? kZh : kEn;
    const auto parts = multipartParts(r);
    if (!parts)
        return page(r, QString::fromUtf8(w.empty));
    QString message, contact;
    QList<QPair<QString, QByteArray>> images;
    qsizetype imageBytes = 0;
    for (const Part &p : *parts) {
        // If a text field is repeated, the last one wins, while images add up.
        if (p.name == "message")
            message = QString::fromUtf8(p.data).trimmed().left(kMaxMessage);
        else if (p.name == "contact")
            contact = QString::fromUtf8(p.data).trimmed().left(kMaxContact);
        else if (p.name == "images" && !p.data.isEmpty()) {
            // Browsers send an empty part when no file is chosen; the size condition above keeps
            // it from being refused as a bad image.
            const QString type = imageType(p.data);
            if (type.isEmpty())
                return page(r, QString::fromUtf8(w.badImage));
            imageBytes += p.data.size();
            if (imageBytes > kMaxImageBytes)
                return page(r, QString::fromUtf8(w.tooLarge));
            images.append({type, p.data});
            if (images.size() > kMaxImages)
                return page(r, QString::fromUtf8(w.tooMany));
        }
    }
    // The message was trimmed, so blanks alone count as empty, and images without a message are
    // not accepted.
    if (message.isEmpty())
        return page(r, QString::fromUtf8(w.empty));

    // Anonymous writes are rated per client and capped in space, so they cannot fill the disk.
    if (admit && !admit(store, r)) {
        // Admission is asked after the form's own checks, so a form sent back for a bad image or a
        // missing message does not use up one of the client's tries.
        Reply refused = page(r, QString::fromUtf8(w.failed));
        refused.status = 429;
        return refused;
    }
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so a message of 20000 units is reckoned as
    // 60000 bytes, an upper bound.
    if (store.feedbackBytes() + imageBytes + message.size() * 3 + contact.size() * 3 > kMaxStoredBytes) {
        qWarning().noquote() << "feedback refused: its space is full";
        Reply refused = page(r, QString::fromUtf8(w.failed));
        refused.status = 507;
        return refused;
    }
    QStringList items;
    // The store gets bare values, so their order is their meaning; a missing one stays in the list
    // as an empty string.
    for (const char *item : {"app", "version", "platform", "os", "device", "lang"})
        items.append(queryValue(r, item));
    if (!store.addFeedback(QDateTime::currentMSecsSinceEpoch(), items, message, contact, images)) {
        qWarning().noquote() << "feedback not stored";
        return failed(r);
    }
    // The link carries the same query, which keeps the language and the app details for the next
    // message.
    const QString body = u"<h1>"_s + esc(w.title) + u"</h1><p id=\"thanks\">"_s + esc(w.thanks) +
                         u"</p><a class=\"button\" id=\"again\" href=\"?"_s +
                         esc(r.query.toString(QUrl::FullyEncoded)) + u"\">"_s + esc(w.again) + u"</a>"_s;
    return htmlReply(document(r, body));
}
