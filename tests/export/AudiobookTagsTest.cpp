/*
 * Tests that an audiobook export writes ID3v2 tags with the book's details, its cover and chapter
 * marks, while leaving the audio as it was. The three ReadTags overloads parse a tag from a file
 * on disk or from rendered bytes into a ReadBack, using TagLib. EspeakSeconds times espeak-ng on
 * its own, giving a reference for where each chapter should start. The end-to-end tests build
 * books with pandoc or the fixture's Book, run World::Export, and then read the MP3s back. The
 * remaining tests check heading location, language codes and tag rendering directly.
 */
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "app/AnsiText.h"
#include "app/ErrorReport.h"
#include "audiobook/ChapterMarks.h"
#include "audiobook/Mp3Tags.h"
#include "epub/BookMaker.h"
#include "epub/EpubInfo.h"
#include "export/ExportFixture.h"
#include "speech/SpeechEngine.h"
#include "support/QtPrint.h"
#include "text/Chunking.h"

using namespace exporttest;
using namespace bookmaker;

namespace {

// Goes through wide strings so that tag text in any script can be compared with QString literals.
QString Q(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// One CHAP frame as read back, with times in milliseconds. A chapter whose frame cannot be found
// keeps both times at zero.
struct Chapter {
    QString title;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// What a tag reader finds in an MP3.
struct ReadBack {
    bool tagged = false;
    int version = 0;
    QString title, artist, album, genre, language, comment;
    unsigned year = 0;
    QByteArray cover;
    QString coverMime;
    // -1 means no APIC frame was found. Otherwise it holds the frame's TagLib picture type, which
    // the tests compare with TagLib's enum.
    int coverType = -1;
    std::vector<Chapter> chapters;  // in the order the table of contents lists them
    // True only when a CTOC frame exists and is both top-level and ordered.
    bool tocTopLevelOrdered = false;
};

// Returns the defaults (tagged false) for an invalid file or one without an ID3v2 tag. Only the
// first TLAN, APIC and CTOC frames are looked at, and chapters follow the order of the CTOC's
// children, not the order of the frames.
ReadBack ReadTags(TagLib::MPEG::File& file) {
    ReadBack r;
    if (!file.isValid() || !file.hasID3v2Tag()) {
        return r;
    }
    // Passing false asks for the existing tag without creating one; hasID3v2Tag above guarantees
    // it is there.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    r.tagged = true;
    // 3 for an ID3v2.3 tag, the version every test expects.
    r.version = static_cast<int>(tag->header()->majorVersion());
    r.title = Q(tag->title());
    r.artist = Q(tag->artist());
    r.album = Q(tag->album());
    r.genre = Q(tag->genre());
    r.comment = Q(tag->comment());
    r.year = tag->year();
    const auto& frames = tag->frameListMap();
    if (frames.contains("TLAN")) {
        r.language = Q(frames["TLAN"].front()->toString());
    }
    if (frames.contains("APIC")) {
        auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames["APIC"].front());
        // Copies the picture bytes out of TagLib's frame, so the ReadBack no longer depends on the
        // file object.
        r.cover = QByteArray(pic->picture().data(), pic->picture().size());
        r.coverMime = Q(pic->mimeType());
        r.coverType = pic->type();
    }
    if (frames.contains("CTOC")) {
        auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frames["CTOC"].front());
        r.tocTopLevelOrdered = toc->isTopLevel() && toc->isOrdered();
        // The children are element IDs; each one is looked up among the tag's CHAP frames by that
        // ID.
        for (const TagLib::ByteVector& id : toc->childElements()) {
            auto* chap = TagLib::ID3v2::ChapterFrame::findByElementID(tag, id);
            if (!chap) {
                // A child with no CHAP frame gets a "<missing ID>" title. Any comparison of
                // chapter titles then fails and shows which ID was listed.
                r.chapters.push_back(
                    {"<missing " + QString::fromLatin1(id.data(), id.size()) + ">"});
                continue;
            }
            // The chapter's title is its embedded TIT2 frame, or empty when it has none.
            const auto titles = chap->embeddedFrameList("TIT2");
            r.chapters.push_back({titles.isEmpty() ? QString() : Q(titles.front()->toString()),
                                  chap->startTime(), chap->endTime()});
        }
    }
    return r;
}

ReadBack ReadTags(const QString& mp3) {
    // false skips reading audio properties; only the tag is needed.
    TagLib::MPEG::File file(QFile::encodeName(mp3).constData(), false);
    return ReadTags(file);
}

ReadBack ReadTags(const QByteArray& bytes) {
    // Parses a tag from memory, so RenderAudiobookTag's output can be checked without writing a
    // file. The stream and the file are both locals, so the stream lives as long as the file uses
    // it.
    TagLib::ByteVector data(bytes.constData(), static_cast<unsigned>(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    return ReadTags(file);
}

QStringList ChapterTitles(const ReadBack& r) {
    QStringList out;
    for (const Chapter& c : r.chapters) {
        out << c.title;
    }
    return out;
}

// The text the export spoke: its chunk files, read as the voice reads them.
// How long espeak-ng's own program takes to say text, up to the end of its last sound
// (seconds): the silence it adds after a text's last word is not part of the text.
double EspeakSeconds(const QString& text, int rate, const QString& scratch) {
    // The old WAV is removed first, so a failed espeak-ng run reads as empty, giving 0 seconds
    // rather than an earlier text's length.
    const QString wav = scratch + "/prefix.wav";
    QFile::remove(wav);
    // The test's rate setting becomes espeak-ng's -s words-per-minute value through
    // SpeechEngine::WordsPerMinute.
    const int wpm = SpeechEngine::WordsPerMinute(rate);
    EXPECT_EQ(Run("espeak-ng", {"-s", QString::number(wpm), "-w", wav, text}), 0);
    // Drops the 44-byte header of a plain WAV file and reads the rest as 16-bit samples.
    const QByteArray pcm = ReadBytes(wav).mid(44);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    qsizetype end = pcm.size() / 2;
    // Walks back from the last sample while its magnitude is under 100, trimming trailing silence.
    // For example, 3000 quiet samples at the end shorten the result by about 0.14 s.
    while (end > 0 && std::abs(samples[end - 1]) < 100) {
        --end;
    }
    // At 22050 samples per second, 44100 samples give 2.0 s.
    return end / 22050.0;
}

// The bytes after the tag, whose length Id3v2TagSize measures.
QByteArray AudioOf(const QByteArray& mp3) {
    return mp3.mid(Id3v2TagSize(mp3));
}

}  // namespace

// A heading is found in the text as the chunker leaves it (lower case, cleaned, lines
// joined), in order, and not found where it is not.
TEST(LocateHeadings, InTheTextAsItIsSpoken) {
    // Each expected string is matched at the located offset and includes the first letters after
    // the title. This shows how lines are joined with no space, as in "chapter onei".
    struct Case {
        const char* name;
        QByteArray converted;  // the converter's text, as the chunker reads it
        QStringList titles;
        QStringList expected;  // the spoken text at each title's position; empty: not found
    };
    const Case cases[] = {
        {"in order, glued to the line before",
         "Salt\n\n2003-07-21\nChapter One\nIt rained.\n\nChapter Two: The Mill\nIt ran.\n",
         {"Chapter One", "CHAPTER TWO \u2014 the mill"},
         {"chapter onei", "chapter two  the mill"}},
        {"punctuation compares as spaces, typographic apostrophes as plain ones",
         "Intro.\nThe Keeper's Lamp!\nText.\n",
         {"The Keeper\u2019s Lamp"},
         {"the keeper's lamp"}},
        {"a missing title is left out, the next is still found",
         "Chapter One\nbody text\nChapter Three\nmore\n",
         {"Chapter One", "Chapter Two", "Chapter Three"},
         {"chapter oneb", "", "chapter threem"}},
        {"searching goes forward: a title named twice is found twice",
         "The Part\nfirst\nThe Part\nsecond\n",
         {"The Part", "The Part"},
         {"the partf", "the parts"}},
        {"a short title stands as a word of its own",
         "Preface. In it.\n\nI.\n\nWe sailed.\n\nII.\n\nWe landed.\n",
         {"I", "II"},
         {"i.we s", "ii.we l"}},
        {"a title not in the text is not guessed",
         "Chapter One\nchapter text\n",
         {"\u0413\u043b\u0430\u0432\u0430", "Chapter Nine"},
         {"", ""}},
        {"a printed table of contents is passed over",
         "Contents\nChapter One\n1\nChapter Two\n5\nChapter Three\n9\nChapter One\nIt "
         "rained.\nChapter Two\nIt ran.\nChapter Three\nThe end.\n",
         {"Chapter One", "Chapter Two", "Chapter Three"},
         {"chapter oneit", "chapter twoit", "chapter threethe"}},
        {"headings one after another that are not found again are the chapters",
         "Part One\nChapter One\nSection One\nText here.\n",
         {"Part One", "Chapter One", "Section One"},
         {"part onechapter", "chapter onesection", "section onetext"}},
        {"what lies before the last one found is not searched again",
         "First Part\nSecond Part\nbody\n",
         {"Second Part", "First Part"},
         {"second partb", ""}},
    };
    // Collects any problem reported during chunking; the test ends by requiring that none was
    // reported.
    ScriptedPrompts prompts;
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same input file is rewritten for each case, so each case is chunked from its own
        // text only.
        const QString input = dir.path() + "/output.txt";
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.converted);
        f.close();
        ErrorGuard guard(prompts, "Speak", "CutTextFileFSO");
        // Each case is short enough to come out as exactly one chunk, so chunk 1 holds all of the
        // spoken text.
        ASSERT_EQ(CutTextFileFSO(input, 0, guard), 1);
        const QString spoken = QString::fromUtf8(ReadBytes(ChunkFileName(input, 1)));
        // One offset per title, in title order, with -1 where the title was not found.
        const std::vector<qsizetype> at = LocateHeadings(spoken, c.titles);
        ASSERT_EQ(at.size(), static_cast<size_t>(c.titles.size()));
        for (size_t i = 0; i < at.size(); ++i) {
            const QString want = c.expected[static_cast<qsizetype>(i)];
            if (want.isEmpty()) {
                EXPECT_EQ(at[i], -1) << c.titles[static_cast<qsizetype>(i)].toStdString() << " in "
                                     << spoken.toStdString();
            } else {
                ASSERT_GE(at[i], 0) << c.titles[static_cast<qsizetype>(i)].toStdString() << " in "
                                    << spoken.toStdString();
                // Compares the spoken text at the offset, taking as many characters as the
                // expected string has.
                EXPECT_EQ(spoken.mid(at[i], want.size()), want) << spoken.toStdString();
            }
        }
    }
    EXPECT_TRUE(prompts.messages.empty());
}

