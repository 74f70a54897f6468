#include <dirent.h>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "export/ExportFixture.h"
#include "support/HostilePaths.h"
#include "ui/Form1.h"

using namespace exporttest;

namespace {

const QString kDone = QStringLiteral("Done.");
const QString kLocked = QStringLiteral("You can not adjust because file is being saved now.");

// Children of this process still alive (a converter or an encoder left behind).
int LiveChildren() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return 0;
    }
    while (dirent* e = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != 'Z') {
            ++count;
        }
    }
    ::closedir(proc);
    return count;
}

class ExportUi : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<Form1>(*w.env.ctx);
        form->SetEndApplication([this] { ++ended; });
        ASSERT_TRUE(form->Form_Load());
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 20000))
            << "the first paint never finished";
        out = w.env.Root() + "/out";
        QDir().mkpath(out);
        form->Option1->click();
        form->Text3->setText(out);
        form->Slider2->setValue(-10);  // small chunks: 49 lines each
        w.env.prompts.messages.clear();
    }
    void WaitForDone(int timeoutMs = 120000) {
        ASSERT_TRUE(WaitUntil([&] { return !form->SaveInProgress; }, timeoutMs))
            << "the export never finished";
    }

    World w{false};  // the window's first paint unpacks the tool set
    std::unique_ptr<Form1> form;
    QString out;
    int ended = 0;
};

}  // namespace

TEST_F(ExportUi, EmptyListAndMissingFolderAreRefused) {
    Form1& f = *form;
    f.PushButton8->click();
    EXPECT_EQ(w.env.prompts.Texts(), QStringList{"No files added."});
    EXPECT_FALSE(f.SaveInProgress);

    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(1, "Tale")), "");
    f.AddRow(book);
    w.env.prompts.messages.clear();
    for (const QString& missing : {w.env.Root() + "/nowhere", book}) {  // a file is no folder
        f.Text3->setText(missing);
        f.PushButton8->click();
        EXPECT_EQ(w.env.prompts.Texts(),
                  QStringList{"Folder does not exist. Please select another folder."});
        EXPECT_EQ(w.env.prompts.messages[0].title, w.env.ctx->AppTitle());
        EXPECT_FALSE(f.SaveInProgress);
        EXPECT_FALSE(f.ExportRunning());
        w.env.prompts.messages.clear();
    }
    EXPECT_TRUE(Entries(out).isEmpty());
    EXPECT_FALSE(PathExists(w.temp + "/lame"));
}

