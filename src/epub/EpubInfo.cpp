/*
 * Reads an EPUB's metadata, cover and table of contents into a BookInfo, recording each failure as
 * a line of text rather than stopping. ReadBookInfo opens the archive and PackagePath finds the
 * package document through META-INF/container.xml. PackageReader then walks that document once
 * with the depth-bounded Xml reader, gathering Dublin Core fields, manifest items, cover hints and
 * the spine's toc id. Only when that pass ends without a problem does it rank creators, pick a
 * cover and read the navigation document or NCX, since each of these needs the whole manifest.
 * BookYear separately takes the leading year from a date string.
 */
#include "epub/EpubInfo.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QXmlStreamReader>
#include <optional>

#include "epub/EpubArchive.h"

namespace {

// Is() compares element namespaces against these; passing a null namespace there matches an
// element of that local name in any namespace.
const QString kDc = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kOpf = QStringLiteral("http://www.idpf.org/2007/opf");
const QString kOps = QStringLiteral("http://www.idpf.org/2007/ops");

QString Collapse(const QString& text) {
    return text.simplified();
}

// The list is split on plain spaces only, and the match ignores case, so "Cover-Image nav"
// contains "cover-image"; an empty list never matches.
bool HasToken(const QString& list, const QString& token) {
    return list.split(' ', Qt::SkipEmptyParts).contains(token, Qt::CaseInsensitive);
}

// A stream reader that refuses documents nested deeper than the limit. Qt's reader keeps
// its own limit on entity expansion, which stays as it is.
class Xml {
public:
    explicit Xml(const QByteArray& bytes) : reader_(bytes) {}

    // The next start or end element, or false at the end, on an error or past the depth.
    bool Next() {
        // depth_ counts the elements open once the current token is taken: at <package> it is 1,
        // at its <metadata> child 2.
        while (!reader_.atEnd()) {
            const auto token = reader_.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (++depth_ > epublimits::kDepth) {
                    tooDeep_ = true;
                    return false;
                }
                return true;
            }
            if (token == QXmlStreamReader::EndElement) {
                // After an end element, Depth() is the level of the enclosing element, which
                // ReadNav uses to notice that its nav has closed.
                --depth_;
                return true;
            }
        }
        return false;
    }
    bool Start() const { return reader_.isStartElement(); }
    bool End() const { return reader_.isEndElement(); }
    bool Is(const QString& ns, const QString& name) const {
        return reader_.name() == name && (ns.isNull() || reader_.namespaceUri() == ns);
    }
    bool IsLocal(const QString& name) const { return reader_.name() == name; }
    QString Attr(const QString& name) const { return reader_.attributes().value(name).toString(); }
    // Matches by namespace URI and local name, so opf:role is found whatever prefix the book binds
    // to the OPF namespace.
    QString Attr(const QString& ns, const QString& name) const {
        return reader_.attributes().value(ns, name).toString();
    }
    int Depth() const { return depth_; }

    // The text inside the element just started, children's text included, collapsed and
    // cut at the limit; leaves the reader on the element's end.
    QString Text() {
        // level is the depth of the element just started; reading stops at the first end that
        // drops below it. For <dc:title> at depth 3, a child <i> takes depth to 4 and back to 3,
        // and only the title's own end brings it to 2.
        QString text;
        const int level = depth_;
        while (!reader_.atEnd()) {
            const auto token = reader_.readNext();
            if (token == QXmlStreamReader::Characters ||
                token == QXmlStreamReader::EntityReference) {
                if (text.size() < epublimits::kTextChars) {
                    text += reader_.text().left(epublimits::kTextChars - text.size());
                }
            } else if (token == QXmlStreamReader::StartElement) {
                if (++depth_ > epublimits::kDepth) {
                    tooDeep_ = true;
                    break;
                }
                text += ' ';  // <br/>, block children: a word break
            } else if (token == QXmlStreamReader::EndElement) {
                // The element's end is consumed here, so the caller's next Next() moves past it
                // and never sees this end element.
                if (--depth_ < level) {
                    break;
                }
            }
        }
        return Collapse(text);
    }

