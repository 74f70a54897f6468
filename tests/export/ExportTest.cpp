/*
 * Checks the audio export end to end through the fixture's World, covering several areas: where
 * each MP3 lands and how it is named, the progress caption and time-left settling, and how chunks
 * are rendered, encoded and joined. It also covers how failures, full or unwritable disks, stops
 * and halted renders leave the output and working folders. Most tests build books with WriteBook,
 * run w.Export with an ExportRequest, then compare the output folder's entries, the MP3 bytes and
 * w.FailureLines(). Many end by asserting that w.Leftovers() is empty. Byte equality with
 * w.EncodeKept, which encodes a chunk's WAV by hand, is how a target is shown to be whole and in
 * order. Tests that need a mounted tmpfs skip themselves when mounting is not permitted.
 */
#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <optional>
#include <thread>

#include "export/ExportFixture.h"
#include "text/ProcessRunner.h"

using namespace exporttest;

namespace {

// Joins every text the scripted prompts showed, with a separator line between them, so a failed
// expectation prints all of them at once; it is used only as failure output.
QString Shown(const ScriptedPrompts& prompts) {
    return prompts.Texts().join("\n----\n");
}

}  // namespace

// The besideBook option wins over the typed folder, as the first case shows with /ignored. A
// trailing separator is dropped, so /out/ and /out give the same target. Only the last extension
// is replaced: My.Novel.epub becomes My.Novel.mp3, while .hidden and noext just gain .mp3.
TEST(ExportTargetPath, NameRules) {
    // With neither option chosen, the book's own folder is used only when it exists; the
    // /no/such/folder case falls back to the root and gives /b.mp3.
    const QString books = QDir::tempPath();  // a folder that exists
    struct Case {
        QString book;
        bool outputFolderChosen, besideBookChosen;
        QString outputFolder;
        QString target;
    };
    const std::vector<Case> cases{
        {"/books/My.Novel.epub", false, true, "/ignored", "/books/My.Novel.mp3"},
        {"/books/My.Novel.epub", true, false, "/out/", "/out/My.Novel.mp3"},
        {"/books/My.Novel.epub", true, false, "/out", "/out/My.Novel.mp3"},
        {"/books/.hidden", true, false, "/out", "/out/.hidden.mp3"},
        {"/books/noext", true, false, "/out", "/out/noext.mp3"},
        {"/books/a \"q\" $(x).epub", false, true, "", "/books/a \"q\" $(x).mp3"},
        // Neither option: the book's folder when it exists, else the root.
        {books + "/b.epub", false, false, "/out", books + "/b.mp3"},
        {"/no/such/folder/b.epub", false, false, "/out", "/b.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            ExportTargetPath(c.book, {c.outputFolderChosen, c.besideBookChosen, c.outputFolder}),
            c.target)
            << c.book.toStdString();
    }
}

TEST(ExportProgressCaption, BookAndPart) {
    // With part and parts both 0, the caption names only the book; a seconds field adds a
    // time-left clause after the part.
    EXPECT_EQ(ExportProgressCaption({2, 5, 0, 0}), "Vocalyre - book 2 of 5");
    EXPECT_EQ(ExportProgressCaption({2, 5, 3, 8}), "Vocalyre - book 2 of 5, part 3 of 8");
    struct Case {
        qint64 seconds;
        QString caption;
    };
    // Whole minutes, rounded; under a minute never a number; hours past an hour and a half.
    for (const Case& c :
         {Case{0, "less than a minute left"}, Case{59, "less than a minute left"},
          Case{60, "about 1 min left"}, Case{89, "about 1 min left"}, Case{90, "about 2 min left"},
          Case{14 * 60 + 10, "about 14 min left"}, Case{89 * 60, "about 89 min left"},
          Case{125 * 60, "about 2 h 5 min left"}}) {
        // Worked rounding: 89 s is about 1.48 min and shows 1, while 90 s rounds up to 2. 89 min
        // stays in minutes, but 125 min is past an hour and a half and is shown as 2 h 5 min.
        EXPECT_EQ(ExportProgressCaption({2, 5, 3, 8, c.seconds}),
                  "Vocalyre - book 2 of 5, part 3 of 8 - " + c.caption)
            << c.seconds;
    }
}

