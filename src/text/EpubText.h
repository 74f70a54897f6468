#pragma once
// A book's text for the text pane: the converter in T/calibre writes T/epub_result.txt in
// UTF-8, which is read back in blocks and cleaned for speech.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/ErrorReport.h"
#include "app/VbError.h"
#include "text/ConverterBounds.h"
#include "text/ProcessRunner.h"

class ProcessCancel;
class TextCache;

// The one call of the converter, for the pane and the export alike: runs
// T/calibre/ebook-convert book textFile within the converter's bounds (convertTimeout
// seconds, its memory limit) and waits for it. Returns how it ended (a negative exit code
// when it could not be started). errorLog receives what the converter says on its error
// output.
ProcessEnd RunConverter(const QString& tempFolder, const QString& book, const QString& textFile,
                        ProcessCancel* cancel, int convertTimeout = kDefaultConvertTimeout,
                        const QString& errorLog = {});

// Removes "&#xa0;" from each block, cleans it for speech and joins the blocks.
QString CleanConvertedBlocks(const QStringList& blocks);

// Converts one book and returns its cleaned text; an empty text when the converter leaves
// no result. The old result file is removed first, so a failed conversion never yields an
// earlier book's text. Blocks while the converter runs: call it from a worker thread.
// An empty tempFolder (the working folder was refused) runs nothing and gives "". A path
// that is not a regular file runs nothing and is reported; so is a converter stopped by
// its bounds (convertTimeout seconds, its memory limit).
QString ReadEpubFileToString(const QString& tempFolder, const QString& bookPath,
                             ProcessCancel* cancel = nullptr, const ErrorSink& errors = {},
                             int convertTimeout = kDefaultConvertTimeout);

// Runs ReadEpubFileToString off the window's thread, one conversion at a time. A newer
// request ends the older converter and only the newest result is delivered.
class EpubTextReader : public QObject {
    Q_OBJECT

public:
    explicit EpubTextReader(QString tempFolder, QObject* parent = nullptr);
    ~EpubTextReader() override;

    void Request(const QString& bookPath);
    // Ends the running conversion and drops every pending one; nothing more is delivered.
    void CancelAll();
    bool Busy() const { return busy_; }
    // The time limit of the conversions requested from now on, in seconds.
    void SetConvertTimeout(int seconds) { convertTimeout_ = seconds; }

signals:
    // Only for the newest request.
    void textReady(const QString& bookPath, const QString& text);
    void errorRaised(const QString& module, const QString& procedure, int line,
                     const VbError& error);
    void busyChanged(bool busy);

private:
    void WorkerLoop();

    QString tempFolder_;
    // Books converted before come from here.
    std::unique_ptr<TextCache> cache_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // The newest request not yet taken by the worker; only the newest matters.
    std::optional<QString> pending_;
    std::shared_ptr<ProcessCancel> current_;
    quint64 latest_ = 0;  // guarded by mutex_
    bool stopping_ = false;
    bool busy_ = false;
    std::atomic<int> convertTimeout_{kDefaultConvertTimeout};
    std::thread worker_;
};
