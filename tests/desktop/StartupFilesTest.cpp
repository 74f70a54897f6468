#include <gtest/gtest.h>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <map>

#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

// Books and folders named when Vocalyre starts (its command line, which is also how a file
// manager's "Open With" reaches it) join the list as a drop adds them, and the first book
// they add is converted and shown.

namespace {

class StartupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        shelf_ = env_.Root() + "/My Books";
        ASSERT_TRUE(QDir().mkpath(shelf_ + "/Sea Stories"));
        river_ = Book("The River.epub", "The river ran fast past the mill.");
        hills_ = Book("Sea Stories/Hills & Valleys.epub", "Sheep grazed on the green hills.");
        harbour_ = Book("Sea Stories/Harbour.epub", "Gulls circled the harbour wall.");
        // A drop adds every file of a folder, books or not.
        notes_ = env_.WriteFile(shelf_ + "/Sea Stories/notes.txt", "Notes, not a book.");
        sentences_[notes_] = "Notes, not a book.";
    }

    void TearDown() override {
        if (form_) {
            form_->close();
        }
        QDir::setCurrent(previousFolder_);
    }

    QString Book(const QString& relative, const QString& sentence) {
        const QString path = shelf_ + "/" + relative;
        EXPECT_EQ(WriteEpub(path, "3.0", "Title", {"<p>" + sentence + "</p>"}), "");
        sentences_[path] = sentence;
        return path;
    }

    Form1& Load() {
        form_ = std::make_unique<Form1>(*env_.ctx);
        form_->SetEndApplication([] {});
        EXPECT_TRUE(form_->Form_Load());
        return *form_;
    }

    void Show() {
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    // Waits until every addition has arrived and the pane shows a converted book.
    bool Settled() {
        return WaitUntil(
            [&] {
                return form_->PendingAdditions() == 0 && !form_->FirstPaintPending &&
                       !form_->TextWorkRunning() && form_->BusyShares() == 0;
            },
            120000);
    }

    void ExpectPaneShows(const QString& book) {
        const QString text = form_->Text2->toPlainText();
        EXPECT_TRUE(text.contains(sentences_[book]))
            << book.toStdString() << " | " << text.toStdString();
        for (const auto& [other, sentence] : sentences_) {
            if (other != book) {
                EXPECT_FALSE(text.contains(sentence)) << other.toStdString();
            }
        }
        QTreeWidgetItem* current = form_->ListView1->currentItem();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->text(0), book);
        EXPECT_TRUE(env_.prompts.messages.empty()) << env_.prompts.Texts().join("|").toStdString();
    }

    TestEnv env_;
    QString previousFolder_ = QDir::currentPath();
    QString shelf_, river_, hills_, harbour_, notes_;
    std::map<QString, QString> sentences_;
    std::unique_ptr<Form1> form_;
};

TEST_F(StartupFiles, RelativeBookAndFolderJoinTheListAndTheBookIsShown) {
    // As main does it: the load step, the arguments, then the window appears.
    ASSERT_TRUE(QDir::setCurrent(shelf_));
    Form1& form = Load();
    form.OpenStartupFiles({"The River.epub", "Sea Stories/"});
    // Later changes of the current folder do not move what was named.
    QDir::setCurrent(env_.Root());
    Show();
    ASSERT_TRUE(Settled());

    QStringList rows = form.Rows();
    ASSERT_EQ(rows.size(), 4) << rows.join("|").toStdString();
    EXPECT_EQ(rows.first(), river_);
    rows.removeFirst();
    rows.sort();
    EXPECT_EQ(rows, QStringList({harbour_, hills_, notes_}));
    ExpectPaneShows(river_);
}

TEST_F(StartupFiles, AFolderFirstShowsItsFirstBookFound) {
    Form1& form = Load();
    Show();
    form.OpenStartupFiles({shelf_ + "/Sea Stories", river_});
    ASSERT_TRUE(Settled());

    const QStringList rows = form.Rows();
    ASSERT_EQ(rows.size(), 4) << rows.join("|").toStdString();
    EXPECT_EQ(rows.last(), river_);
    // Whatever the folder gave first (its order is the file system's) is the one shown.
    ExpectPaneShows(rows.first());
}

TEST_F(StartupFiles, BooksThatArriveBeforeTheFirstPaintWaitForTheConverter) {
    // The converter is only written once the window has been painted; a book listed before
    // that must not be handed to a converter that is not there yet.
    Form1& form = Load();
    form.OpenStartupFiles({QUrl::fromLocalFile(hills_).toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(WaitUntil([&] { return form.PendingAdditions() == 0; }, 60000));
    EXPECT_TRUE(form.FirstPaintPending);
    EXPECT_EQ(form.Rows(), QStringList({hills_}));
    EXPECT_EQ(form.MousePointer(), Pointer::Busy) << "the book waits and says so";

    Show();
    ASSERT_TRUE(Settled());
    ExpectPaneShows(hills_);
    EXPECT_EQ(form.MousePointer(), Pointer::Default);
}

TEST_F(StartupFiles, NothingNamedLeavesTheWindowAsItStarts) {
    Form1& form = Load();
    form.OpenStartupFiles({});
    form.OpenStartupFiles({QString(), QStringLiteral("http://example.com/a.epub")});
    Show();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(form.RowCount(), 0);
    EXPECT_TRUE(form.Text2->toPlainText().isEmpty());
}

}  // namespace