// Region and script parts are dropped whether written with "-" or "_", and the three-letter
// bibliographic codes come out. An empty tag, an unknown tag or a full language name gives an
// empty code.
TEST(Id3LanguageCode, BookLanguagesBecomeId3Codes) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "eng"},    {"en-GB", "eng"},      {"de-DE", "ger"},
        {"fr_CA", "fre"}, {"zh-Hant-TW", "chi"}, {"cy", "wel"},
        {"", ""},         {"xx-unknown", ""},    {"english", ""},
    };
    for (const auto& [language, code] : cases) {
        EXPECT_EQ(Id3LanguageCode(language), QByteArray(code)) << language;
    }
}

// Texts of any script survive; the description is cut at a word; a book nothing could be
// read from gets no tag unless chapters were found.
TEST(RenderAudiobookTag, TextsOfAnyScriptAndTheirBounds) {
    // A BookInfo with nothing read and no chapters renders no tag at all. With a chapter, a tag is
    // rendered, but it has no genre.
    BookInfo info;
    EXPECT_TRUE(RenderAudiobookTag(info, {}).isEmpty());
    const QByteArray onlyChapters = RenderAudiobookTag(info, {{"Один", 0, 500}});
    ASSERT_FALSE(onlyChapters.isEmpty());
    EXPECT_EQ(ReadTags(onlyChapters).genre, "");
    EXPECT_EQ(ChapterTitles(ReadTags(onlyChapters)), QStringList{"Один"});

    // Marks the package as read, so the book's own fields are used.
    info.packageRead = true;
    info.title = "Ночь и день — 夜と昼";
    info.creators = {"Zoë Ångström", "Дмитрий Кузнецов"};
    QString description;
    // Builds a description past 3000 characters from words numbered by the length so far ("Word0
    // Word6 ..."). Every word is distinct, so the cut point can be checked against the original.
    while (description.size() < 3000) {
        description += "Word" + QString::number(description.size()) + " ";
    }
    info.description = description.trimmed();
    info.language = "ru";
    // A title of 300 copies of one symbol after the word "Глава" checks that long chapter titles
    // come back whole.
    const QString longTitle = "Глава " + QString(300, QChar(0x263A));
    const ReadBack r =
        ReadTags(RenderAudiobookTag(info, {{"Первая", 0, 1000}, {longTitle, 1000, 2500}}));
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.title, info.title);
    EXPECT_EQ(r.artist, "Zoë Ångström, Дмитрий Кузнецов");
    EXPECT_EQ(r.language, "rus");
    // The comment may hold kCommentChars plus the ellipsis, and must keep more than half of that.
    EXPECT_LE(r.comment.size(), id3limits::kCommentChars + 1);
    EXPECT_GT(r.comment.size(), id3limits::kCommentChars / 2);
    EXPECT_TRUE(r.comment.endsWith("…"));
    // chopped(1) drops the ellipsis. The rest, followed by a space, must begin the description,
    // which proves the cut fell between words.
    EXPECT_TRUE(description.startsWith(r.comment.chopped(1) + " ")) << "cut at a word";
    ASSERT_EQ(r.chapters.size(), 2u);
    EXPECT_EQ(r.chapters[1].title, longTitle);
    EXPECT_EQ(r.chapters[1].startMs, 1000);
    EXPECT_EQ(r.chapters[1].endMs, 2500);
}

