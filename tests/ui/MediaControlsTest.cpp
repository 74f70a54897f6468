// The media controls through a real session bus: the test script runs the tests under
// dbus-run-session, and the calls and property reads go through the bus daemon from a
// connection of their own, as a desktop's media panel would make them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QPushButton>
#include <QUrl>

#include "epub/BookMaker.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "ui/MediaControls.h"

namespace {

// Interface names for calls through the bus. The first is the media player interface, and the
// second is the standard D-Bus properties interface used for Get and for PropertiesChanged.
const QString kPlayer = "org.mpris.MediaPlayer2.Player";
const QString kProperties = "org.freedesktop.DBus.Properties";

// What the player says it changed, as a panel hears it.
class ChangeRecorder : public QObject {
    Q_OBJECT

public:
    // Changes pile up until a test clears them, so each step clears the list first and then sees
    // only its own signals.
    std::vector<QVariantMap> changes;

public slots:
    // Keeps only changes to the player interface. The list of invalidated properties is ignored.
    void Heard(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == kPlayer) {
            changes.push_back(changed);
        }
    }
};

class MediaControlsTest : public ::testing::Test {
protected:
    // Fails at once without a bus address. The named connection is separate from the form's own
    // connection, so its calls pass through the bus daemon. The controls are created only after
    // the first paint has happened. As the only copy running, they must get the plain service name
    // with no problem.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no session bus: run the tests under dbus-run-session (scripts/test does)";
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mpris-test-client"));
        ASSERT_TRUE(client->isConnected()) << client->lastError().message().toStdString();
        form = std::make_unique<Form1>(*env.ctx);
        form->SetEndApplication([] {});
        ASSERT_TRUE(form->Form_Load());
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 60000));
        controls = new MediaControls(*form);
        ASSERT_EQ(controls->Problem(), "");
        ASSERT_EQ(controls->ServiceName(), MediaControls::kServiceName);
        ASSERT_TRUE(client->connect(controls->ServiceName(), MediaControls::kObjectPath,
                                    kProperties, "PropertiesChanged", &recorder,
                                    SLOT(Heard(QString, QVariantMap, QStringList))));
    }
    // The form is released before the client. Disconnecting the named connection matters because
    // connectToBus reuses an existing connection of the same name, so without it the next test
    // would get the old connection.
    void TearDown() override {
        if (form) {
            form->close();
        }
        form.reset();
        client.reset();
        QDBusConnection::disconnectFromBus("mpris-test-client");
    }

    // The call waits up to 20 s, and the events are pumped for up to 25 s. A failure is only an
    // EXPECT, so the reply is returned anyway and may be an error with no arguments.
    QDBusMessage Call(const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            MediaControls::kServiceName, MediaControls::kObjectPath, interface, method);
        m.setArguments(args);
        // Asynchronous: the player answers on this thread, so the test waits with events.
        QDBusPendingCall pending = client->asyncCall(m, 20000);
        EXPECT_TRUE(WaitUntil([&] { return pending.isFinished(); }, 25000)) << method.toStdString();
        EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
        return pending.reply();
    }
    // Properties.Get answers with one value wrapped in QDBusVariant. A reply with no arguments
    // gives an invalid QVariant, which compares unequal to every expected value.
    QVariant Get(const QString& interface, const QString& property) {
        const QDBusMessage reply = Call(kProperties, "Get", {interface, property});
        if (reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments()[0].value<QDBusVariant>().variant();
    }
    // Metadata arrives as a D-Bus map of string to variant in a QDBusArgument, and qdbus_cast
    // turns it into a QVariantMap.
    QVariantMap Metadata() {
        return qdbus_cast<QVariantMap>(Get(kPlayer, "Metadata").value<QDBusArgument>());
    }
    QString Status() { return Get(kPlayer, "PlaybackStatus").toString(); }
    // True once any change recorded since the last clear sets PlaybackStatus to the given status.
    // An earlier change with the same status also counts, which is why the callers clear the list
    // first.
    bool StatusSignalled(const QString& status) {
        return WaitUntil([&] {
            return std::any_of(recorder.changes.begin(), recorder.changes.end(),
                               [&](const QVariantMap& c) {
                                   return c.value("PlaybackStatus").toString() == status;
                               });
        });
    }
    QString Caption() const { return form->PushButton2->text(); }

    TestEnv env;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<Form1> form;
    // TheCoverFileGoesWithTheControls deletes it itself to check what happens on destruction.
    MediaControls* controls = nullptr;  // owned by the form
    ChangeRecorder recorder;
};

}  // namespace

