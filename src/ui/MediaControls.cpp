/*
 * Offers the window's reading to the desktop as an MPRIS media player on D-Bus. Two adaptors,
 * parented to MediaControls, answer property reads and method calls by forwarding to it, and it
 * works everything out live from Form1's read button, volume slider, text pane and book data. The
 * constructor registers the object, takes the service name (with a pid suffix if another copy
 * holds it), removes covers left by ended copies and connects the form's change signals. Those
 * signals only schedule an update; SendChanges later compares a fresh snapshot with the last one
 * sent and announces the differences. WriteCover keeps one cover file per process, which the
 * destructor deletes.
 */
#include "ui/MediaControls.h"

#include <signal.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "speech/Speak.h"
#include "speech/Voice.h"
#include "text/TextCache.h"
#include "ui/Form1.h"
#include "ui/TextPane.h"

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// The covers of running copies; one of a copy that has ended is removed by the next.
QString CoverPattern() {
    // Matches the names WriteCover gives, mpris-cover-<pid>-<hash>.<ext>.
    return QStringLiteral("mpris-cover-*");
}

void RemoveCoversOfEndedCopies(const QString& folder) {
    const QStringList names = QDir(folder).entryList({CoverPattern()}, QDir::Files);
    for (const QString& name : names) {
        // For "mpris-cover-4242-abcdef012345.png" the third '-' field is "4242", and cutting at
        // the first '.' leaves the pid.
        const QString pid = name.section('-', 2, 2).section('.', 0, 0);
        bool ok = false;
        const int id = pid.toInt(&ok);
        // Signal 0 only tests whether the process exists; only ESRCH (no such process) deletes the
        // file, so a cover of a live process owned by someone else (EPERM) stays.
        if (ok && id > 0 && ::kill(id, 0) != 0 && errno == ESRCH) {
            QFile::remove(folder + '/' + name);
        }
    }
}

}  // namespace

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    // The adaptor is a child of the controls, so it is destroyed with them; registering the
    // controls object exports both adaptors' interfaces.
    MprisRootAdaptor(MediaControls* controls) : QDBusAbstractAdaptor(controls), c_(controls) {}
    bool CanQuit() const { return false; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Vocalyre"); }
    QString DesktopEntry() const { return QStringLiteral("io.github.brindlewick.Vocalyre"); }
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

public slots:
    void Raise() { c_->Raise(); }
    // Does nothing, as CanQuit reports false.
    void Quit() {}

private:
    MediaControls* c_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    MprisPlayerAdaptor(MediaControls* controls, Form1& form)
        : QDBusAbstractAdaptor(controls), c_(controls), form_(form) {}
    // Every property is computed when the desktop asks; nothing is cached here.
    QString PlaybackStatus() const { return c_->PlaybackStatus(); }
    // The speech rate is the voice's, set with its slider; the desktop's rate stays 1.
    double Rate() const { return 1.0; }
    // Writes are ignored; MinimumRate and MaximumRate also read Rate, so the allowed range is
    // pinned to 1.
    void SetRate(double) {}
    QVariantMap Metadata() const { return c_->Metadata(); }
    // A slider value of 75 is reported as 0.75.
    double Volume() const { return form_.Slider1->value() / 100.0; }
    // The volume is the slider's; the desktop's own mixer sets the program's volume.
    void SetVolume(double) {}
    // How far into the reading that runs, in microseconds.
    qlonglong Position() const { return ReadingVoice() ? ReadingVoice()->ProcessedUSecs() : 0; }
    bool CanGoNext() const { return c_->CanGoNext(); }
    bool CanGoPrevious() const { return c_->CanGoPrevious(); }
    bool CanPlay() const { return c_->CanPlay(); }
    // Pausing is offered exactly when playing is.
    bool CanPause() const { return c_->CanPlay(); }
    bool CanSeek() const { return false; }
    bool CanControl() const { return true; }

public slots:
    void Next() { c_->Next(); }
    void Previous() { c_->Previous(); }
    void Pause() { c_->Pause(); }
    void PlayPause() { c_->PlayPause(); }
    void Stop() { c_->Stop(); }
    void Play() { c_->Play(); }
    // Seek, SetPosition and OpenUri do nothing, matching CanSeek false and the empty URI and MIME
    // lists.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong position);

private:
    MediaControls* c_;
    Form1& form_;
};