// The tag carries what the book says about itself, the cover as it is in the book, and a
// chapter for each heading, starting when the engine reaches it.
TEST(AudiobookTags, PandocBooksOfBothVersionsReadBackWithTagLib) {
    // epub3 at rate 0, and epub2 at rate -10 with four extra paragraphs per chapter, which must
    // split into at least two chunks.
    struct Case {
        const char* format;
        int rate;
        int extraParagraphs;  // more text: more chunks at slow speeds
        bool manyChunks;
    };
    for (const Case& c : {Case{"epub3", 0, 0, false}, Case{"epub2", -10, 4, true}}) {
        SCOPED_TRACE(c.format);
        World w;
        const QString image = w.env.WriteFile("art/cover.png", PngBytes(Qt::darkRed));
        QString md = Markdown("Salt and Lantern", {"Ada Quill", "Bea Ink"});
        // Longer chapters, so that later headings fall into later chunks.
        QString more;
        for (int p = 0; p < c.extraParagraphs; ++p) {
            more += "Rain on the roof, number " + QString::number(p + 1) + ".\n\nWind.\n\n";
        }
        // Inserts the extra paragraphs after each "# Chapter" heading line; \1 puts the heading
        // back first.
        md.replace(QRegularExpression("(# Chapter \\w+\n\n)"), "\\1" + more);
        const QString book = w.env.Root() + "/books/Salt and Lantern.epub";
        // The cover image is passed to pandoc so the tag's picture can be compared byte for byte
        // with the file.
        ASSERT_EQ(Pandoc(md, book, {"-t", c.format, "--epub-cover-image=" + image}), "");
        const QString out = w.env.Root() + "/out";
        QDir().mkpath(out);
        ExportRequest r;
        r.books = {book};
        r.place.outputFolder = out;
        // Export returns the books that failed; none may fail here.
        ASSERT_TRUE(w.Export(r, {-1, 100, c.rate}).isEmpty());
        EXPECT_TRUE(w.env.prompts.messages.empty());
        // The chunk count comes from the last progress step the export recorded.
        const int parts = w.steps.back().parts;
        if (c.manyChunks) {
            ASSERT_GE(parts, 2) << "the book should be cut into several chunks";
        }

        const QString mp3 = out + "/Salt and Lantern.mp3";
        const ReadBack tags = ReadTags(mp3);
        ASSERT_TRUE(tags.tagged);
        EXPECT_EQ(tags.version, 3);
        EXPECT_EQ(tags.title, "Salt and Lantern");
        EXPECT_EQ(tags.album, "Salt and Lantern");
        EXPECT_EQ(tags.artist, "Ada Quill, Bea Ink");
        EXPECT_EQ(tags.genre, "Audiobook");
        EXPECT_EQ(tags.year, 2003u);
        EXPECT_EQ(tags.language, "eng");
        EXPECT_EQ(tags.comment, "A keeper, a lamp and three storms.");
        EXPECT_EQ(tags.cover, ReadBytes(image));
        EXPECT_EQ(tags.coverMime, "image/png");
        EXPECT_EQ(tags.coverType, TagLib::ID3v2::AttachedPictureFrame::FrontCover);

        // pandoc's NCX lists the title page too, which is spoken first.
        QStringList titles = kHeadings;
        // For epub2, the book's title is expected as an extra first chapter.
        if (QString(c.format) == "epub2") {
            titles.prepend("Salt and Lantern");
        }
        EXPECT_EQ(ChapterTitles(tags), titles);
        EXPECT_TRUE(tags.tocTopLevelOrdered);

        // Each chapter starts where espeak-ng alone takes as long to say the text before
        // its heading; each ends where the next begins, the last with the audio.
        const QString spoken = w.SpokenText(1);
        const qint64 samples = DecodedSamples(mp3, w.env.Root());
        for (size_t i = 0; i < tags.chapters.size(); ++i) {
            const Chapter& ch = tags.chapters[i];
            SCOPED_TRACE(ch.title.toStdString());
            // The chunked text is lower case, so the heading is looked up lower-cased.
            const qsizetype at = spoken.indexOf(ch.title.toLower());
            ASSERT_GE(at, 0);
            // The reference is espeak-ng alone, at the same rate, saying everything before the
            // heading; the start may differ from it by up to 1.5 s.
            const double before = EspeakSeconds(spoken.left(at), c.rate, w.env.Root());
            EXPECT_NEAR(ch.startMs / 1000.0, before, 1.5) << spoken.left(at).toStdString();
            // Prints both timings into the test output to show how close they came.
            std::printf("%s: %.2f s, alone %.2f s\n", qPrintable(ch.title), ch.startMs / 1000.0,
                        before);
            if (i + 1 < tags.chapters.size()) {
                EXPECT_EQ(ch.endMs, tags.chapters[i + 1].startMs);
                EXPECT_LT(ch.startMs, ch.endMs);
            } else {
                // The last chapter must end with the decoded audio, with a tolerance that grows
                // 0.1 s per chunk. Three parts, for example, allow 0.8 s.
                EXPECT_NEAR(ch.endMs / 1000.0, samples / 22050.0, 0.5 + 0.1 * parts);
            }
        }
    }
}