TEST(Export, OneChunkBookIsEncodedStraightToTheTarget) {
    World w;
    ASSERT_TRUE(w.unpackErrors.isEmpty()) << w.unpackErrors.join("\n").toStdString();
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    const QString book = w.env.Root() + "/shelf/Short Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(3, "Short")), "");

    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out + "/";  // typed with a trailing separator
    const QStringList failed = w.Export(r);

    EXPECT_TRUE(failed.isEmpty()) << failed.join("|").toStdString();
    EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
    EXPECT_EQ(Entries(out), QStringList{"Short Tale.mp3"});
    const QByteArray mp3 = ReadBytes(out + "/Short Tale.mp3");
    EXPECT_TRUE(LooksLikeMp3(mp3));
    EXPECT_GT(DecodedSamples(out + "/Short Tale.mp3", w.env.Root()), 22050);
    // No parts, WAVs, encoder or converter output are left in the working folder.
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
    // steps[0] is the part-0 step taken before any chunk. steps[1] is the only chunk, so its part
    // and parts are both 1.
    ASSERT_EQ(w.steps.size(), 2u);
    EXPECT_EQ(w.steps[1].part, 1);
    EXPECT_EQ(w.steps[1].parts, 1);

    // The chunk's WAV, encoded by hand, gives the same bytes behind the book's tag.
    EXPECT_GT(Id3v2TagSize(mp3), 0);
    EXPECT_EQ(w.EncodeKept(1, 1, w.env.Root() + "/ref.mp3"), Mp3Audio(mp3));
}

TEST(Export, ThreeChunksAreJoinedInOrderAndMatchOneAtATime) {
    World w;
    const QString book = w.env.Root() + "/books/Long Road.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Road")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);

    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    // Two encoders can work on earlier chunks while a later one renders; peak is then read as the
    // most WAVs alive at once.
    r.encoders = 2;
    int peak = 0;
    ASSERT_TRUE(w.Export(r, {-1, 100, -10}, {}, &peak).isEmpty())
        << Shown(w.env.prompts).toStdString();
    const int parts = w.steps.back().parts;
    ASSERT_EQ(parts, 3) << "the book should cut into three chunks at rate -10";
    EXPECT_LE(peak, 3);  // one WAV per encoder plus the one being rendered
    EXPECT_GE(peak, 2);  // ... and the encoder did work while the next chunk was rendered
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();

    // The same WAVs encoded one at a time and concatenated in order give the same bytes,
    // and the join sounds as long as its parts together.
    const QByteArray joined = Mp3Audio(ReadBytes(out + "/Long Road.mp3"));
    QByteArray concatenated;
    qint64 partSamples = 0;
    // EncodeKept(1, j, ...) encodes chunk j of book 1 on its own. The bytes of parts 1 to 3,
    // appended in order, must equal the joined audio, so the join is plain concatenation with no
    // reordering and no re-encoding.
    for (int j = 1; j <= 3; ++j) {
        const QString part = w.env.Root() + QString("/part%1.mp3").arg(j);
        const QByteArray bytes = w.EncodeKept(1, j, part);
        EXPECT_TRUE(LooksLikeMp3(bytes));
        concatenated += bytes;
        partSamples += DecodedSamples(part, w.env.Root());
    }
    EXPECT_EQ(joined.size(), concatenated.size());
    // Compared with EXPECT_TRUE so a mismatch does not print two large arrays; the size check
    // above gives the readable numbers.
    EXPECT_TRUE(joined == concatenated);
    EXPECT_GT(partSamples, 3 * 22050);
    // Each part carries the encoder's own lead-in and tail, which a decoder trims only at
    // the very start and end: the join is longer by at most two frames per inner boundary.
    const qint64 joinedSamples = DecodedSamples(out + "/Long Road.mp3", w.env.Root());
    EXPECT_GE(joinedSamples, partSamples);
    // Worked bound: 3 parts have 2 inner boundaries, so the decoded join may exceed the parts' sum
    // by at most 2 * 2 * 576 = 2304 samples.
    EXPECT_LE(joinedSamples - partSamples, (parts - 1) * 2 * 576);
}

