#pragma once
// The main window: the control table, the load and unload steps, and the thin handlers
// that read the controls, call a subsystem and put the result back.

#include <QCursor>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "app/Prompts.h"
#include "app/VbError.h"
#include "text/EpubText.h"

#include "doclist/AddQueue.h"

#include "speech/BackgroundTask.h"
#include "speech/Export.h"

class AppContext;
struct VoiceChoice;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

// Mouse pointer values of the window.
namespace Pointer {
inline constexpr int Default = 0;
inline constexpr int Busy = 11;
inline constexpr int Custom = 99;
}  // namespace Pointer

class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(AppContext& ctx, QWidget* parent = nullptr);
    ~Form1() override;

    // Runs the load step. Returns false when the application must end at once (no speech
    // engine); the window is then neither shown nor unloaded.
    bool Form_Load();
    void Form_QueryUnload(bool& cancel, int unloadMode);
    void Form_Unload(bool& cancel);
    void Form_Paint();

    AppContext& ctx() { return ctx_; }

    // Called to end the application (after the unload steps); main quits the event loop.
    void SetEndApplication(std::function<void()> end) { endApplication_ = std::move(end); }
    bool EndRequested() const { return endRequested_; }

    int MousePointer() const { return mousePointer_; }
    void SetMousePointer(int value);
    // The pointer 99 image, when the cursor file was loaded.
    bool HasCustomPointer() const { return hasCustomPointer_; }

    bool FirstPaintPending = false;
    bool SaveInProgress = false;

    // ---- Output options (Form1.cpp; folder picker handlers with the document list) ----
    void Option1_Click();
    void Option2_Click();
    void Text3_Change();

    // ---- Voice settings and reading aloud (Form1_Speech.cpp) ----
    void Slider1_Change();
    void Slider2_Change();
    void Combo1_Click();
    // "Test Speed": speaks the test phrase in the background; SaveInProgress and the busy
    // pointer stand until it has been spoken.
    void PushButton14_Click();
    void PushButton2_Click();
    // The read-aloud player: its state is the caption of PushButton2.
    void SpeakLoud();
    void Text2_Change();
    // The voice, volume and rate the controls show now.
    VoiceChoice CurrentVoiceChoice() const;
    bool SpeedTestRunning() const { return speedTest_ && speedTest_->Running(); }
    void WireSpeechEvents();
    void FinishReading(quint64 reading);
    void FinishSpeedTest();
    // Ends any reading at once (the window is closing).
    void ReleaseReadingVoice();
    bool restoringSlider_ = false;
    quint64 readingNumber_ = 0;  // which reading a finish belongs to
    std::unique_ptr<BackgroundTask> speedTest_;

    // ---- Document list (Form1_DocList.cpp) ----
    // Rows are book paths, numbered from 1 in display order; they may repeat.
    void AddRow(const QString& path);
    // Appends many rows in one step, in order.
    void AddRows(const QStringList& paths);
    int RowCount() const;
    QString RowText(int index) const;
    QStringList Rows() const;
    void RemoveSelectedRow();
    void ClearRows();

    void ListView1_ItemClick(QTreeWidgetItem* item);
    void ListView1_MouseDown(Qt::MouseButton button);
    void ListView1_MouseMove(const QPoint& pos);
    void ListView1_MouseUp();
    void ListView1_KeyDown(int key);
    void ListView1_DblClick();
    bool ListView1_OLEDragOver(const QMimeData* dropped) const;
    void ListView1_OLEDragDrop(const QMimeData* dropped);
    void PushButton1_Click();
    void PushButton3_Click();
    void PushButton9_Click();
    void PushButton10_Click();

    // Whether the window shows the hourglass, which refuses every removal.
    bool IsBusy() const { return mousePointer_ == Pointer::Busy; }
    // Additions queued or running whose rows have not all arrived yet.
    int PendingAdditions() const;
    // Ends every running or queued addition; nothing more is added.
    void StopAdditions();
    // A row was clicked and its book asked for.
    Q_SIGNAL void BookRequested(const QString& path);

    bool DragButtonDown = false;
    QTreeWidgetItem* DragItem = nullptr;
    QTreeWidgetItem* HoverItem = nullptr;