// Books that say little still export; the tag holds what can be known.
TEST(AudiobookTags, BooksThatSayLittleExportWithWhatIsKnown) {
    // Each case edits the fixture's default Book and states the tag expected from the result.
    struct Case {
        const char* name;
        std::function<void(Book&)> change;
        bool tagged;
        QString title;
        QStringList chapters;
    };
    const Case cases[] = {
        {"contents point into the middle of files",
         [](Book& b) {
             // Merges the first two chapters into one file and renames its second heading's
             // anchor, so the contents entries point into the middle of a file.
             b.chapters = {b.chapters[0] + b.chapters[1], b.chapters[2]};
             b.chapters[0].replace("<h1 id=\"top\">Chapter Two", "<h1 id=\"two\">Chapter Two");
             b.navList =
                 "<ol><li><a href=\"ch1.xhtml#top\">Chapter One</a></li>"
                 "<li><a href=\"ch1.xhtml#two\">Chapter Two</a></li>"
                 "<li><a href=\"ch2.xhtml\">Chapter Three</a></li></ol>";
         },
         true, "The Lamp Keeper", kHeadings},
        {"nested entries",
         [](Book& b) {
             b.chapters[1] += "<h2>The Storm Breaks</h2><p>Thunder rolled over the bay.</p>";
             b.navList =
                 "<ol><li><a href=\"ch1.xhtml\">Chapter One</a></li>"
                 "<li><a href=\"ch2.xhtml\">Chapter Two</a><ol><li><a href=\"ch2.xhtml#s\">"
                 "The Storm Breaks</a></li></ol></li>"
                 "<li><a href=\"ch3.xhtml\">Chapter Three</a></li></ol>";
         },
         true,
         "The Lamp Keeper",
         {"Chapter One", "Chapter Two", "The Storm Breaks", "Chapter Three"}},
        {"no table of contents", [](Book& b) { b.navList.clear(); }, true, "The Lamp Keeper", {}},
        {"an empty title",
         [](Book& b) { b.metadata.replace("<dc:title>The Lamp Keeper</dc:title>", "<dc:title/>"); },
         true, "", kHeadings},
        {"a heading the text does not hold",
         [](Book& b) { b.navList.replace(">Chapter Two<", ">The Missing Middle<"); },
         true,
         "The Lamp Keeper",
         {"Chapter One", "Chapter Three"}},
        {"the package document is missing",
         [](Book& b) {
             // The container names content.opf while the package is written as other.opf, so the
             // package cannot be found.
             b.container =
                 "<rootfile full-path=\"OEBPS/content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
             b.opfPath = "OEBPS/other.opf";
         },
         false,
         "",
         {}},
    };
    // All books go through one export run, and book i is expected as b<i>.mp3.
    World w;
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.place.outputFolder = out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Book book;
        cases[i].change(book);
        const QString path = w.env.Root() + QString("/books/b%1.epub").arg(i);
        ASSERT_EQ(book.Write(path), "") << cases[i].name;
        r.books << path;
    }
    const QStringList failed = w.Export(r, {-1, 100, 10});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString mp3 = out + QString("/b%1.mp3").arg(i);
        // The converter may fail the book with no package; it must then leave no MP3. Otherwise,
        // that book is checked like the others.
        if (QString(c.name).startsWith("the package document is missing") &&
            failed.contains(r.books[static_cast<qsizetype>(i)])) {
            // The converter cannot read such a book either: no audio, as before.
            EXPECT_FALSE(PathExists(mp3));
            continue;
        }
        EXPECT_FALSE(failed.contains(r.books[static_cast<qsizetype>(i)]));
        ASSERT_TRUE(PathExists(mp3));
        // What follows the tag must still begin like an MP3.
        EXPECT_TRUE(LooksLikeMp3(AudioOf(ReadBytes(mp3))));
        const ReadBack tags = ReadTags(mp3);
        EXPECT_EQ(tags.tagged, c.tagged);
        EXPECT_EQ(tags.title, c.title);
        EXPECT_EQ(ChapterTitles(tags), c.chapters);
    }
}