    // Why reading stopped early, or empty when it reached the end in good order.
    QString Problem(const QString& what) const {
        // Depth overrun is reported ahead of a reader error. An empty result is still appended by
        // PackagePath, and ReadBookInfo strips such entries at the end.
        if (tooDeep_) {
            return what + ": nested more than " + QString::number(epublimits::kDepth) +
                   " elements deep";
        }
        if (reader_.hasError()) {
            return what + ": " + reader_.errorString();
        }
        return {};
    }

private:
    QXmlStreamReader reader_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

// properties holds space-separated tokens such as cover-image or nav, tested with HasToken.
struct ManifestItem {
    QString id;
    QString path;  // resolved inside the archive; empty when it points outside
    QString mediaType;
    QString properties;
};

struct Creator {
    QString id;
    QString name;
    QString role;  // EPUB 2 attribute, or EPUB 3 refinement
};

// Removes markup from a description that carries HTML as text.
QString PlainDescription(const QString& text) {
    // The XML reader has already turned escaped markup such as &lt;p&gt; into '<' and '>'
    // characters, so tags are removed here. Each '<' becomes a space so that "a<br>b" gives "a b";
    // a '>' outside a tag is kept, and text after an unclosed '<' is dropped.
    QString out;
    out.reserve(text.size());
    bool inTag = false;
    for (const QChar c : text) {
        if (c == '<') {
            inTag = true;
            out += ' ';
        } else if (c == '>' && inTag) {
            inTag = false;
        } else if (!inTag) {
            out += c;
        }
    }
    return Collapse(out);
}

// Returns the entry's name on success and an empty string otherwise, so callers test isEmpty();
// every failure kind adds a line naming the entry.
QString ReadEntryOrNote(const EpubArchive& zip, const QString& name, qint64 cap,
                        const QString& what, QStringList& problems, QByteArray* out) {
    switch (zip.ReadEntry(name, cap, out)) {
        case EpubArchive::Read::Ok:
            return name;
        case EpubArchive::Read::Missing:
            problems << what + " " + name + " is missing";
            break;
        case EpubArchive::Read::TooLarge:
            problems << what + " " + name + " is larger than " + QString::number(cap) + " bytes";
            break;
        case EpubArchive::Read::Damaged:
            problems << what + " " + name + " is damaged";
            break;
    }
    return {};
}

// The package document's name from META-INF/container.xml.
QString PackagePath(const EpubArchive& zip, QStringList& problems) {
    // Resolving against an empty base reads full-path from the archive root.
    QByteArray bytes;
    if (ReadEntryOrNote(zip, "META-INF/container.xml", epublimits::kDocumentBytes, "container",
                        problems, &bytes)
            .isEmpty()) {
        return {};
    }
    Xml xml(bytes);
    while (xml.Next()) {
        if (xml.Start() && xml.IsLocal("rootfile")) {
            const QString type = xml.Attr("media-type");
            // A rootfile without a media-type is accepted as well as one naming the OPF type.
            if (type.isEmpty() || type == "application/oebps-package+xml") {
                const QString full = xml.Attr("full-path");
                const QString path = EpubArchive::Resolve(QString(), full);
                if (path.isEmpty()) {
                    problems << "the package document's name " + full + " leads outside the book";
                }
                // The first acceptable rootfile decides, even when its path leads outside the
                // book; later rootfiles are not tried.
                return path;
            }
        }
    }
    // Problem() may be empty here; ReadBookInfo removes the empty entry.
    problems << xml.Problem("container");
    problems << "the container names no package document";
    return {};
}

// An image the cover may be: its bytes decode, and it is a JPEG or a PNG.
std::optional<QString> CoverImageType(const QByteArray& bytes) {
    // The format is taken from the bytes alone, not from the file name or the manifest's media
    // type.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    QString mime;
    if (format == "jpeg" || format == "jpg") {
        mime = "image/jpeg";
    } else if (format == "png") {
        mime = "image/png";
    } else {
        return std::nullopt;
    }
    // A small file may claim a huge picture: it is refused before anything is decoded.
    const QSize size = reader.size();
    // reader.size() comes from the image header, so a huge picture is refused before read()
    // allocates it. 8000×5000 is exactly the limit and passes; 8000×5001 is refused. The qint64
    // cast keeps, say, 50000×50000 from overflowing int.
    constexpr qint64 kMostPixels = 40'000'000;
    if (!size.isValid() || size.isEmpty() ||
        static_cast<qint64>(size.width()) * size.height() > kMostPixels) {
        return std::nullopt;
    }
    if (reader.read().isNull()) {
        return std::nullopt;
    }
    return mime;
}

// Holds references to the archive and to the caller's BookInfo, which it fills in place; Read is
// meant to be called once per reader.
class PackageReader {
public:
    PackageReader(const EpubArchive& zip, BookInfo& info) : zip_(zip), info_(info) {}

