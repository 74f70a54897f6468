#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "export/AudioExport.h"
#include "ui/Form1.h"

void Form1::WireExportEvents() {
    connect(PushButton8, &QPushButton::clicked, this, [this] { PushButton8_Click(); });
}

bool Form1::ExportRunning() const {
    return export_ && export_->Running();
}

// The export holds one busy share from its start to its end; each new step shows the
// hourglass again, in case a hover over the read button put the hand up meanwhile.
void Form1::ExportBusyOn() {
    if (exportBusy_.Held()) {
        SetMousePointer(Pointer::Busy);
    } else {
        exportBusy_ = BusyToken(*this);
    }
}

void Form1::ExportBusyOff() {
    exportBusy_.Release();
}

void Form1::PushButton8_Click() {
    if (SaveInProgress) {
        return;
    }
    SaveInProgress = true;
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    int rows = 0;
    guard.Step(100, [&] { rows = RowCount(); });
    if (rows == 0) {
        ctx_.MsgBox(QStringLiteral("No files added."));
        SaveInProgress = false;
        return;
    }
    bool folder = false;
    guard.Step(102, [&] { folder = IsFolder(Text3->text()); });
    if (!folder && !Option2->isChecked()) {
        ctx_.MsgBox(QStringLiteral("Folder does not exist. Please select another folder."));
        SaveInProgress = false;
        return;
    }
    guard.Step(104, [&] { ExportBusyOn(); });

    ExportRequest request;
    request.tempFolder = ctx_.TempFolderForPrograms();
    guard.Step(106, [&] {
        for (int k = 1; k <= rows; ++k) {
            request.books << RowText(k);
        }
    });
    request.place.outputFolderChosen = Option1->isChecked();
    request.place.besideBookChosen = Option2->isChecked();
    request.place.outputFolder = Text3->text();
    request.convertTimeout = StoredConvertTimeout(ctx_.settings());
    request.format = ChosenFormat();
    request.splitChapters = Check1->isChecked();

    export_.reset();
    exportPrompts_ = std::make_unique<ExportPrompts>(ctx_.prompts(), this);
    ExportHooks hooks;
    hooks.problem = ReportThrough(*exportPrompts_);
    // Each step asks the window: the caption shows where the export stands, the pointer
    // is shown busy again (a book click may have reset it), and the voice, volume and rate
    // shown at that moment are the ones rendered.
    hooks.stepStarting = [this](const ExportProgress& progress) -> std::optional<VoiceChoice> {
        auto choice = std::make_shared<VoiceChoice>();
        const QPointer<Form1> self(this);
        if (!export_->CallOnThread(this, [self, choice, progress] {
                if (!self) {
                    return;
                }
                // The choice is read before the caption changes: a voice chosen on seeing
                // the new caption applies from the next step on.
                *choice = self->CurrentVoiceChoice();
                self->exportStep_ = {progress.book, progress.part};
                self->setWindowTitle(ExportProgressCaption(progress));
                self->ExportBusyOn();
            })) {
            return std::nullopt;
        }
        return *choice;
    };
    // Between steps the caption follows the work done and the time left, without waiting
    // for the window: a caption that arrives after the export has ended is dropped.
    hooks.progressChanged = [this](const ExportProgress& progress) {
        const QPointer<Form1> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, progress] {
                if (self && self->SaveInProgress && self->ExportRunning() &&
                    self->exportStep_ == std::pair(progress.book, progress.part)) {
                    self->setWindowTitle(ExportProgressCaption(progress));
                }
            },
            Qt::QueuedConnection);
    };
    hooks.chunkRendered = exportChunkRendered_;
    export_ = std::make_unique<AudioExport>(std::move(request), std::move(hooks));
    exportPrompts_->Attach(export_.get());
    export_->Start(this, [this](const QStringList& failed) { FinishExport(failed); });
}

void Form1::FinishExport(const QStringList& failedBooks) {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    std::vector<ExportFailure> failures;
    if (export_) {
        export_->Join();  // the worker is returning
        failures = export_->Failures();
    }
    if (failures.empty()) {
        for (const QString& book : failedBooks) {
            failures.push_back({book, QString()});
        }
    }
    guard.Step(128, [&] {
        setWindowTitle(QStringLiteral("Vocalyre"));
        ExportBusyOff();
    });
    // "Done." alone when every book was saved; otherwise each book without an MP3
    // follows on a line of its own with why, so a failure is never reported as success.
    QString text = QStringLiteral("Done.");
    if (!failures.empty()) {
        text += QStringLiteral("\r\n\r\nNo MP3 was made for:");
        for (const ExportFailure& failure : failures) {
            text += "\r\n" + GetFileName(failure.book);
            if (!failure.reason.isEmpty()) {
                text += ": " + failure.reason;
            }
        }
    }
    guard.Step(130, [&] { ctx_.MsgBox(text); });
    SaveInProgress = false;
}

void Form1::StopExport() {
    if (!export_) {
        return;
    }
    const bool wasRunning = export_->Running();
    export_->StopAndWait();
    export_.reset();
    exportPrompts_.reset();
    if (wasRunning) {
        setWindowTitle(QStringLiteral("Vocalyre"));
        ExportBusyOff();
        SaveInProgress = false;
    }
}
