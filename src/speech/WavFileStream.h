#pragma once
// A file stream that receives speech as 22,050 Hz, 16-bit, mono PCM and leaves a standard
// WAV file. The file appears under its name only when Close succeeds: a failed write
// (disk full, unwritable folder) raises and leaves no file, never a truncated one.

#include <QSaveFile>
#include <QString>
#include <cstdint>
#include <memory>

class WavFileStream {
public:
    static constexpr int kFormatType22 = 22;  // 22,050 Hz, 16-bit, mono
    static constexpr int kModeCreateForWrite = 3;

    WavFileStream() = default;
    ~WavFileStream();
    WavFileStream(const WavFileStream&) = delete;
    WavFileStream& operator=(const WavFileStream&) = delete;

    // Only format type 22 is known.
    void SetFormatType(int type);

    // Mode 3 creates the file for writing and replaces an existing one (which is removed
    // at once, so a failure later leaves no stale file behind).
    void Open(const QString& path, int mode, bool events);
    void Write(const int16_t* samples, int count);
    // Completes the header and puts the file in place.
    void Close();

private:
    void Fail(const QString& what);

    QString path_;
    std::unique_ptr<QSaveFile> file_;
    qint64 samples_ = 0;
};

// The 44-byte header of a PCM WAV file holding sampleCount 16-bit mono samples.
QByteArray WavHeader(qint64 sampleCount, int sampleRate);