TEST(Export, OptionsDecideTheFolderAndABadBookIsSkippedAndNamed) {
    World w;
    const QString shelf = w.env.Root() + "/books";
    const QString novel = shelf + "/My.Novel.epub";
    const QString broken = shelf + "/Broken.epub";
    ASSERT_EQ(WriteBook(novel, Paragraphs(2, "Novel")), "");
    w.env.WriteFile(broken, "this is not a zip archive");
    // Quotes, $(...) and back-quotes reach the programs as plain characters.
    const QString odd = w.env.Root() + "/odd $(touch pwned) `touch pwned2`/a \"q\" $HOME.epub";
    ASSERT_EQ(WriteBook(odd, Paragraphs(2, "Odd")), "");

    ExportRequest r;
    r.books = {broken, novel, odd};
    // The typed folder does not exist and is not chosen, so with besideBook set, each MP3 must
    // land next to its own book.
    r.place.outputFolderChosen = false;
    r.place.besideBookChosen = true;
    r.place.outputFolder = "/no/such/folder";
    const QStringList failed = w.Export(r);

    // Only the unreadable archive fails. It is listed first, yet the books after it are still
    // exported, and it is named by file name with a reason.
    EXPECT_EQ(failed, QStringList{broken});
    EXPECT_EQ(w.FailureLines(), QStringList{"Broken.epub: the converter could not read this book"});
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(shelf + "/My.Novel.mp3")));
    EXPECT_FALSE(PathExists(shelf + "/Broken.mp3"));
    // Only .epub is replaced in the odd book's target, so the quotes and $HOME stay literally in
    // the name.
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(QFileInfo(odd).absolutePath() + "/a \"q\" $HOME.mp3")));
    // No file from the $(...) or back-quoted commands appears, either in the root or in the
    // current directory, so the path reached the programs as plain argument text.
    EXPECT_FALSE(PathExists(w.env.Root() + "/pwned"));
    EXPECT_FALSE(PathExists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(PathExists(QDir::currentPath() + "/pwned2"));
    EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(Export, TwoBooksOfOneNameEndAsOneFileTheSecondOne) {
    World w;
    const QString first = w.env.Root() + "/a/Same.epub";
    const QString second = w.env.Root() + "/b/Same.epub";
    ASSERT_EQ(WriteBook(first, Paragraphs(1, "First")), "");
    ASSERT_EQ(WriteBook(second, Paragraphs(3, "Second")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);

    ExportRequest r;
    r.books = {first, second};
    r.place.outputFolder = out;
    ASSERT_TRUE(w.Export(r).isEmpty());
    // Both books map to out/Same.mp3. The second book's export replaces the first's, so the file's
    // audio equals book 2's single chunk.
    EXPECT_EQ(Entries(out), QStringList{"Same.mp3"});
    EXPECT_EQ(Mp3Audio(ReadBytes(out + "/Same.mp3")),
              w.EncodeKept(2, 1, w.env.Root() + "/second.mp3"));
}

TEST(Export, FailingOrMissingEncoderLeavesNoMp3AndTheOldTargetStands) {
    World w;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Tale")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    w.env.WriteFile(out + "/Tale.mp3", "an older export");

    struct Case {
        const char* what;
        std::function<void(const QString& lame)> plant;
        QString reason;
    };
    const std::vector<Case> cases{
        // Writes half a file and fails, as lame does on a full disk.
        {"failing",
         [&](const QString& lame) {
             QFile::remove(lame);
             // The script writes four bytes to its third argument before failing, so a partial MP3
             // exists when the failure is reported; the case checks that none of it reaches out.
             w.env.WriteFile(lame,
                             "#!/bin/sh\nprintf 'half' > \"$3\"\n"
                             "echo 'Error writing mp3 output' >&2\nexit 1\n");
             QFile::setPermissions(lame, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         "Tale.epub: the encoder failed: Error writing mp3 output"},
        // Something that cannot be run stands where the encoder should be.
        {"missing",
         [&](const QString& lame) {
             QFile::remove(lame);
             // A directory under the encoder's name cannot be run, which the export reports with
             // the system's Permission denied text.
             QDir().mkpath(lame);
         },
         "Tale.epub: the encoder could not be started: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRequest r;
        r.books = {book};
        r.place.outputFolder = out;
        // The export writes its own encoder into its folder before the first book.
        EXPECT_EQ(w.Export(r, {-1, 100, -10},
                           [&](const ExportProgress& p) {
                               // By the part-0 step the export's folder and its own encoder exist.
                               // Replacing that encoder there makes this run use the broken one.
                               if (p.part == 0) {
                                   ASSERT_EQ(w.ExportFolders().size(), 1);
                                   c.plant(w.ExportFolders()[0] + "/lame");
                               }
                           }),
                  QStringList{book});
        EXPECT_EQ(w.FailureLines(), QStringList{c.reason});
        EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
        // For both cases, the older file survives byte for byte and nothing is left beside it.
        EXPECT_EQ(ReadBytes(out + "/Tale.mp3"), "an older export");
        EXPECT_EQ(Entries(out), QStringList{"Tale.mp3"});
        EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
    }
    // With the real encoder back the same book is exported.
    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    // This run plants nothing, and the same book now succeeds, so the earlier failures came from
    // the planted encoder and not from the book.
    EXPECT_TRUE(w.Export(r).isEmpty());
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(out + "/Tale.mp3")));
}

TEST(Export, AFullDiskNamesItsReasonAndKeepsTheOldMp3) {
    World w;
    const QString small = w.env.Root() + "/small";
    // Mounts a tmpfs of the given size at small, so every target of this test goes to that tiny
    // filesystem.
    SmallDisk disk(small, "48k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    }
    const QString fits = w.env.Root() + "/books/Fits.epub";
    const QString big = w.env.Root() + "/books/Big.epub";
    const QString joined = w.env.Root() + "/books/Joined.epub";
    ASSERT_EQ(WriteBook(fits, Paragraphs(1, "Fits")), "");
    ASSERT_EQ(WriteBook(big, Paragraphs(20, "Big")), "");
    ASSERT_EQ(WriteBook(joined, Paragraphs(60, "Joined")), "");
    w.env.WriteFile(small + "/Big.mp3", "an older export");

    ExportRequest r;
    // The order matters: Big fails first, Fits must still be written after a failure, and Joined
    // fails only when its chunks are joined.
    r.books = {big, fits, joined};
    r.place.outputFolder = small;
    const QStringList failed = w.Export(r);
    // The one-chunk book too big for the disk, and the three-chunk book whose join does not
    // fit, produce nothing; the small one between them is done. Nobody is asked anything.
    EXPECT_EQ(failed, (QStringList{big, joined}));
    EXPECT_EQ(w.FailureLines(), (QStringList{"Big.epub: No space left on device",
                                             "Joined.epub: No space left on device"}));
    EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
    EXPECT_EQ(Entries(small), (QStringList{"Big.mp3", "Fits.mp3"}));
    // Big.mp3 still holds the older text, so the failed write neither replaced nor truncated it.
    EXPECT_EQ(ReadBytes(small + "/Big.mp3"), "an older export");
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(small + "/Fits.mp3")));
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(Export, ATargetWithTheLongestNameAFolderAllowsIsWritten) {
    World w;
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    // 244 characters: with ".mp3" the name still fits, with anything added around it not.
    const QString name = QString("A Legal Name ").repeated(19).left(244);
    const QString book = w.env.Root() + "/books/" + name + ".epub";
    const QString shortName = w.env.Root() + "/books/short.epub";
    ASSERT_EQ(WriteBook(shortName, Paragraphs(2, "Long")), "");
    ASSERT_TRUE(QFile::rename(shortName, book));
    const QString other = w.env.Root() + "/books/After.epub";
    ASSERT_EQ(WriteBook(other, Paragraphs(1, "After")), "");
    w.env.WriteFile(out + "/" + name + ".mp3", "an older export");

    ExportRequest r;
    r.books = {book, other};
    r.place.outputFolder = out;
    EXPECT_TRUE(w.Export(r).isEmpty()) << w.FailureLines().join("\n").toStdString();
    EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
    EXPECT_EQ(Entries(out), (QStringList{name + ".mp3", "After.mp3"}));
    EXPECT_EQ(Mp3Audio(ReadBytes(out + "/" + name + ".mp3")),
              w.EncodeKept(1, 1, w.env.Root() + "/r.mp3"));
}

TEST(Export, TimeLeftSettlesUpwardsButNeverStaysAboveTheEstimate) {
    struct Case {
        double shown, since, estimate, expected;
    };
    const Case cases[] = {
        {-1, 0, 100, 100},    // the first estimate is shown as it is
        {100, 10, 90, 90},    // on course: it simply counts down
        {100, 10, 190, 140},  // a jump up moves it half of the way
        {100, 10, 10, 10},    // a lower estimate is taken as it is
        {5, 10, 40, 20},      // counted down past zero, it starts again from zero
    };
    // Traces: in case three, counting down gives 100 - 10 = 90, and moving half-way to 190 gives
    // 90 + 50 = 140. In the last case, 5 - 10 falls below zero, so it restarts at 0 and moves
    // half-way to 40, giving 20.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SettleTimeLeft(c.shown, c.since, c.estimate), c.expected)
            << c.shown << " " << c.since << " " << c.estimate;
    }
}

TEST(Export, TheWorkDoneMovesWithinAChunkWhileItIsSpokenAndEncoded) {
    World w;
    const QString book = w.env.Root() + "/books/Long.epub";
    // At rate 10, even 500 paragraphs make a single chunk, as the loop asserts, so every progress
    // report lies inside part 1.
    ASSERT_EQ(WriteBook(book, Paragraphs(500, "Long")), "");
    ExportRequest r;
    r.books = {book};
    r.tempFolder = w.temp;
    r.place.outputFolder = w.env.Root() + "/books";
    // Reports are gathered under a mutex because progressChanged may be called from a thread other
    // than the test's.
    std::mutex mutex;
    std::vector<ExportProgress> seen;
    ExportHooks hooks;
    hooks.stepStarting = [](const ExportProgress&) {
        return std::optional<VoiceChoice>(VoiceChoice{-1, 100, 10});
    };
    hooks.progressChanged = [&](const ExportProgress& p) {
        std::lock_guard lock(mutex);
        seen.push_back(p);
    };
    AudioExport exporter(r, hooks);
    ASSERT_TRUE(exporter.Run().isEmpty()) << exporter.Failures().size();
    // One chunk: every move of the bar is inside it.
    QList<double> shares;
    for (const ExportProgress& p : seen) {
        ASSERT_EQ(p.parts, 1);
        // shares keeps only each rise of done, so its size counts distinct moves. At least 4 rises
        // shows the bar moving inside the chunk rather than jumping at its end.
        if (shares.isEmpty() || p.done > shares.back()) {
            shares << p.done;
        }
        EXPECT_GE(p.done, shares.back());  // never backwards
    }
    EXPECT_GE(shares.size(), 4) << "the share done moved only " << shares.size() << " times";
    EXPECT_GT(shares.back(), 0.5);
    EXPECT_LE(shares.back(), 1.0);
}

TEST(Export, TimeLeftIsKnownOnceTheFirstChunkIsEncoded) {
    World w;
    const QString book = w.env.Root() + "/books/Road.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Road")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    ExportRequest r;
    r.books = {book};
    r.place.outputFolder = out;
    r.encoders = 1;  // part 3 starts only once part 1 has been encoded
    ASSERT_TRUE(w.Export(r).isEmpty());
    // Four steps: the part-0 step and three chunks. Steps 0 and 1 come before any chunk is
    // encoded, so their secondsLeft is -1. With one encoder, part 1 has been encoded by step 3, so
    // an estimate exists there.
    ASSERT_EQ(w.steps.size(), 4u);
    EXPECT_EQ(w.steps[0].secondsLeft, -1);
    EXPECT_EQ(w.steps[1].secondsLeft, -1);
    EXPECT_GE(w.steps[3].secondsLeft, 0);
    ASSERT_EQ(w.outcomes.size(), 1u);
    EXPECT_EQ(w.outcomes[0].result, BookOutcome::Result::Saved);
    EXPECT_EQ(w.outcomes[0].target, out + "/Road.mp3");
}

TEST(Export, AWorkingFolderWithNoRoomForTheExportIsOneReportAndEveryBookFails) {
    World w;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(1, "Tale")), "");
    const QString locked = w.env.Root() + "/locked";
    // Lock makes the mounted folder unwritable, and Reason gives the error text that every failure
    // line must carry.
    UnwritableFolder folder(locked);
    if (!folder.Usable()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    ASSERT_TRUE(folder.Lock());
    const QString reason = folder.Reason();
    ExportRequest r;
    // The same book is listed twice: the working-folder problem fails both entries but is reported
    // only once.
    r.books = {book, book};
    r.tempFolder = locked;
    r.place.outputFolder = w.env.Root() + "/books";

    // The window's hook: the standard report for the procedure's step, then the outcome.
    EXPECT_EQ(w.Export(r), (QStringList{book, book}));
    ASSERT_EQ(w.env.prompts.messages.size(), 1u) << Shown(w.env.prompts).toStdString();
    EXPECT_EQ(w.env.prompts.messages[0].title, "Application Error");
    EXPECT_TRUE(w.env.prompts.messages[0].text.contains("PushButton8_Click at line 108"))
        << Shown(w.env.prompts).toStdString();
    EXPECT_EQ(w.FailureLines(), (QStringList{"Tale.epub: " + reason, "Tale.epub: " + reason}));

    // Any other front-end gets the failure itself, to word as it likes.
    std::vector<StepFailure> problems;
    ExportHooks hooks;
    hooks.stepStarting = [](const ExportProgress&) { return std::optional<VoiceChoice>{}; };
    // CollectInto stores each StepFailure instead of showing a message, so the count, line and
    // reason can be checked directly.
    hooks.problem = CollectInto(problems);
    AudioExport exporter(r, hooks);
    EXPECT_EQ(exporter.Run(), (QStringList{book, book}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 108);
    EXPECT_EQ(problems[0].error.Reason(), reason);
    EXPECT_EQ(Entries(w.env.Root() + "/books", "*.mp3"), QStringList{});
}

TEST(Export, AFolderThatBecomesUnwritableFailsOnlyItsBooks) {
    World w;
    const QString shelf = w.env.Root() + "/shelf";
    UnwritableFolder folder(shelf);
    if (!folder.Usable()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString first = shelf + "/First.epub";
    const QString second = shelf + "/Second.epub";
    const QString third = w.env.Root() + "/books/Third.epub";
    for (const QString& b : {first, second, third}) {
        ASSERT_EQ(WriteBook(b, Paragraphs(1, GetFileName(b))), "");
    }
    ExportRequest r;
    r.books = {first, second, third};
    r.place.outputFolderChosen = false;
    r.place.besideBookChosen = true;
    bool locked = false;
    // Unwritable once the first book is saved.
    const QStringList failed = w.Export(r, {-1, 100, -10}, {}, nullptr, [&](const BookOutcome& o) {
        // bookDone for book 1 fires after it is saved. Locking then makes Second's folder
        // unwritable, while Third goes to another folder and still succeeds.
        if (o.book == 1) {
            locked = folder.Lock();
        }
    });
    ASSERT_TRUE(locked);
    EXPECT_EQ(failed, QStringList{second});
    EXPECT_EQ(w.FailureLines(), QStringList{"Second.epub: " + folder.Reason()});
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(shelf + "/First.mp3")));
    // The pattern *.mp3* also matches any name that begins with a target's name, so no partial
    // file may survive in the locked folder.
    EXPECT_EQ(Entries(shelf, "*.mp3*"), QStringList{"First.mp3"});
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(w.env.Root() + "/books/Third.mp3")));
    EXPECT_TRUE(w.env.prompts.messages.empty()) << Shown(w.env.prompts).toStdString();
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(Export, StopEndsEverythingAndLeavesNoHalfTarget) {
    World w;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Tale")), "");
    const QString out = w.env.Root() + "/out";
    QDir().mkpath(out);
    w.env.WriteFile(out + "/Tale.mp3", "an older export");

    ExportRequest r;
    r.books = {book, book};
    r.place.outputFolder = out;
    r.tempFolder = w.temp;
    // Atomic because stepStarting runs on the export's side while WaitUntil polls the flag from
    // the test's thread.
    std::atomic<bool> atPartTwo{false};
    ExportHooks hooks;
    hooks.problem = ReportThrough(w.env.prompts);
    hooks.stepStarting = [&](const ExportProgress& p) -> std::optional<VoiceChoice> {
        if (p.part == 2) {
            atPartTwo = true;
        }
        return VoiceChoice{-1, 100, -10};
    };
    AudioExport exporter(r, hooks);
    bool finished = false;
    QObject context;
    // Start runs the export asynchronously; its done callback is tied to context and must not fire
    // after a stop.
    exporter.Start(&context, [&](const QStringList&) { finished = true; });
    ASSERT_TRUE(WaitUntil([&] { return atPartTwo.load(); }, 60000));
    QThread::msleep(50);  // into the second chunk's rendering, the first chunk encoding
    exporter.StopAndWait();
    EXPECT_FALSE(exporter.Running());
    // A predicate that never holds makes this just wait 100 ms, giving any queued done callback
    // time to arrive before finished is checked.
    WaitUntil([] { return false; }, 100);
    EXPECT_FALSE(finished);
    EXPECT_EQ(ReadBytes(out + "/Tale.mp3"), "an older export");
    EXPECT_EQ(Entries(out), QStringList{"Tale.mp3"});
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST(Export, AStoppedRenderEndsSoonAndLeavesNoWav) {
    World w;
    QByteArray text;
    // 400 repeats of one long sentence make a chunk long enough that the render is still running
    // when it is stopped.
    for (int i = 0; i < 400; ++i) {
        text += "harbour bells rang twice over the quiet fields and the lantern burned. ";
    }
    const QString chunk = w.env.WriteFile("chunk.txt", text);
    const QString wav = w.env.Root() + "/chunk.wav";
    SaveToWavOutcome outcome;
    std::thread render([&] { outcome = SaveToWAV(chunk, wav, {-1, 100, -10}); });
    // Waits until the render has a voice, then lets it speak for 100 ms before stopping it from
    // this thread.
    ASSERT_TRUE(WaitUntil([] { return CurrentRenderVoice() != nullptr; }, 10000));
    QThread::msleep(100);
    // Read again because the render may have ended in the meantime, leaving no voice to stop.
    if (auto voice = CurrentRenderVoice()) {
        voice->Stop();
    }
    render.join();
    // A stopped render must report a speak error and leave no WAV behind.
    EXPECT_TRUE(outcome.speakError.has_value());
    EXPECT_FALSE(PathExists(wav));
}