MediaControls::MediaControls(Form1& form, const QDBusConnection& bus)
    : QObject(&form), form_(form), bus_(bus) {
    // Created before any early return, so the adaptors exist even when nothing gets registered.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this, form);
    // On any failure below, problem_ is set, serviceName_ stays empty and no signal is connected,
    // so no updates are ever sent.
    if (!bus_.isConnected()) {
        problem_ = QStringLiteral("No session bus: %1").arg(bus_.lastError().message());
        return;
    }
    if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this)) {
        problem_ = QStringLiteral("The media player object cannot be offered: %1")
                       .arg(bus_.lastError().message());
        return;
    }
    QString name = QString::fromLatin1(kServiceName);
    if (!bus_.registerService(name)) {
        // Another running copy holds the name.
        name += QStringLiteral(".instance%1").arg(::getpid());
        // The second try asks for a name such as org.mpris.MediaPlayer2.vocalyre.instance4242; if
        // that also fails, the object is withdrawn so nothing is left half offered.
        if (!bus_.registerService(name)) {
            problem_ = QStringLiteral("The media player name cannot be taken: %1")
                           .arg(bus_.lastError().message());
            bus_.unregisterObject(QString::fromLatin1(kObjectPath));
            return;
        }
    }
    serviceName_ = name;
    // Done only once a name is held.
    RemoveCoversOfEndedCopies(DefaultCacheFolder());

    connect(&form_, &Form1::ReadCaptionChanged, this, [this] { ScheduleUpdate(); });
    connect(&form_, &Form1::ChapterChanged, this, [this] { ScheduleUpdate(); });
    // The cover is written before the update is scheduled so that Metadata already carries the new
    // artUrl.
    connect(&form_, &Form1::BookOnPaneChanged, this, [this] {
        WriteCover();
        ScheduleUpdate();
    });
    connect(form_.Text2, &QPlainTextEdit::textChanged, this, [this] { ScheduleUpdate(); });
    connect(form_.Slider1, &QSlider::valueChanged, this, [this] { ScheduleUpdate(); });
    // The snapshot the desktop can read right after registration; later SendChanges calls report
    // only what differs from it. Its keys must match those in SendChanges.
    sent_ = {{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
             {QStringLiteral("Metadata"), Metadata()},
             {QStringLiteral("CanPlay"), CanPlay()},
             {QStringLiteral("CanPause"), CanPlay()},
             {QStringLiteral("CanGoNext"), CanGoNext()},
             {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
             {QStringLiteral("Volume"), form_.Slider1->value() / 100.0}};
}

MediaControls::~MediaControls() {
    // Non-empty only when both the object and a name were registered.
    if (!serviceName_.isEmpty()) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    }
    if (!coverFile_.isEmpty()) {
        QFile::remove(coverFile_);
    }
}

// The state is read from the read button's caption: "Pause" means reading runs, "Resume" means it
// is paused, anything else means stopped.
QString MediaControls::PlaybackStatus() const {
    const QString caption = form_.PushButton2->text();
    if (caption == QLatin1String("Pause")) {
        return QStringLiteral("Playing");
    }
    if (caption == QLatin1String("Resume")) {
        return QStringLiteral("Paused");
    }
    return QStringLiteral("Stopped");
}

QVariantMap MediaControls::Metadata() const {
    QVariantMap data;
    const BookInfo& info = form_.BookOnPaneInfo();
    // Without a book only the NoTrack id is sent.
    if (!form_.BookOnPane()) {
        data.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return data;
    }
    // The track id counts from 1: chapter index 2 gives .../chapter/3 and track number 3; with no
    // chapter (a negative index) the title falls back to the book's.
    const int chapter = form_.CurrentChapter();
    const QString bookTitle =
        info.title.isEmpty() ? QFileInfo(form_.BookOnPane()->path).completeBaseName() : info.title;
    data.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(
            QStringLiteral("/io/github/brindlewick/Vocalyre/chapter/%1").arg(chapter + 1))));
    data.insert(QStringLiteral("xesam:title"),
                chapter >= 0 ? form_.Chapters()[static_cast<size_t>(chapter)].title : bookTitle);
    data.insert(QStringLiteral("xesam:album"), bookTitle);
    if (!info.creators.isEmpty()) {
        data.insert(QStringLiteral("xesam:artist"), info.creators);
        data.insert(QStringLiteral("xesam:albumArtist"), info.creators);
    }
    if (chapter >= 0) {
        data.insert(QStringLiteral("xesam:trackNumber"), chapter + 1);
    }
    if (!coverFile_.isEmpty()) {
        data.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(coverFile_).toString());
    }
    return data;
}