    // Elements are matched by namespace and name wherever they sit in the tree, and for
    // single-valued fields Keep lets the first non-empty value stand.
    void Read(const QString& opfPath) {
        opf_ = opfPath;
        QByteArray bytes;
        if (ReadEntryOrNote(zip_, opfPath, epublimits::kDocumentBytes, "package document",
                            info_.problems, &bytes)
                .isEmpty()) {
            return;
        }
        Xml xml(bytes);
        bool sawPackage = false;
        while (xml.Next()) {
            if (!xml.Start()) {
                continue;
            }
            if (xml.Is(kOpf, "package")) {
                sawPackage = true;
            } else if (xml.Is(kDc, "title")) {
                Keep(info_.title, xml.Text());
            } else if (xml.Is(kDc, "creator")) {
                Creator c{xml.Attr("id"), QString(), xml.Attr(kOpf, "role")};
                c.name = xml.Text();
                if (!c.name.isEmpty()) {
                    creators_.push_back(c);
                }
            } else if (xml.Is(kDc, "language")) {
                Keep(info_.language, xml.Text());
            } else if (xml.Is(kDc, "date")) {
                const QString event = xml.Attr(kOpf, "event");
                const QString date = xml.Text();
                // A publication-event date replaces whatever date was kept, including an earlier
                // publication date; other dates only fill an empty field.
                if (event.compare("publication", Qt::CaseInsensitive) == 0 && !date.isEmpty()) {
                    info_.date = date;
                } else {
                    Keep(info_.date, date);
                }
            } else if (xml.Is(kDc, "publisher")) {
                Keep(info_.publisher, xml.Text());
            } else if (xml.Is(kDc, "description")) {
                Keep(info_.description, PlainDescription(xml.Text()));
            } else if (xml.Is(kOpf, "meta")) {
                Meta(xml);
            } else if (xml.Is(kOpf, "item")) {
                ManifestItem item{xml.Attr("id"), EpubArchive::Resolve(opf_, xml.Attr("href")),
                                  xml.Attr("media-type"), xml.Attr("properties")};
                // The first item of a given id wins. order_ keeps manifest order because QHash
                // iteration has none, and the cover and contents searches depend on that order.
                if (!item.id.isEmpty() && !items_.contains(item.id)) {
                    order_ << item.id;
                    items_.insert(item.id, item);
                }
            } else if (xml.Is(kOpf, "spine")) {
                ncxId_ = xml.Attr("toc");
            } else if (xml.Is(kOpf, "reference")) {
                // Only the first guide reference of type cover is kept.
                if (xml.Attr("type").compare("cover", Qt::CaseInsensitive) == 0 &&
                    guideCover_.isEmpty()) {
                    guideCover_ = EpubArchive::Resolve(opf_, xml.Attr("href"));
                }
            }
        }
        const QString problem = xml.Problem("package document");
        if (!problem.isEmpty()) {
            info_.problems << problem;
        }
        if (!sawPackage) {
            info_.problems << "the package document is not an OPF package";
            return;
        }
        // When the pass stopped on an error, every collected field is discarded and only the
        // problem lines survive, so packageRead stays false and no cover or contents is read.
        info_.packageRead = problem.isEmpty();
        // What a broken document let through before its fault is not trusted either.
        if (!info_.packageRead) {
            const QStringList problems = info_.problems;
            info_ = BookInfo();
            info_.problems = problems;
            return;
        }
        // These run after the whole pass because refinements, cover hints and manifest items may
        // appear after the elements that refer to them.
        SortCreators();
        ReadCover();
        ReadToc();
    }

private:
    // A value that is empty does not count as taken: a later non-empty one still fills the field.
    static void Keep(QString& field, const QString& value) {
        if (field.isEmpty()) {
            field = value;
        }
    }