TEST_F(ExportUi, TheWindowStaysUsableAndTheCaptionShowsProgress) {
    Form1& f = *form;
    const QString book = w.env.Root() + "/books/Long Road.epub";
    const QString broken = w.env.Root() + "/books/Broken.epub";
    const QString other = w.env.Root() + "/books/Other.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Road")), "");
    ASSERT_EQ(WriteBook(other, QStringList{"Orchard ladders leaned on the wall."}), "");
    w.env.WriteFile(broken, "not a book");
    f.AddRow(book);
    f.AddRow(broken);

    // Two voices that speak the same English text at clearly different lengths.
    const int first = f.Combo1->currentIndex();
    int second = -1;
    for (const char* name : {"Vietnamese", "Japanese", "Finnish", "Hindi"}) {
        second = f.Combo1->findText(QString::fromLatin1(name));
        if (second >= 0 && second != first) {
            break;
        }
    }
    ASSERT_GE(second, 0);

    std::mutex keptMutex;
    std::map<int, QString> kept;
    f.exportChunkRendered_ = [&](const ExportProgress& p, const QString& wav) {
        // The chunk's WAV and its text, which go with the export's folder.
        const QString copy = w.env.Root() + QString("/kept%1.wav").arg(p.part);
        QFile::remove(copy);
        QFile::copy(wav, copy);
        const QString text = w.env.Root() + QString("/kept%1.txt").arg(p.part);
        QFile::remove(text);
        QFile::copy(RemoveExtension(wav) + ".txt", text);
        std::lock_guard lock(keptMutex);
        kept[p.part] = copy;
    };
    QStringList captions;
    bool acted = false;
    QObject::connect(&f, &QWidget::windowTitleChanged, &f, [&](const QString& shown) {
        // The time left joins the caption once it is known; the steps are what counts here.
        const QString caption = shown.section(" - ", 0, 1);
        captions << caption;
        if (caption == "Vocalyre - book 1 of 2, part 1 of 3") {
            // While chunk 1 is rendered: another voice from the next chunk on ...
            f.Combo1->setCurrentIndex(second);
        }
        if (caption == "Vocalyre - book 1 of 2, part 2 of 3" && !acted) {
            acted = true;
            // ... a second click and the speed test are ignored, the sliders refuse ...
            f.PushButton8->click();
            f.PushButton14->click();
            EXPECT_FALSE(f.SpeedTestRunning());
            f.Slider1->setValue(f.Slider1->value() == 0 ? 1 : 0);
            // ... and a click on a book still shows its text.
            f.ShowBookText(other);
        }
    });
    const int volume = f.Slider1->value();
    f.PushButton8->click();
    EXPECT_TRUE(f.SaveInProgress);
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    EXPECT_TRUE(
        WaitUntil([&] { return f.Text2->toPlainText().contains("Orchard ladders"); }, 60000));
    // Reading aloud runs beside the export, with its own voice.
    EXPECT_TRUE(f.SaveInProgress) << "the export ended too soon to show anything";
    f.PushButton2->click();
    EXPECT_EQ(f.PushButton2->text(), "Pause");
    WaitForDone();
    EXPECT_TRUE(WaitUntil([&] { return f.PushButton2->text() == "Start Reading Aloud"; }, 60000));

    EXPECT_TRUE(acted);
    EXPECT_EQ(f.Slider1->value(), volume);
    EXPECT_TRUE(captions.contains("Vocalyre - book 1 of 2"));
    EXPECT_TRUE(captions.contains("Vocalyre - book 1 of 2, part 3 of 3"));
    EXPECT_TRUE(captions.contains("Vocalyre - book 2 of 2"));
    EXPECT_EQ(f.windowTitle(), "Vocalyre");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_EQ(
        w.env.prompts.Texts(),
        (QStringList{kLocked, kDone + "\r\n\r\nNo MP3 was made for:\r\n"
                                      "Broken.epub: the converter could not read this book"}));
    EXPECT_EQ(Entries(out), QStringList{"Long Road.mp3"});
    EXPECT_FALSE(PathExists(w.temp + "/lame"));

    // Chunk 1 spoke with the first voice, chunks 2 and 3 with the second.
    ASSERT_EQ(kept.size(), 3u);
    for (int part = 1; part <= 3; ++part) {
        const QString chunk = w.env.Root() + QString("/kept%1.txt").arg(part);
        const QString a = w.env.Root() + "/a.wav";
        const QString b = w.env.Root() + "/b.wav";
        SaveToWAV(chunk, a, {first, volume, -10});
        SaveToWAV(chunk, b, {second, volume, -10});
        const double sizeA = QFileInfo(a).size();
        const double sizeB = QFileInfo(b).size();
        ASSERT_GT(std::abs(sizeA - sizeB), 0.05 * sizeA) << "the voices sound too alike";
        const double size = QFileInfo(kept[part]).size();
        const bool likeA = std::abs(size - sizeA) < std::abs(size - sizeB);
        EXPECT_EQ(likeA, part == 1) << "part " << part;
    }
}