// A hostile book costs its tag, never its audio.
TEST(AudiobookTags, HostileBooksStillExportTheirAudio) {
    QByteArray deep;
    // Each navPoint is opened and never closed, so the entries nest 100,000 deep.
    for (int i = 0; i < 100000; ++i) {
        deep += "<navPoint><navLabel><text>x</text></navLabel><content src=\"ch1.xhtml\"/>";
    }
    // Each entity expands to ten copies of the one before it, so &g; stands for a million copies
    // of a's text.
    const QByteArray laughs =
        "<!DOCTYPE html [<!ENTITY a \"laughlaughlaughlaughlaugh\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>";
    struct Case {
        const char* name;
        std::function<void(Book&)> spoil;
        bool tagged;
        int chapters;
        bool cover;
    };
    const Case cases[] = {
        {"a zip bomb for a cover",
         [](Book& b) { b.cover = QByteArray(epublimits::kDocumentBytes * 2, '\0'); }, true, 3,
         false},
        {"a zip bomb for contents",
         [](Book& b) {
             // Padding the contents past the document limit drops every chapter, but the cover is
             // kept.
             b.navList += "<!--" + QString(epublimits::kDocumentBytes + 1024, ' ') + "-->";
         },
         true, 0, true},
        {"an entity bomb in the contents",
         [&](Book& b) {
             b.nav = "<?xml version=\"1.0\"?>" + laughs +
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>c</title></head>"
                     "<body><nav epub:type=\"toc\"><ol><li><a href=\"ch1.xhtml\">&g;</a></li>"
                     "</ol></nav></body></html>";
         },
         true, 0, true},
        {"contents nested 100,000 deep",
         [&](Book& b) {
             b.navList.clear();
             b.ncx =
                 "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
                 "version=\"2005-1\"><navMap><navPoint><navLabel><text>Chapter One</text>"
                 "</navLabel><content src=\"ch1.xhtml\"/></navPoint>" +
                 deep + "</navMap></ncx>";
         },
         true, 0, true},
        {"a package document named with ..",
         [](Book& b) {
             // The first rootfile climbs out of the book with ".." and a usable one follows. Such
             // a book is expected to export untagged.
             b.container =
                 "<rootfile full-path=\"OEBPS/../../content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>"
                 "<rootfile full-path=\"OEBPS/content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
         },
         false, 0, false},
        {"a package document named absolutely",
         [](Book& b) {
             b.container =
                 "<rootfile full-path=\"/etc/passwd\" "
                 "media-type=\"application/oebps-package+xml\"/>"
                 "<rootfile full-path=\"OEBPS/content.opf\" "
                 "media-type=\"application/oebps-package+xml\"/>";
         },
         false, 0, false},
        {"contents that point at themselves and at a missing file",
         [](Book& b) {
             // Chapter One points at the contents document itself and Chapter Two at a file that
             // is not there, so only Chapter Three is expected.
             b.navList =
                 "<ol><li><a href=\"nav.xhtml\">Chapter One</a></li>"
                 "<li><a href=\"gone.xhtml\">Chapter Two</a></li>"
                 "<li><a href=\"ch3.xhtml\">Chapter Three</a></li></ol>";
         },
         true, 1, true},
        {"a cover that is not an image", [](Book& b) { b.cover = "GIF89a but really just words"; },
         true, 3, false},
    };
    World w;
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.place.outputFolder = out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Book book;
        cases[i].spoil(book);
        const QString path = w.env.Root() + QString("/books/h%1.epub").arg(i);
        ASSERT_EQ(book.Write(path), "") << cases[i].name;
        r.books << path;
    }
    // Every book must export, whatever was done to it.
    EXPECT_EQ(w.Export(r, {-1, 100, 10}), QStringList());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString mp3 = out + QString("/h%1.mp3").arg(i);
        ASSERT_TRUE(PathExists(mp3));
        // Each file must decode to more than 22050 samples of audio.
        EXPECT_GT(DecodedSamples(mp3, w.env.Root()), 22050);
        const ReadBack tags = ReadTags(mp3);
        EXPECT_EQ(tags.tagged, c.tagged);
        EXPECT_EQ(static_cast<int>(tags.chapters.size()), c.chapters);
        EXPECT_EQ(!tags.cover.isEmpty(), c.cover);
        // The title is checked only where a tag is expected.
        if (c.tagged) {
            EXPECT_EQ(tags.title, "The Lamp Keeper");
        }
    }
}

