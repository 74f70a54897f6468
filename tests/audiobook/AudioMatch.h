#pragma once
// Finding where a piece of speech is heard in a decoded audiobook, to check the times an
// audiobook file claims against what a player plays.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace audiomatch {

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// 16-bit mono samples at 22,050 Hz: a WAV's own, or a file's as decoder (ffmpeg or lame)
// plays it.
inline std::vector<qint16> Pcm(const QString& file, const QString& scratch,
                               const QString& decoder = "ffmpeg") {
    QByteArray bytes;
    if (file.endsWith(".wav")) {
        bytes = FileBytes(file).mid(44);
    } else if (decoder == "lame") {
        const QString out = scratch + "/decoded-lame.wav";
        QFile::remove(out);
        EXPECT_EQ(QProcess::execute("lame", {"--quiet", "--decode", file, out}), 0);
        bytes = FileBytes(out).mid(44);
    } else {
        const QString out = scratch + "/decoded22.raw";
        QFile::remove(out);
        EXPECT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", file, "-map", "0:a",
                                               "-ac", "1", "-ar", "22050", "-f", "s16le", out}),
                  0);
        bytes = FileBytes(out);
    }
    std::vector<qint16> pcm(static_cast<size_t>(bytes.size() / 2));
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

// Where piece's sound begins in the decoded book (samples): its first 0.2 s of speech
// matched against the book within a second of guess; -1 when it has no speech.
inline qint64 FindPiece(const std::vector<qint16>& book, const std::vector<qint16>& piece,
                        qint64 guess) {
    qint64 loud = 0;
    while (loud < static_cast<qint64>(piece.size()) && std::abs(piece[loud]) < 2000) {
        ++loud;
    }
    const qint64 length = 4410;
    if (loud + length > static_cast<qint64>(piece.size())) {
        return -1;
    }
    double bestScore = -1;
    qint64 best = -1;
    const qint64 from = std::max<qint64>(0, guess + loud - 22050);
    const qint64 to =
        std::min<qint64>(static_cast<qint64>(book.size()) - length, guess + loud + 22050);
    for (qint64 at = from; at <= to; ++at) {
        double dot = 0, energy = 1;
        for (qint64 i = 0; i < length; ++i) {
            dot += double(book[at + i]) * piece[loud + i];
            energy += double(book[at + i]) * book[at + i];
        }
        const double score = dot / std::sqrt(energy);
        if (score > bestScore) {
            bestScore = score;
            best = at - loud;
        }
    }
    return best;
}

}  // namespace audiomatch