// Checks the root interface's fixed properties, and the player state with nothing loaded: stopped,
// unable to play but controllable, and showing the no-track id. A second copy in the same process,
// on a connection of its own, finds the name taken and gets the base name plus .instance and the
// process id. The block destroys its controls before that connection is dropped.
TEST_F(MediaControlsTest, TheApplicationIsOfferedOnTheBus) {
    const struct {
        const char* property;
        QVariant expected;
    } cases[] = {
        {"Identity", "Vocalyre"}, {"DesktopEntry", "io.github.brindlewick.Vocalyre"},
        {"CanRaise", true},       {"CanQuit", false},
        {"HasTrackList", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get("org.mpris.MediaPlayer2", c.property), c.expected) << c.property;
    }
    EXPECT_EQ(Status(), "Stopped");
    EXPECT_EQ(Get(kPlayer, "CanPlay"), false) << "nothing to read yet";
    EXPECT_EQ(Get(kPlayer, "CanControl"), true);
    EXPECT_EQ(Metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // With nothing to read a media key does nothing: no question, no message.
    Call(kPlayer, "PlayPause");
    EXPECT_EQ(Caption(), "Start Reading Aloud");
    EXPECT_TRUE(env.prompts.messages.empty());

    // A second running copy takes the name with its instance.
    Form1 second(*env.ctx);
    ASSERT_TRUE(second.Form_Load());
    const QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mpris-second-copy");
    {
        MediaControls secondControls(second, other);
        EXPECT_EQ(secondControls.ServiceName(),
                  QString(MediaControls::kServiceName) +
                      QString(".instance%1").arg(QCoreApplication::applicationPid()));
    }
    QDBusConnection::disconnectFromBus("mpris-second-copy");
    second.close();
}

// The built book has three chapters. The track's title is the current chapter's heading, or the
// book's title while CurrentChapter is negative. The cover must be a local file with the same
// bytes and mode 0600. The steps show that Play while playing and Pause while paused change
// nothing. Next goes from chapter 0 to 1 and then 2, Previous goes back to 1, the reading carries
// on, and each move is signalled as a Metadata change.
TEST_F(MediaControlsTest, MethodsDriveTheReadButtonAndThePropertiesFollowIt) {
    const QString book = env.Root() + "/books/The Lamp Keeper.epub";
    ASSERT_EQ(bookmaker::Book().Write(book), "");
    form->ShowBookText(book);
    ASSERT_TRUE(
        WaitUntil([&] { return !form->TextWorkRunning() && !form->BookInfoPending(); }, 120000));
    ASSERT_EQ(form->Chapters().size(), 3u);

    // The book: its title, author, cover, and the chapter as the track's title.
    QVariantMap data = Metadata();
    EXPECT_EQ(data.value("xesam:album").toString(), "The Lamp Keeper");
    EXPECT_EQ(data.value("xesam:artist").toStringList(),
              QStringList({"Ada Quill", "Bea Ink", "Ivo Brush"}));
    const QString chapterNow = form->CurrentChapter() >= 0
                                   ? bookmaker::kHeadings[form->CurrentChapter()]
                                   : QString("The Lamp Keeper");
    EXPECT_EQ(data.value("xesam:title").toString(), chapterNow);
    const QUrl art(data.value("mpris:artUrl").toString());
    ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
    QFile cover(art.toLocalFile());
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    EXPECT_EQ(cover.readAll(), bookmaker::PngBytes());
    // Zero-initialised, so if stat fails the mode reads 0 and the check fails instead of reading
    // leftover memory.
    struct stat st {};
    ::stat(QFile::encodeName(art.toLocalFile()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the cover is a private file";
    EXPECT_EQ(Get(kPlayer, "CanPlay"), true);

    const struct {
        const char* method;
        const char* caption;
        const char* status;
    } steps[] = {
        {"PlayPause", "Pause", "Playing"}, {"PlayPause", "Resume", "Paused"},
        {"Play", "Pause", "Playing"},      {"Play", "Pause", "Playing"},
        {"Pause", "Resume", "Paused"},     {"Pause", "Resume", "Paused"},
        {"Play", "Pause", "Playing"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.method);
        recorder.changes.clear();
        Call(kPlayer, s.method);
        EXPECT_EQ(Caption(), s.caption);
        EXPECT_EQ(Status(), s.status);
    }
    // Next and Previous go by chapter; the track's title follows.
    const struct {
        const char* method;
        int chapter;
    } moves[] = {{"Next", 1}, {"Next", 2}, {"Previous", 1}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.method);
        recorder.changes.clear();
        Call(kPlayer, m.method);
        EXPECT_EQ(Caption(), "Pause") << "still reading";
        EXPECT_EQ(form->CurrentChapter(), m.chapter);
        EXPECT_EQ(Metadata().value("xesam:title").toString(), bookmaker::kHeadings[m.chapter]);
        EXPECT_TRUE(WaitUntil([&] {
            return std::any_of(recorder.changes.begin(), recorder.changes.end(),
                               [&](const QVariantMap& c) { return c.contains("Metadata"); });
        })) << "the panel hears of the new chapter";
    }

    recorder.changes.clear();
    Call(kPlayer, "Stop");
    EXPECT_EQ(Caption(), "Start Reading Aloud");
    EXPECT_EQ(Status(), "Stopped");
    EXPECT_TRUE(StatusSignalled("Stopped"));

    // The read button pressed in the window is heard on the bus too.
    recorder.changes.clear();
    form->PushButton2->click();
    EXPECT_EQ(Status(), "Playing");
    EXPECT_TRUE(StatusSignalled("Playing"));
    form->PushButton2->click();
    EXPECT_EQ(Status(), "Paused");
    EXPECT_TRUE(StatusSignalled("Paused"));
}

// Deleting the controls must remove the cover file and release the bus name. New controls on the
// same form then get the plain service name again, without an instance suffix.
TEST_F(MediaControlsTest, TheCoverFileGoesWithTheControls) {
    const QString book = env.Root() + "/books/The Lamp Keeper.epub";
    ASSERT_EQ(bookmaker::Book().Write(book), "");
    form->ShowBookText(book);
    ASSERT_TRUE(
        WaitUntil([&] { return !form->TextWorkRunning() && !form->BookInfoPending(); }, 120000));
    const QString file = controls->CoverFile();
    ASSERT_TRUE(QFile::exists(file));
    delete controls;
    EXPECT_FALSE(QFile::exists(file));
    // The name is free again for the next copy.
    MediaControls again(*form);
    EXPECT_EQ(again.ServiceName(), MediaControls::kServiceName);
}

#include "MediaControlsTest.moc"