private:
    void WireDocListEvents();
    void QueueAddition(QList<AddItem> items, bool busy);
    void ForgetRow(QTreeWidgetItem* item);

    AddQueue* addQueue_ = nullptr;
    QList<quint64> busyJobs_;
    QString lastFolder_;     // "LastFolder", refreshed before each folder picker
    QString lastFolderDot_;  // "LastFolderDot", the last output folder chosen
    QCursor dragPointer_;
    bool dragPointerLoaded_ = false;

public:
    // ---- Text acquisition and the text pane (Form1_Text.cpp) ----
    // Converts a book and shows its text in Text2 (a click on a row, a sample book). The
    // conversion runs off the window's thread; a newer book replaces an older one.
    void ShowBookText(const QString& bookPath);
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    // True while a book is being converted or the tool set unpacked.
    bool TextWorkRunning() const;
    // The window's one shared file dialog (also used by the add-files dialog).
    FileDialogState CommonDialog1;

private:
    void WireTextEvents();
    void FinishFirstPaint();
    void StopTextWork();
    EpubTextReader& BookReader();
    std::unique_ptr<EpubTextReader> bookReader_;
    std::thread unpackWorker_;
    std::atomic<bool> stopUnpack_{false};
    bool unpacking_ = false;
    std::vector<std::tuple<QString, QString, int, VbError>> unpackErrors_;

public:
    // ---- Samples and cosmetics (Form1_Samples.cpp) ----

    // ---- Export (Form1_Export.cpp) ----
    // "Save Audio As MP3": every listed book to one MP3, on a worker; the window stays
    // usable and SaveInProgress stands until the closing box has been shown.
    void PushButton8_Click();
    bool ExportRunning() const;
    // Ends a running export at once (the window is closing): children end, no target is
    // left half-written, nothing is shown.
    void StopExport();
    void WireExportEvents();
    // Optional: called on the export's thread with each chunk's finished WAV, before it
    // is encoded (tests keep copies to check which voice rendered it).
    std::function<void(const ExportProgress&, const QString& wav)> exportChunkRendered_;

private:
    void FinishExport(const QStringList& failedBooks);
    void ExportBusyOn();
    void ExportBusyOff();
    std::unique_ptr<ExportPrompts> exportPrompts_;
    std::unique_ptr<AudioExport> export_;

public:
    // Controls, by their design names.
    QTreeWidget* ListView1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QPushButton* PushButton8 = nullptr;
    QPushButton* PushButton9 = nullptr;
    QPushButton* PushButton10 = nullptr;
    QPushButton* PushButton11 = nullptr;
    QPushButton* PushButton14 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QGroupBox* Frame6 = nullptr;
    QPlainTextEdit* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QSlider* Slider1 = nullptr;
    QSlider* Slider2 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;

    static constexpr int kTwipsPerPixel = 15;
    static constexpr int kClientWidth = 15960 / kTwipsPerPixel;  // 1064
    static constexpr int kClientHeight = 5850 / kTwipsPerPixel;  // 390

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildControls();
    void WireEvents();
    void SetOptionValue(QRadioButton* option, bool value);

    AppContext& ctx_;
    std::function<void()> endApplication_;
    bool endRequested_ = false;
    bool unloaded_ = false;
    int mousePointer_ = Pointer::Default;
    bool hasCustomPointer_ = false;
    QCursor customPointer_;
};

// No skin on this platform yet.
void ApplySkin(Form1& form);
// Fills the combo with the engine's voices and restores the remembered choice; false (with
// a message unless quiet) when the speech engine cannot be used.
bool FillVoiceList(Form1& form, QComboBox* combo, bool quiet);