    // Handles EPUB 2 <meta name="cover" content="..."> and EPUB 3 role refinements of the form
    // refines="#id"; a later role for the same id replaces an earlier one.
    void Meta(Xml& xml) {
        const QString name = xml.Attr("name");
        if (name == "cover") {
            Keep(metaCover_, xml.Attr("content").trimmed());
            return;
        }
        const QString property = xml.Attr("property");
        const QString refines = xml.Attr("refines");
        if (property == "role" && refines.startsWith('#')) {
            roles_.insert(refines.mid(1), xml.Text());
        }
    }

    void SortCreators() {
        std::vector<Creator> authors;
        std::vector<Creator> others;
        // An opf:role attribute on the creator takes precedence over a refinement.
        for (Creator& c : creators_) {
            if (c.role.isEmpty() && roles_.contains(c.id)) {
                c.role = roles_.value(c.id);
            }
        }
        for (const Creator& c : creators_) {
            // A creator without a role is taken for an author, as reading systems do.
            const bool author = c.role.isEmpty() || c.role.compare("aut", Qt::CaseInsensitive) == 0;
            (author ? authors : others).push_back(c);
        }
        // Authors come first, then the others, each group in document order, and a repeated name
        // keeps only its first place. Creators A (role edt), B (no role) and C (refined aut) give
        // B, C, A.
        for (const auto* list : {&authors, &others}) {
            for (const Creator& c : *list) {
                if (!info_.creators.contains(c.name)) {
                    info_.creators << c.name;
                }
            }
        }
    }

    // An empty path, as from an href leading outside the book, fails silently. Bytes are stored
    // only after they decode as a JPEG or PNG.
    bool TryCover(const QString& path) {
        if (path.isEmpty()) {
            return false;
        }
        QByteArray bytes;
        if (ReadEntryOrNote(zip_, path, epublimits::kCoverBytes, "cover", info_.problems, &bytes)
                .isEmpty()) {
            return false;
        }
        const std::optional<QString> mime = CoverImageType(bytes);
        if (!mime) {
            info_.problems << "cover " + path + " is not a readable JPEG or PNG image";
            return false;
        }
        info_.cover = bytes;
        info_.coverMime = *mime;
        return true;
    }

    void ReadCover() {
        // Candidates are tried in order: manifest items marked cover-image, then the meta cover,
        // then the guide reference. Each failed attempt adds its own problem line.
        for (const QString& id : order_) {
            if (HasToken(items_[id].properties, "cover-image") && TryCover(items_[id].path)) {
                return;
            }
        }
        // The meta content is taken first as a manifest id and, when no item has that id, as a
        // path relative to the package document.
        if (!metaCover_.isEmpty()) {
            if (items_.contains(metaCover_)) {
                if (TryCover(items_[metaCover_].path)) {
                    return;
                }
            } else if (TryCover(EpubArchive::Resolve(opf_, metaCover_))) {
                return;  // some books name the file instead of the item
            }
        }
        // The guide reference counts only when a manifest image item has that path. Only the first
        // such item is tried, and the search ends whether or not it decodes.
        if (!guideCover_.isEmpty()) {
            for (const QString& id : order_) {
                const ManifestItem& item = items_[id];
                if (item.path == guideCover_ && item.mediaType.startsWith("image/")) {
                    TryCover(item.path);
                    return;
                }
            }
        }
    }

