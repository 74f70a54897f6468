/*
 * Checks ReadBookInfo against EPUBs built here: a default Book whose fields are known, pandoc
 * books of both EPUB versions, books whose cover is named in different ways, and books made
 * hostile or broken one case at a time. The fixture writes each Book into a fresh temporary folder
 * with Write and reads it straight back, so every test depends on Write returning an empty string
 * on success. EpubArchive::Resolve and BookYear are checked on their own through tables of inputs
 * and expected results.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "epub/BookMaker.h"
#include "epub/EpubArchive.h"
#include "epub/EpubInfo.h"
#include "support/QtPrint.h"

using namespace bookmaker;

namespace {

// Prefixes each title with one '>' per level of depth, so a depth-1 "A Room Below" becomes ">A
// Room Below" and a whole table of contents compares as one flat list.
QStringList Titles(const BookInfo& info) {
    QStringList out;
    for (const TocEntry& e : info.toc) {
        out << QString(e.depth, '>') + e.title;
    }
    return out;
}

class EpubInfoTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    // A failed Write is only an EXPECT, so the read still runs and its problems also show in the
    // output.
    BookInfo Read(const Book& book, const QString& name = "book.epub") {
        const QString path = Path(name);
        EXPECT_EQ(book.Write(path), "");
        return ReadBookInfo(path);
    }
    // Removed with the fixture, so each test starts in an empty folder and files from earlier
    // tests never collide.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(EpubInfoTest, PackageDocumentGivesEveryField) {
    // A default-constructed Book carries every value checked below, including a cover made by
    // PngBytes() and the three headings of kHeadings.
    const BookInfo info = Read(Book());
    EXPECT_TRUE(info.packageRead) << info.problems.join("; ").toStdString();
    EXPECT_EQ(info.title, "The Lamp Keeper");
    // Authors first (a creator without a role counts as one), then the illustrator.
    EXPECT_EQ(info.creators, (QStringList{"Ada Quill", "Bea Ink", "Ivo Brush"}));
    EXPECT_EQ(info.language, "en-GB");
    EXPECT_EQ(info.date, "1998-03-14");
    EXPECT_EQ(BookYear(info.date), 1998);
    EXPECT_EQ(info.publisher, "Harbour Press");
    EXPECT_EQ(info.description, "A keeper and his lamp.");
    EXPECT_EQ(info.cover, PngBytes());
    EXPECT_EQ(info.coverMime, "image/png");
    EXPECT_EQ(Titles(info), kHeadings);
    ASSERT_EQ(info.toc.size(), 3u);
    EXPECT_EQ(info.toc[1].target, "OEBPS/ch2.xhtml");  // the fragment is dropped
    EXPECT_TRUE(info.problems.isEmpty()) << info.problems.join("; ").toStdString();
}

TEST_F(EpubInfoTest, PandocBooksOfBothVersions) {
    const QByteArray cover = PngBytes(Qt::darkGreen);
    const QString image = Path("cover.png");
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cover);
    }
    const QString md = Markdown("Salt and Lantern", {"Ada Quill", "Bea Ink"}) +
                       "## A Room Below\n\nThe cellar kept the apples.\n\n"
                       "# Epilogue\n\nThe lamp went out at dawn.\n";
    // The same Markdown and cover file go through pandoc twice, so any difference in the results
    // comes from how each EPUB version stores its metadata and navigation.
    for (const QString format : {"epub3", "epub2"}) {
        SCOPED_TRACE(format.toStdString());
        const QString path = Path(format + ".epub");
        // Pandoc returns an empty string on success, otherwise its error text.
        ASSERT_EQ(Pandoc(md, path, {"-t", format, "--epub-cover-image=" + image}), "");
        const BookInfo info = ReadBookInfo(path);
        EXPECT_TRUE(info.packageRead) << info.problems.join("; ").toStdString();
        EXPECT_EQ(info.title, "Salt and Lantern");
        EXPECT_EQ(info.creators, (QStringList{"Ada Quill", "Bea Ink"}));
        EXPECT_EQ(info.language, "en-US");
        EXPECT_EQ(BookYear(info.date), 2003);
        EXPECT_EQ(info.publisher, "Tidewater Books");
        EXPECT_EQ(info.description, "A keeper, a lamp and three storms.");
        EXPECT_EQ(info.cover, cover);
        // Nested entries follow their parent; pandoc's NCX also lists the title page.
        QStringList want{"Chapter One", "Chapter Two", "Chapter Three", ">A Room Below",
                         "Epilogue"};
        if (format == "epub2") {
            want.prepend("Salt and Lantern");
        }
        EXPECT_EQ(Titles(info), want);
    }
}

TEST_F(EpubInfoTest, CoverIsFoundByEachMeansBooksUse) {
    struct Case {
        const char* name;
        QString manifest;
        QString metadata;
        QString guide;
        bool found;
    };
    // Every case keeps this image in the manifest; the cases differ only in what, if anything,
    // names it as the cover.
    const QString image = "<item id=\"pic\" href=\"images/cover.png\" media-type=\"image/png\"/>";
    const Case cases[] = {
        {"epub2 meta names the item", image, "<meta name=\"cover\" content=\"pic\"/>", "", true},
        {"meta names the file", image, "<meta name=\"cover\" content=\"images/cover.png\"/>", "",
         true},
        {"guide points at the image", image, "",
         "<guide><reference type=\"cover\" href=\"images/cover.png\"/></guide>", true},
        {"guide points at a page",
         image + "<item id=\"cp\" href=\"ch1.xhtml\" "
                 "media-type=\"application/xhtml+xml\"/>",
         "", "<guide><reference type=\"cover\" href=\"ch1.xhtml\"/></guide>", false},
        {"nothing names a cover", image, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        book.manifestExtra = c.manifest;
        book.metadata = "<dc:title>Covered</dc:title>" + c.metadata;
        // Only the cover matters here, so the table of contents is emptied.
        book.navList.clear();
        QByteArray opf;
        {
            // The guide goes after the spine, where EPUB 2 keeps it.
            Book plain = book;
            // This first write only yields the package document that Write generates, so the guide
            // can be added to real output rather than to hand-written XML.
            ASSERT_EQ(plain.Write(Path("probe.epub")), "");
            EpubArchive zip(Path("probe.epub"));
            ASSERT_EQ(zip.ReadEntry("OEBPS/content.opf", 1 << 20, &opf), EpubArchive::Read::Ok);
            // Inserting before the closing tag puts the guide after the spine; with an empty guide
            // the text is unchanged.
            opf.replace("</package>", (c.guide + "</package>").toUtf8());
        }
        // The second write uses this edited package document.
        book.opf = opf;
        const BookInfo info = Read(book);
        EXPECT_EQ(info.title, "Covered");
        // A guide that points at an XHTML page is not taken as a cover, so only an image reached
        // by a meta or a guide reference counts.
        EXPECT_EQ(info.cover.isEmpty(), !c.found);
        if (c.found) {
            EXPECT_EQ(info.cover, PngBytes());
        }
    }
}

// The cases show the rules: href is taken relative to base's folder; the fragment and query are
// dropped; percent escapes are decoded; "." and ".." are collapsed. The result is empty when the
// path would leave the archive root, is absolute, has a scheme or is only a fragment. For example,
// "OEBPS/nav/nav.xhtml" with "../text/ch%201.xhtml" gives "OEBPS/text/ch 1.xhtml". Decoding comes
// before the ".." check, so "%2e%2e" is refused too.
TEST(EpubArchiveResolve, NamesStayInsideTheBook) {
    struct Case {
        const char* base;
        const char* href;
        const char* want;
    };
    const Case cases[] = {
        {"OEBPS/content.opf", "text/ch1.xhtml#p3", "OEBPS/text/ch1.xhtml"},
        {"OEBPS/nav/nav.xhtml", "../text/ch%201.xhtml", "OEBPS/text/ch 1.xhtml"},
        {"OEBPS/content.opf", "./a/./b.xhtml?x=1", "OEBPS/a/b.xhtml"},
        {"content.opf", "ch1.xhtml", "ch1.xhtml"},
        {"", "OEBPS/content.opf", "OEBPS/content.opf"},
        {"", "a/../content.opf", "content.opf"},
        {"", "../content.opf", ""},
        {"", "/OEBPS/content.opf", ""},
        {"OEBPS/content.opf", "../../etc/passwd", ""},
        {"OEBPS/content.opf", "%2e%2e/%2e%2e/x", ""},
        {"OEBPS/content.opf", "http://example.com/c.png", ""},
        {"OEBPS/content.opf", "file:///etc/passwd", ""},
        {"OEBPS/content.opf", "#only-a-fragment", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EpubArchive::Resolve(c.base, c.href), c.want) << c.base << " + " << c.href;
    }
}

// Surrounding spaces are ignored, and four leading digits give the year whatever follows them
// ("-05-04", "T00:00:00Z"). A fifth digit, a letter among the first four or leading words give 0,
// as does an empty date.
TEST(BookYear, FromTheDatesBooksCarry) {
    const std::pair<const char*, int> cases[] = {
        {"2021", 2021},
        {"2021-05-04", 2021},
        {"1850-01-01T00:00:00Z", 1850},
        {" 1999-12 ", 1999},
        {"", 0},
        {"May 2021", 0},
        {"20210", 0},
        {"19a9", 0},
    };
    for (const auto& [date, year] : cases) {
        EXPECT_EQ(BookYear(date), year) << date;
    }
}

// A hostile or broken book gives less information, quickly, and never more than it holds.
TEST_F(EpubInfoTest, HostileAndBrokenBooksCostOnlyWhatTheySpoil) {
    // Each entity repeats the one before it ten times, so &i; would expand to 10^8 copies of a
    // 30-character string, about 3×10^9 characters.
    const QByteArray laughs =
        "<!DOCTYPE lolz [<!ENTITY a \"laughlaughlaughlaughlaughlaugh\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i "
        "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>";
    // Wrapped in an XML comment, these spaces keep the document well formed while making it 4 MiB
    // longer than the document size limit.
    const QByteArray bomb(epublimits::kDocumentBytes + 4 * 1024 * 1024, ' ');
    // 100,000 opened elements, never closed, to test how deep the parser will nest.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<ol><li>";
    }
    struct Case {
        const char* name;
        std::function<void(Book&)> spoil;
        bool packageRead;
        int toc;
        bool cover;
    };
    // Each case states whether the package is read, how many contents entries survive and whether
    // a cover is found; a spoiled navigation document keeps the package's title and cover.
    const Case cases[] = {
        {"sound", [](Book&) {}, true, 3, true},
        {"package document is a zip bomb",
         [&](Book& b) { b.metadata += "<!--" + QString::fromLatin1(bomb) + "-->"; }, false, 0,
         false},
        {"navigation document is a zip bomb",
         [&](Book& b) { b.navList += "<!--" + QString::fromLatin1(bomb) + "-->"; }, true, 0, true},
        {"cover over 2 MB", [](Book& b) { b.cover += QByteArray(2 * 1024 * 1024, '\0'); }, true, 3,
         false},
        {"cover is not an image", [](Book& b) { b.cover = "<svg>not a png</svg>"; }, true, 3,
         false},
        {"cover is missing", [](Book& b) { b.cover.clear(); }, true, 3, false},
        {"entity bomb in the package document",
         [&](Book& b) {
             b.opf = "<?xml version=\"1.0\"?>" + laughs +
                     "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>&i;</dc:title>"
                     "</metadata></package>";
         },
         false, 0, false},
        {"entity bomb in the navigation document",
         [&](Book& b) {
             b.nav = "<?xml version=\"1.0\"?>" + laughs +
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\">"
                     "<ol><li><a href=\"ch1.xhtml\">&i;</a></li></ol></nav></body></html>";
         },
         true, 0, true},
        {"navigation nested 100,000 deep", [&](Book& b) { b.navList = QString::fromLatin1(deep); },
         true, 0, true},
        {"package document nested 100,000 deep",
         [&](Book& b) {
             // Renaming the tags turns each "<ol><li>" into "<x><y>", so the same depth is tested
             // in the package document with elements that are not a list.
             b.metadata += QString::fromLatin1(deep).replace("ol>", "x>").replace("li>", "y>");
         },
         false, 0, false},
        {"package document named with ..",
         [](Book& b) {
             b.container =
                 "<rootfile full-path=\"../content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
         },
         false, 0, false},
        {"package document named absolutely",
         [](Book& b) {
             b.container =
                 "<rootfile full-path=\"/OEBPS/content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
         },
         false, 0, false},
        {"package document missing",
         [](Book& b) {
             b.container =
                 "<rootfile full-path=\"OEBPS/gone.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
         },
         false, 0, false},
        {"package document is not XML", [](Book& b) { b.opf = "\x01\x02 not xml <<<"; }, false, 0,
         false},
        {"contents point at themselves and at a missing file",
         [](Book& b) {
             // Of these four links only Chapter Two should remain: one points at the navigation
             // document itself, one at a file the book lacks, and "#x" is only a fragment, which
             // Resolve turns into an empty name.
             b.navList =
                 "<ol><li><a href=\"nav.xhtml\">Contents</a></li>"
                 "<li><a href=\"nowhere.xhtml\">Chapter One</a></li>"
                 "<li><a href=\"ch2.xhtml\">Chapter Two</a><ol><li><a href=\"#x\">Loop</a>"
                 "</li></ol></li></ol>";
         },
         true, 1, true},
        {"no table of contents", [](Book& b) { b.navList.clear(); }, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        c.spoil(book);
        const BookInfo info = Read(book);
        EXPECT_EQ(info.packageRead, c.packageRead) << info.problems.join("; ").toStdString();
        // When the package is unread the title stays empty: no partial metadata leaks out.
        EXPECT_EQ(info.title, c.packageRead ? "The Lamp Keeper" : "");
        EXPECT_EQ(static_cast<int>(info.toc.size()), c.toc) << Titles(info).join("|").toStdString();
        EXPECT_EQ(!info.cover.isEmpty(), c.cover);
        // Nothing of a hostile entry is kept beyond the limits.
        for (const TocEntry& e : info.toc) {
            // Even a title built from entities or huge text must be cut to the text limit.
            EXPECT_LE(e.title.size(), epublimits::kTextChars);
        }
        // An unread package is always explained by at least one problem.
        if (!c.packageRead) {
            EXPECT_FALSE(info.problems.isEmpty());
        }
    }
}

// A file that is plain text gives no fields, and its first problem must mention "zip".
TEST_F(EpubInfoTest, NotAZipGivesNothingAndSaysWhy) {
    const QString path = Path("plain.epub");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text");
    f.close();
    const BookInfo info = ReadBookInfo(path);
    EXPECT_FALSE(info.packageRead);
    EXPECT_TRUE(info.title.isEmpty());
    ASSERT_FALSE(info.problems.isEmpty());
    EXPECT_TRUE(info.problems[0].contains("zip")) << info.problems[0].toStdString();
}