TEST_F(ExportUi, ClosingTheWindowEndsTheExportAndLeavesNoHalfFile) {
    Form1& f = *form;
    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(60, "Tale")), "");
    w.env.WriteFile(out + "/Tale.mp3", "an older export");
    f.AddRow(book);
    bool atPartTwo = false;
    QObject::connect(&f, &QWidget::windowTitleChanged, &f, [&](const QString& caption) {
        atPartTwo = atPartTwo || caption.section(" - ", 0, 1).endsWith("part 2 of 3");
    });
    f.PushButton8->click();
    ASSERT_TRUE(WaitUntil([&] { return atPartTwo; }, 60000));
    WaitUntil([] { return false; }, 50);  // chunk 1 is being encoded, chunk 2 rendered
    f.close();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(f.ExportRunning());
    EXPECT_EQ(LiveChildren(), 0);
    WaitUntil([] { return false; }, 200);
    EXPECT_TRUE(w.env.prompts.messages.empty()) << w.env.prompts.Texts().join("|").toStdString();
    EXPECT_EQ(Entries(out), QStringList{"Tale.mp3"});
    EXPECT_EQ(ReadBytes(out + "/Tale.mp3"), "an older export");
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

TEST_F(ExportUi, AnUnwritableFolderAndABrokenBookAreNamedInTheDoneBoxWithoutAClick) {
    Form1& f = *form;
    const QString shelf = w.env.Root() + "/shelf";
    UnwritableFolder folder(shelf);
    if (!folder.Usable()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString first = w.env.Root() + "/books/First.epub";
    const QString broken = w.env.Root() + "/books/Broken.epub";
    const QString last = shelf + "/Last.epub";
    ASSERT_EQ(WriteBook(first, Paragraphs(2, "First")), "");
    w.env.WriteFile(broken, "not a book");
    ASSERT_EQ(WriteBook(last, Paragraphs(2, "Last")), "");
    ASSERT_TRUE(folder.Lock());
    f.AddRow(first);
    f.AddRow(broken);
    f.AddRow(last);
    f.Option2->click();  // beside each book
    f.PushButton8->click();
    WaitForDone();
    // One box: "Done." with each failed book and why, one line each; nothing before it.
    const QString reason = folder.Reason();
    EXPECT_EQ(w.env.prompts.Texts(),
              QStringList{kDone +
                          "\r\n\r\nNo MP3 was made for:"
                          "\r\nBroken.epub: the converter could not read this book"
                          "\r\nLast.epub: " +
                          reason});
    EXPECT_TRUE(LooksLikeMp3(ReadBytes(w.env.Root() + "/books/First.mp3")));
    EXPECT_EQ(Entries(shelf), QStringList{"Last.epub"});
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

// Paths that are no regular files and a book whose converter hangs, listed with a good
// book: the window never freezes, a click on such a path reports why, and the Done box
// names each with its reason; the window's time limit is its stored setting.
TEST_F(ExportUi, NoRegularFileAndAHangingConverterAreNamedWithTheirReasons) {
    Form1& f = *form;
    const HostilePaths hostile(w.env.Root() + "/hostile");
    ASSERT_EQ(hostile.Paths().size(), 4);
    const QString hang = w.env.Root() + "/books/Hang.epub";
    const QString good = w.env.Root() + "/books/Good.epub";
    ASSERT_EQ(WriteBook(hang, Paragraphs(2, "Hang")), "");
    ASSERT_EQ(WriteBook(good, Paragraphs(2, "Good")), "");
    // The launcher runs the first ebook-convert on PATH: a stand-in that hangs on one book.
    const QString standIn = w.env.Root() + "/stand-in";
    w.env.WriteFile(standIn + "/ebook-convert",
                    "#!/bin/sh\ncase \"$1\" in\n*/Hang.epub) exec sleep 300;;\n"
                    "*) exec /usr/bin/ebook-convert \"$@\";;\nesac\n");
    QFile::setPermissions(standIn + "/ebook-convert",
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(standIn) + ":" + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    // Long enough for the real converter on a busy machine, short enough for a test.
    w.env.settings->Save("Convert Timeout", "12");

    f.ShowBookText(hostile.Paths().first());
    ASSERT_TRUE(WaitUntil([&] { return !w.env.prompts.messages.empty(); }, 5000));
    const auto& report = w.env.prompts.messages.front();
    EXPECT_EQ(report.title, "Application Error");
    EXPECT_TRUE(report.text.startsWith(hostile.Paths().first() + ": not a regular file\r\n"))
        << report.text.toStdString();
    EXPECT_EQ(f.Text2->toPlainText(), "");
    w.env.prompts.messages.clear();

    QString expected = kDone + "\r\n\r\nNo MP3 was made for:";
    for (const QString& p : hostile.Paths()) {
        f.AddRow(p);
        expected += "\r\n" + QFileInfo(p).fileName() + ": not a regular file";
    }
    f.AddRow(hang);
    f.AddRow(good);
    expected += "\r\nHang.epub: the converter took longer than 12 seconds";
    f.PushButton8->click();
    WaitForDone();
    EXPECT_EQ(w.env.prompts.Texts(), QStringList{expected});
    EXPECT_EQ(Entries(out), QStringList{"Good.mp3"});
    EXPECT_EQ(LiveChildren(), 0);
    EXPECT_TRUE(w.Leftovers().isEmpty()) << w.Leftovers().join(" ").toStdString();
}

// The format drop-down in the save area: it overlaps no other control, names the format
// on the export button, is remembered, and decides the file the export writes.
TEST_F(ExportUi, TheFormatChoiceNamesTheButtonIsRememberedAndDecidesTheFile) {
    Form1& f = *form;
    QComboBox* combo = f.Combo2;
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->parentWidget(), f.Frame6);
    EXPECT_TRUE(QRect(QPoint(), f.Frame6->size()).contains(combo->geometry()));
    for (QWidget* other : {static_cast<QWidget*>(f.Option1), static_cast<QWidget*>(f.Option2),
                           static_cast<QWidget*>(f.Frame3)}) {
        EXPECT_FALSE(combo->geometry().intersects(other->geometry()))
            << other->objectName().toStdString();
    }
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    EXPECT_EQ(items, (QStringList{"MP3", "M4B", "Opus"}));
    EXPECT_EQ(f.PushButton8->text(), "Save Audio As MP3");

    // Chosen from the keyboard, as a user does.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "M4B");
    EXPECT_EQ(f.PushButton8->text(), "Save Audio As M4B");
    EXPECT_EQ(w.env.settings->Get("AudiobookFormat"), "m4b");
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(f.PushButton8->text(), "Save Audio As Opus");
    QTest::keyClick(combo, Qt::Key_Up);

    // A window opened later shows the choice.
    {
        Form1 later(*w.env.ctx);
        later.SetEndApplication([] {});
        ASSERT_TRUE(later.Form_Load());
        EXPECT_EQ(later.Combo2->currentText(), "M4B");
        EXPECT_EQ(later.PushButton8->text(), "Save Audio As M4B");
    }

    const QString book = w.env.Root() + "/books/Tale.epub";
    ASSERT_EQ(WriteBook(book, Paragraphs(2, "Tale")), "");
    f.AddRow(book);
    f.PushButton8->click();
    WaitForDone();
    EXPECT_EQ(w.env.prompts.Texts(), QStringList{kDone});
    EXPECT_EQ(Entries(out), QStringList{"Tale.m4b"});
    EXPECT_EQ(ReadBytes(out + "/Tale.m4b").mid(4, 8), "ftypM4B ");

    // A file per chapter: remembered, and the book becomes a folder with its playlist.
    EXPECT_FALSE(f.Check1->isChecked());
    f.Check1->click();
    EXPECT_EQ(w.env.settings->Get("SplitChapters"), "True");
    w.env.prompts.messages.clear();
    f.PushButton8->click();
    WaitForDone();
    EXPECT_EQ(w.env.prompts.Texts(), QStringList{kDone});
    const QStringList files = Entries(out + "/Tale");
    ASSERT_EQ(files.size(), 2) << files.join(" ").toStdString();
    EXPECT_TRUE(files[0].startsWith("01 - ") && files[0].endsWith(".m4b"))
        << files[0].toStdString();
    EXPECT_EQ(files[1], "Tale.m3u8");
    Form1 later(*w.env.ctx);
    later.SetEndApplication([] {});
    ASSERT_TRUE(later.Form_Load());
    EXPECT_TRUE(later.Check1->isChecked());
}