    void ReadToc() {
        QString nav;
        // The first item whose properties contain nav is the EPUB 3 navigation document.
        for (const QString& id : order_) {
            if (HasToken(items_[id].properties, "nav")) {
                nav = items_[id].path;
                break;
            }
        }
        QString ncx;
        // The spine's toc attribute names the NCX; without a matching item, the first item of the
        // NCX media type stands in.
        if (items_.contains(ncxId_)) {
            ncx = items_[ncxId_].path;
        } else {
            for (const QString& id : order_) {
                if (items_[id].mediaType == "application/x-dtbncx+xml") {
                    ncx = items_[id].path;
                    break;
                }
            }
        }
        if (!nav.isEmpty()) {
            ReadNav(nav);
        }
        // The NCX is used only when the navigation document produced no kept entries, whether
        // because it was absent, broken or held only dropped entries.
        if (info_.toc.empty() && !ncx.isEmpty()) {
            ReadNcx(ncx);
        }
    }

    // Keeps the entries that have a title and point at another document of the book.
    void Finish(std::vector<TocEntry>& entries, const QString& tocPath) {
        // Targets carry no fragment, so an entry pointing anywhere in the contents document itself
        // equals tocPath and is dropped. Entry depths are kept as they were read.
        for (TocEntry& e : entries) {
            if (e.title.isEmpty() || e.target.isEmpty() || e.target == tocPath) {
                continue;
            }
            if (!zip_.Contains(e.target)) {
                info_.problems << "the contents entry " + e.title + " points at a missing " +
                                      e.target;
                continue;
            }
            info_.toc.push_back(e);
        }
    }

    void ReadNav(const QString& path) {
        QByteArray bytes;
        if (ReadEntryOrNote(zip_, path, epublimits::kDocumentBytes, "navigation document",
                            info_.problems, &bytes)
                .isEmpty()) {
            return;
        }
        Xml xml(bytes);
        std::vector<TocEntry> entries;
        // lists counts the <ol> elements open inside the toc nav; an entry's depth is lists − 1.
        // nav>ol>li gives depth 0, and a nested ol inside that li gives depth 1.
        int navLevel = -1;  // the depth of the toc nav while inside it
        int lists = 0;
        // items is a stack of indexes into entries, so a link always belongs to the innermost open
        // list item.
        std::vector<qsizetype> items;  // the entry of each open list item
        while (xml.Next()) {
            // Until a nav typed toc (epub:type) or with the role doc-toc is found, other navs such
            // as landmarks are passed over.
            if (navLevel < 0) {
                if (xml.Start() && xml.IsLocal("nav") &&
                    (HasToken(xml.Attr(kOps, "type"), "toc") ||
                     HasToken(xml.Attr("role"), "doc-toc"))) {
                    navLevel = xml.Depth();
                }
                continue;
            }
            if (xml.End()) {
                if (xml.Depth() < navLevel) {
                    break;  // the toc nav has ended
                }
                if (xml.IsLocal("ol")) {
                    --lists;
                } else if (xml.IsLocal("li") && !items.empty()) {
                    items.pop_back();
                }
                continue;
            }
            if (xml.IsLocal("ol")) {
                ++lists;
            } else if (xml.IsLocal("li") && lists > 0) {
                if (static_cast<int>(entries.size()) >= epublimits::kTocEntries) {
                    break;
                }
                entries.push_back({QString(), QString(), lists - 1});
                items.push_back(static_cast<qsizetype>(entries.size()) - 1);
            } else if ((xml.IsLocal("a") || xml.IsLocal("span")) && !items.empty()) {
                TocEntry& e = entries[static_cast<size_t>(items.back())];
                if (e.title.isEmpty()) {
                    const QString href = xml.Attr("href");
                    // Text() consumes the link's children and its end element, so markup inside a
                    // link never reaches this loop.
                    e.target = href.isEmpty() ? QString() : EpubArchive::Resolve(path, href);
                    e.title = xml.Text();
                }
            }
        }
        const QString problem = xml.Problem("navigation document");
        if (!problem.isEmpty()) {
            // A contents document that breaks off is not trusted for any of its entries.
            info_.problems << problem;
            return;
        }
        Finish(entries, path);
    }

