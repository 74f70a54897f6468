/*
 * Turns a book into text for speech: the bounded converter writes a result file in the working
 * folder, which is read back in blocks and cleaned. Each stage is a numbered step whose failure
 * goes to the error sink instead of leaving the call. EpubTextReader runs these conversions on one
 * worker thread. Request stores the newest path under the mutex and cancels the running converter,
 * and the worker converts through the text cache. It then posts the result to the object's thread,
 * where a request counter decides whether it is still wanted.
 */
#include "text/EpubText.h"

#include <QMetaObject>
#include <utility>

#include "app/FileRoutines.h"
#include "app/RegularFile.h"
#include "text/ProcessRunner.h"
#include "text/TextCache.h"
#include "text/TextCleaning.h"
#include "text/TextFiles.h"

QString CleanConvertedBlocks(const QStringList& blocks) {
    QString result;
    qsizetype total = 0;
    for (const QString& b : blocks) {
        total += b.size();
    }
    // Reserving the raw total as an estimate lets appending the cleaned blocks rarely reallocate.
    result.reserve(total);
    for (const QString& block : blocks) {
        result += CleanConverterText(block);
    }
    return result;
}

ProcessEnd RunConverter(const QString& tempFolder, const QString& book, const QString& textFile,
                        ProcessCancel* cancel, int convertTimeout, const QString& errorLog) {
    return RunBoundedProcess(tempFolder + "/calibre/ebook-convert", {book, textFile},
                             ConverterLimits(convertTimeout), cancel, errorLog);
}

QString ReadEpubFileToString(const QString& tempFolder, const QString& bookPath,
                             ProcessCancel* cancel, const ErrorSink& errors, int convertTimeout) {
    const QString module = QStringLiteral("Main");
    const QString procedure = QStringLiteral("ReadEpubFileToString");
    // The number passed is the line identifier each failure is reported with.
    auto step = [&](int line, const std::function<void()>& body) {
        return SinkStep(errors, module, procedure, line, body);
    };

    if (tempFolder.isEmpty()) {
        return {};  // no trusted working folder: nothing is run
    }
    const QString resultFile = tempFolder + "/epub_result.txt";
    const QString errorLog = tempFolder + "/epub_result.log";
    QString result;
    step(102, [&] { DeleteFileSafe(resultFile); });
    // A FIFO or a device is never handed to the converter: it would hang or read without end.
    if (RegularFileProblem(bookPath) == QLatin1String(kNotARegularFile)) {
        step(104, [&] {
            throw VbError(ErrorNumber::PathFileAccess,
                          bookPath + ": " + QLatin1String(kNotARegularFile), {},
                          QString::fromLatin1(kNotARegularFile));
        });
        return {};
    }
    step(104, [&] {
        const ProcessEnd end =
            RunConverter(tempFolder, bookPath, resultFile, cancel, convertTimeout, errorLog);
        // The runner has already read this log for its out-of-memory check before returning, so it
        // can be deleted now.
        DeleteFileSafe(errorLog);
        if (const QString bound = ConverterBoundText(end, convertTimeout); !bound.isEmpty()) {
            // What it wrote before it was stopped is no book's whole text.
            DeleteFileSafe(resultFile);
            throw VbError(ErrorNumber::PathFileAccess, bookPath + ": " + bound, {}, bound);
        }
    });
    bool exists = false;
    step(106, [&] { exists = PathExists(resultFile); });
    if (exists) {
        QStringList blocks;
        // When this step fails, cleaning still runs, on one empty block.
        if (!step(108, [&] { blocks = ReadUtf8TextBlocks(resultFile); })) {
            blocks = QStringList{QString()};
        }
        step(110, [&] { result = CleanConvertedBlocks(blocks); });
    }
    return result;
}

EpubTextReader::EpubTextReader(QString tempFolder, QObject* parent)
    : QObject(parent), tempFolder_(std::move(tempFolder)) {
    // Without a working folder no cache is made, and the worker hands a null cache to
    // CachedBookText.
    if (!tempFolder_.isEmpty()) {
        cache_ = std::make_unique<TextCache>();
    }
    worker_ = std::thread([this] { WorkerLoop(); });
}

EpubTextReader::~EpubTextReader() {
    {
        std::lock_guard lock(mutex_);
        // Bumping latest_ drops any result still on its way, and cancelling the converter keeps
        // join from waiting out a whole conversion.
        stopping_ = true;
        ++latest_;
        pending_.reset();
        if (current_) {
            current_->Cancel();
        }
    }
    wake_.notify_all();
    worker_.join();
}

void EpubTextReader::Request(const QString& bookPath) {
    {
        std::lock_guard lock(mutex_);
        ++latest_;
        // Only the newest request matters: an older one is dropped, a running one ended.
        pending_ = bookPath;
        if (current_) {
            current_->Cancel();
        }
    }
    wake_.notify_all();
    // busy_ is not guarded by the mutex; the worker changes it only through the queued delivery.
    if (!busy_) {
        busy_ = true;
        emit busyChanged(true);
    }
}

void EpubTextReader::CancelAll() {
    {
        std::lock_guard lock(mutex_);
        // The bump makes a delivery that is already queued find a stale id and do nothing.
        ++latest_;
        pending_.reset();
        if (current_) {
            current_->Cancel();
        }
    }
    if (busy_) {
        busy_ = false;
        emit busyChanged(false);
    }
}

void EpubTextReader::WorkerLoop() {
    for (;;) {
        quint64 id = 0;
        QString book;
        std::shared_ptr<ProcessCancel> cancel;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            // stopping_ is checked first, so a request still pending at destruction is never run.
            if (stopping_) {
                return;
            }
            // The id is the counter's value when the book is taken; any later Request, CancelAll
            // or destruction changes it.
            id = latest_;
            book = *std::exchange(pending_, std::nullopt);
            // Each run gets its own cancel object, shared with current_ so that Request and
            // CancelAll can reach it under the lock.
            cancel = std::make_shared<ProcessCancel>();
            current_ = cancel;
        }
        std::vector<StepFailure> failures;
        const QString text = CachedBookText(
            cache_.get(), tempFolder_ + "/calibre/ebook-convert", book,
            [&] {
                return ReadEpubFileToString(tempFolder_, book, cancel.get(), CollectInto(failures),
                                            convertTimeout_.load());
            },
            [&] { return failures.empty() && !cancel->Cancelled(); });
        {
            std::lock_guard lock(mutex_);
            current_.reset();
            if (id != latest_) {
                continue;  // a newer request took over
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, book, text, failures] {
                {
                    std::lock_guard lock(mutex_);
                    // The id is checked again on the object's thread, because a Request or
                    // CancelAll may have come after the result was posted.
                    if (id != latest_) {
                        return;
                    }
                }
                for (const StepFailure& f : failures) {
                    emit errorRaised(f.module, f.procedure, f.line, f.error);
                }
                busy_ = false;
                emit busyChanged(false);
                emit textReady(book, text);
            },
            Qt::QueuedConnection);
    }
}
