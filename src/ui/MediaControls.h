#pragma once
// The desktop's media controls (the play/pause key, a headset's buttons, the media panel,
// the lock screen) through MPRIS 2 on the session bus: the read button's Play, Pause and
// Stop, Next and Previous by chapter (by sentence in a text without chapters), the state of
// the read button, and the book's title, author and cover with its chapter as the track.
// Without a session bus nothing is offered and everything else works as before.

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class Form1;

class MediaControls : public QObject {
    Q_OBJECT

public:
    static constexpr char kServiceName[] = "org.mpris.MediaPlayer2.vocalyre";
    static constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";

    // Offers the window's reading on the bus; a second running copy takes the name with an
    // instance suffix, as MPRIS asks.
    explicit MediaControls(Form1& form, const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~MediaControls() override;

    // The name held on the bus; empty when nothing is offered (Problem says why).
    const QString& ServiceName() const { return serviceName_; }
    const QString& Problem() const { return problem_; }

    // What the properties of the player interface say now.
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    bool CanPlay() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;

    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Raise();

    // The cover shown to the desktop, a private file of this process; empty when the book
    // has none.
    const QString& CoverFile() const { return coverFile_; }

private:
    // Tells the bus which properties changed, once per turn of the event loop.
    void ScheduleUpdate();
    void SendChanges();
    void WriteCover();

    Form1& form_;
    QDBusConnection bus_;
    QString serviceName_;
    QString problem_;
    QString coverFile_;
    QByteArray coverHash_;
    QVariantMap sent_;
    bool updateScheduled_ = false;
};