    void ReadNcx(const QString& path) {
        QByteArray bytes;
        if (ReadEntryOrNote(zip_, path, epublimits::kDocumentBytes, "NCX", info_.problems, &bytes)
                .isEmpty()) {
            return;
        }
        Xml xml(bytes);
        std::vector<TocEntry> entries;
        bool inMap = false;
        std::vector<qsizetype> points;
        while (xml.Next()) {
            // The navMap's start switches collecting on, and its end stops the reading entirely.
            if (xml.IsLocal("navMap")) {
                inMap = xml.Start();
                if (!inMap) {
                    break;
                }
                continue;
            }
            if (!inMap) {
                continue;
            }
            // A navPoint's depth is the number of navPoints enclosing it, so a navPoint directly
            // under navMap gets depth 0.
            if (xml.IsLocal("navPoint")) {
                if (xml.End()) {
                    if (!points.empty()) {
                        points.pop_back();
                    }
                    continue;
                }
                if (static_cast<int>(entries.size()) >= epublimits::kTocEntries) {
                    break;
                }
                entries.push_back({QString(), QString(), static_cast<int>(points.size())});
                points.push_back(static_cast<qsizetype>(entries.size()) - 1);
            } else if (xml.Start() && !points.empty()) {
                TocEntry& e = entries[static_cast<size_t>(points.back())];
                if (xml.IsLocal("text") && e.title.isEmpty()) {
                    e.title = xml.Text();
                } else if (xml.IsLocal("content") && e.target.isEmpty()) {
                    e.target = EpubArchive::Resolve(path, xml.Attr("src"));
                }
            }
        }
        const QString problem = xml.Problem("NCX");
        if (!problem.isEmpty()) {
            // A contents document that breaks off is not trusted for any of its entries.
            info_.problems << problem;
            return;
        }
        Finish(entries, path);
    }

    const EpubArchive& zip_;
    BookInfo& info_;
    QString opf_;
    QHash<QString, ManifestItem> items_;
    QStringList order_;
    std::vector<Creator> creators_;
    QHash<QString, QString> roles_;
    QString metaCover_;
    QString guideCover_;
    QString ncxId_;
};

}  // namespace

// Never throws: every failure ends as a problem line, and whatever was read before it stays in the
// result.
BookInfo ReadBookInfo(const QString& epubPath) {
    BookInfo info;
    const EpubArchive zip(epubPath);
    if (!zip.Ok()) {
        info.problems << "the book is not a readable zip archive: " + zip.Error();
        return info;
    }
    const QString opf = PackagePath(zip, info.problems);
    if (opf.isEmpty()) {
        return info;
    }
    PackageReader(zip, info).Read(opf);
    // Drops the empty entries that Problem() returns when a reader ended in good order.
    info.problems.removeAll(QString());
    return info;
}

int BookYear(const QString& date) {
    const QString d = date.trimmed();
    // Strings shorter than four characters, such as "21", give 0.
    if (d.size() < 4) {
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        // isDigit() also accepts non-ASCII digits, so code points above 127 are rejected to keep
        // toInt() on ASCII.
        if (!d[i].isDigit() || d[i].unicode() > 127) {
            return 0;
        }
    }
    // A fifth digit means the string does not start with a four-digit year: "20210504" gives 0,
    // while "2021-05-04" and " 2021" give 2021.
    if (d.size() > 4 && d[4].isDigit()) {
        return 0;
    }
    return d.left(4).toInt();
}
