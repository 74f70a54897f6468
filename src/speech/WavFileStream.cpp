/*
 * Writes 16-bit mono PCM as a WAV file through QSaveFile, in a fixed order. Open removes any old
 * file and writes a header with zero sizes. Each Write appends samples in little-endian order and
 * counts them. Close rewrites the header with the real count and commits. A failure after Open
 * drops the save file, so nothing half-written is kept, and raises a VbError.
 */
#include "speech/WavFileStream.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>

#include "app/VbError.h"
#include "speech/SpeechEngine.h"

namespace {
void PutLE32(char* at, quint32 value) {
    qToLittleEndian<quint32>(value, at);
}
void PutLE16(char* at, quint16 value) {
    qToLittleEndian<quint16>(value, at);
}
}  // namespace

// Builds the 44-byte PCM header. For example, 22050 samples give 44100 data bytes, a RIFF size of
// 44136 and 44100 bytes per second.
QByteArray WavHeader(qint64 sampleCount, int sampleRate) {
    QByteArray h(44, '\0');
    char* p = h.data();
    // The size is cut to 32 bits; Write refuses samples that would push it past that range.
    const quint32 dataBytes = static_cast<quint32>(sampleCount * 2);
    memcpy(p, "RIFF", 4);
    PutLE32(p + 4, 36 + dataBytes);
    memcpy(p + 8, "WAVEfmt ", 8);
    PutLE32(p + 16, 16);  // fmt chunk size
    PutLE16(p + 20, 1);   // PCM
    PutLE16(p + 22, 1);   // mono
    PutLE32(p + 24, static_cast<quint32>(sampleRate));
    PutLE32(p + 28, static_cast<quint32>(sampleRate * 2));  // bytes per second
    PutLE16(p + 32, 2);                                     // block align
    PutLE16(p + 34, 16);                                    // bits per sample
    memcpy(p + 36, "data", 4);
    PutLE32(p + 40, dataBytes);
    return h;
}

WavFileStream::~WavFileStream() {
    // Dropped without Close: QSaveFile discards what was written.
}

void WavFileStream::SetFormatType(int type) {
    if (type != kFormatType22) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      QStringLiteral("Only the 22,050 Hz 16-bit mono format is supported."),
                      QStringLiteral("WavFileStream"));
    }
}

void WavFileStream::Fail(const QString& what) {
    // The reason is read before file_ is reset, since resetting discards the file and its error.
    const QString reason = file_ ? file_->errorString() : QString();
    // A resource error, such as a full disk, is reported as DiskFull; any other failure as a path
    // or file access error. This function always throws.
    const bool full = file_ && file_->error() == QFileDevice::ResourceError;
    file_.reset();
    throw VbError(
        full ? ErrorNumber::DiskFull : ErrorNumber::PathFileAccess,
        what + " " + QFileInfo(path_).fileName() + (reason.isEmpty() ? QString() : ": " + reason),
        QStringLiteral("WavFileStream"));
}

void WavFileStream::Open(const QString& path, int mode, bool /*events*/) {
    if (mode != kModeCreateForWrite) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      QStringLiteral("Only mode 3 (create for writing) is supported."),
                      QStringLiteral("WavFileStream"));
    }
    // Opening again commits the file already open first, with its header completed.
    if (file_) {
        Close();
    }
    path_ = path;
    samples_ = 0;
    // An existing file must be removable; otherwise the open raises before anything is created.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw VbError(ErrorNumber::PermissionDenied,
                      "Cannot replace the file " + path + ": it could not be removed.",
                      QStringLiteral("WavFileStream"));
    }
    file_ = std::make_unique<QSaveFile>(path);
    if (!file_->open(QIODevice::WriteOnly)) {
        Fail(QStringLiteral("Cannot create the WAV file"));
    }
    // Placeholder header with zero counts; Close overwrites it.
    const QByteArray header = WavHeader(0, SpeechEngine::kSampleRate);
    if (file_->write(header) != header.size()) {
        Fail(QStringLiteral("Cannot write the WAV file"));
    }
}

void WavFileStream::Write(const int16_t* samples, int count) {
    if (!file_) {
        throw VbError(ErrorNumber::InvalidProcedureCall, QStringLiteral("The stream is not open."),
                      QStringLiteral("WavFileStream"));
    }
    if (count <= 0) {
        return;
    }
    // The header counts bytes in 32 bits; a longer file would be unreadable.
    if ((samples_ + count) * 2 > 0xFFFFFFFFLL - 36) {
        file_.reset();
        throw VbError(
            ErrorNumber::InvalidProcedureCall,
            "The speech for " + QFileInfo(path_).fileName() + " is too long for one WAV file.",
            QStringLiteral("WavFileStream"));
    }
    QByteArray bytes(count * 2, Qt::Uninitialized);
    // Converts the samples into the WAV byte order whatever the host's order is.
    qToLittleEndian<qint16>(samples, count, bytes.data());
    if (file_->write(bytes) != bytes.size()) {
        Fail(QStringLiteral("Cannot write the WAV file"));
    }
    samples_ += count;
}

void WavFileStream::Close() {
    if (!file_) {
        return;
    }
    const QByteArray header = WavHeader(samples_, SpeechEngine::kSampleRate);
    // Seeks back to byte 0 and replaces the placeholder with the real data size.
    if (!file_->seek(0) || file_->write(header) != header.size()) {
        Fail(QStringLiteral("Cannot write the WAV file"));
    }
    // Nothing appears at the path until the commit succeeds; a failure here also discards the
    // written data.
    if (!file_->commit()) {
        Fail(QStringLiteral("Cannot complete the WAV file"));
    }
    file_.reset();
}