// Tags change nothing of the audio: behind the tag lie the same bytes as the chunks
// encoded one at a time and joined, and decoders read the same length from both.
TEST(AudiobookTags, TheAudioBehindTheTagIsTheJoinAsBefore) {
    World w;
    Book book;
    for (QString& chapter : book.chapters) {
        // Appends the text after each heading twice more, so rate -10 yields at least two chunks.
        chapter += chapter.section("</h1>", 1) + chapter.section("</h1>", 1);
    }
    const QString path = w.env.Root() + "/books/Keeper.epub";
    ASSERT_EQ(book.Write(path), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.books = {path};
    r.place.outputFolder = out;
    ASSERT_TRUE(w.Export(r, {-1, 100, -10}).isEmpty());
    const int parts = w.steps.back().parts;
    ASSERT_GE(parts, 2);

    const QString tagged = out + "/Keeper.mp3";
    const QByteArray bytes = ReadBytes(tagged);
    ASSERT_GT(Id3v2TagSize(bytes), 0);
    QByteArray joined;
    for (int j = 1; j <= parts; ++j) {
        // Encodes each kept chunk WAV on its own with lame -h and joins the results in part order.
        joined += w.EncodeKept(1, j, w.env.Root() + QString("/part%1.mp3").arg(j));
    }
    // The tagged file's audio must equal that join byte for byte.
    EXPECT_TRUE(AudioOf(bytes) == joined);
    const QString plain = w.env.Root() + "/plain.mp3";
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(joined);
    }
    const qint64 decoded = DecodedSamples(plain, w.env.Root());
    EXPECT_GT(decoded, 22050);
    EXPECT_EQ(DecodedSamples(tagged, w.env.Root()), decoded);
    // soxi -s prints the sample count, giving a second decoder's view of both files.
    auto soxi = [](const QString& mp3) {
        QProcess p;
        p.start("soxi", {"-s", mp3});
        p.waitForFinished(60000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    };
    const QString plainSamples = soxi(plain);
    // A count at or below 22050 is reported with the hint that soxi lacks MP3 support.
    EXPECT_GT(plainSamples.toLongLong(), 22050) << "soxi cannot read MP3 (libsox-fmt-mp3)";
    EXPECT_EQ(soxi(tagged), plainSamples);
}
