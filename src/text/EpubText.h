#pragma once
// A book's text for the text pane: the converter in T/calibre writes T/epub_result.txt in
// UTF-8, which is read back in blocks and cleaned for speech.

#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/ErrorReport.h"
#include "app/VbError.h"

class ProcessCancel;
class TextCache;

// The one call of the converter: runs T/calibre/ebook-convert book textFile and waits for
// it. Returns the converter's exit code (negative when it could not be started).
int RunConverter(const QString& tempFolder, const QString& book, const QString& textFile,
                 ProcessCancel* cancel);

// Removes "&#xa0;" from each block, cleans it for speech and joins the blocks.
QString CleanConvertedBlocks(const QStringList& blocks);

// Converts one book and returns its cleaned text; an empty text when the converter leaves
// no result. The old result file is removed first, so a failed conversion never yields an
// earlier book's text. Blocks while the converter runs: call it from a worker thread.
// An empty tempFolder (the working folder was refused) runs nothing and gives "".
QString ReadEpubFileToString(const QString& tempFolder, const QString& bookPath,
                             ProcessCancel* cancel = nullptr, const ErrorSink& errors = {});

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
    std::thread worker_;
};