bool MediaControls::CanPlay() const {
    // Any text on the pane counts as playable; Next and Previous follow the same test.
    return form_.Text2->TextLength() > 0;
}

bool MediaControls::CanGoNext() const {
    return CanPlay();
}

bool MediaControls::CanGoPrevious() const {
    return CanPlay();
}

void MediaControls::Play() {
    // From Paused or Stopped this goes through PlayPause, so an empty pane is refused there too.
    if (PlaybackStatus() != QLatin1String("Playing")) {
        PlayPause();
    }
}

void MediaControls::Pause() {
    // Clicking while paused would resume, so the button is pressed only while playing.
    if (PlaybackStatus() == QLatin1String("Playing")) {
        form_.PushButton2->click();
    }
}

void MediaControls::PlayPause() {
    // With nothing to read the button would ask for a file; a media key does nothing.
    if (CanPlay() || PlaybackStatus() != QLatin1String("Stopped")) {
        form_.PushButton2->click();
    }
}

void MediaControls::Stop() {
    // Stops through the form rather than the button, whose click would only pause.
    form_.StopReading();
}

void MediaControls::Next() {
    if (form_.Chapters().empty()) {
        form_.StepSentence(1);
    } else {
        form_.StepChapter(1);
    }
}

void MediaControls::Previous() {
    if (form_.Chapters().empty()) {
        form_.StepSentence(-1);
    } else {
        form_.StepChapter(-1);
    }
}

void MediaControls::Raise() {
    // showNormal first restores a minimized window so raising it shows it.
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

void MediaControls::ScheduleUpdate() {
    // The flag merges all changes of one event-loop turn into one SendChanges, e.g. a text change
    // and a slider move together send one signal.
    if (!updateScheduled_) {
        updateScheduled_ = true;
        QTimer::singleShot(0, this, [this] { SendChanges(); });
    }
}

void MediaControls::SendChanges() {
    // Cleared first, so a change made while sending schedules a new round.
    updateScheduled_ = false;
    const QVariantMap now = {{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
                             {QStringLiteral("Metadata"), Metadata()},
                             {QStringLiteral("CanPlay"), CanPlay()},
                             {QStringLiteral("CanPause"), CanPlay()},
                             {QStringLiteral("CanGoNext"), CanGoNext()},
                             {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
                             {QStringLiteral("Volume"), form_.Slider1->value() / 100.0}};
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        // A key missing from sent_ yields an invalid QVariant, which counts as changed.
        if (sent_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    sent_ = now;
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // PropertiesChanged takes the interface, the changed values and a list of invalidated names,
    // left empty.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

void MediaControls::WriteCover() {
    const BookInfo& info = form_.BookOnPaneInfo();
    // No cover gives an empty hash, equal to the initial coverHash_, so a book without a cover
    // after none writes nothing.
    const QByteArray hash = info.cover.isEmpty()
                                ? QByteArray()
                                : QCryptographicHash::hash(info.cover, QCryptographicHash::Sha1);
    // The same cover bytes keep the existing file and its address.
    if (hash == coverHash_) {
        return;
    }
    if (!coverFile_.isEmpty()) {
        QFile::remove(std::exchange(coverFile_, QString()));
    }
    // Stored before the write, so a failed write is not retried until the cover changes.
    coverHash_ = hash;
    const QString folder = DefaultCacheFolder();
    // An empty cover or a non-empty result from PrepareCacheFolder leaves coverFile_ empty, and
    // Metadata then omits artUrl.
    if (info.cover.isEmpty() || !PrepareCacheFolder(folder).isEmpty()) {
        return;
    }
    // A new name for each cover: a desktop that keeps images by their address shows the
    // new one.
    const QString path =
        QStringLiteral("%1/mpris-cover-%2-%3.%4")
            .arg(folder)
            .arg(::getpid())
            .arg(QString::fromLatin1(hash.toHex().left(12)))
            .arg(info.coverMime == QLatin1String("image/png") ? QStringLiteral("png")
                                                              : QStringLiteral("jpg"));
    // QSaveFile writes elsewhere and only replaces the path on commit, so a reader never finds a
    // half-written image.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(info.cover) == info.cover.size() &&
        file.commit()) {
        // Only the owner may read or write the cover.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        coverFile_ = path;
    }
}

#include "MediaControls.moc"
