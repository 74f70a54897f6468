#pragma once
// Whether the processes a test started are gone.

#include <QFile>
#include <QList>
#include <QString>
#include <QThread>
#include <chrono>

// True while the process exists and is no zombie (a zombie runs nothing any more).
inline bool ProcessAlive(int pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The whole numbers written into a file, such as pids.
inline QList<int> NumbersIn(const QString& path) {
    QFile f(path);
    QList<int> numbers;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& word : f.readAll().simplified().split(' ')) {
            bool ok = false;
            const int n = word.toInt(&ok);
            if (ok) {
                numbers << n;
            }
        }
    }
    return numbers;
}

// Waits up to timeoutMs (an ended process may take a moment to be reaped) and returns
// those of pids still alive.
inline QList<int> StillAlive(const QList<int>& pids, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        QList<int> alive;
        for (int pid : pids) {
            if (ProcessAlive(pid)) {
                alive << pid;
            }
        }
        if (alive.isEmpty() || std::chrono::steady_clock::now() > deadline) {
            return alive;
        }
        QThread::msleep(20);
    }
}
