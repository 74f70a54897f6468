#pragma once
// The main window: the control table, the load and unload steps, and the thin handlers
// that read the controls, call a subsystem and put the result back.

#include <QCursor>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/Prompts.h"
#include "app/VbError.h"
#include "text/EpubText.h"

#include "doclist/AddQueue.h"
#include "epub/EpubInfo.h"
#include "text/BookPositions.h"
#include "text/TextCache.h"

#include "export/AudioExport.h"
#include "speech/BackgroundTask.h"
#include "speech/ReadingPosition.h"
#include "ui/ExportPrompts.h"
#include "ui/TextPane.h"

class AppContext;
class ErrorGuard;
class ReadingHighlight;
struct VoiceChoice;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QRadioButton;
class QSlider;
class QThreadPool;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class ToolSetUsers;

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
    // Adds the books and folders named at start-up (the command line, a file manager's
    // "Open With") as a drop adds them, and shows the first book they add in the pane.
    // Call after Form_Load.
    void OpenStartupFiles(const QStringList& arguments);
    // The application's icon in every size it is drawn in.
    static QIcon ApplicationIcon();

    AppContext& ctx() { return ctx_; }

    // Called to end the application (after the unload steps); main quits the event loop.
    void SetEndApplication(std::function<void()> end) { endApplication_ = std::move(end); }
    bool EndRequested() const { return endRequested_; }

    int MousePointer() const { return mousePointer_; }
    // Sets the pointer value directly: the hover handlers' 0 and 99. Long operations take a
    // busy share instead, so that one of them ending cannot clear the hourglass of another.
    void SetMousePointer(int value);

    // The busy state, one share per running long operation (conversion, "Add All" scan,
    // reading aloud, speed test, export, the first paint's unpacking). BeginBusy takes a
    // share and shows the hourglass; EndBusy gives one back and shows the default pointer
    // once no share is held, the hourglass again while others still run. Every BeginBusy
    // needs exactly one EndBusy; BusyToken pairs them by scope or ownership.
    void BeginBusy();
    void EndBusy();
    int BusyShares() const { return busyShares_; }

    // One busy share, held from construction until Release, destruction or being replaced
    // by assignment; moving it moves the share.
    class BusyToken {
    public:
        BusyToken() : form_(nullptr) {}
        explicit BusyToken(Form1& form) : form_(&form) { form.BeginBusy(); }
        BusyToken(BusyToken&& other) noexcept : form_(std::exchange(other.form_, nullptr)) {}
        BusyToken& operator=(BusyToken&& other) noexcept {
            if (this != &other) {
                Release();
                form_ = std::exchange(other.form_, nullptr);
            }
            return *this;
        }
        BusyToken(const BusyToken&) = delete;
        BusyToken& operator=(const BusyToken&) = delete;
        ~BusyToken() { Release(); }

        void Release() {
            if (form_) {
                std::exchange(form_, nullptr)->EndBusy();
            }
        }
        bool Held() const { return form_ != nullptr; }

    private:
        Form1* form_;
    };

private:
    // Declared ahead of every BusyToken member, so they are still alive when the tokens
    // give their shares back as the window is destroyed.
    int mousePointer_ = Pointer::Default;
    int busyShares_ = 0;

public:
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
    // What differs between the volume and the rate slider.
    struct SliderBinding {
        QString procedure;
        QSlider* control;
        QGroupBox* frame;
        QString captionPrefix;
        QString key;
        QString refusedDefault;  // read back when a move is refused
        void (*apply)(int value);
    };
    void SliderChange(const SliderBinding& slider);
    // Marks the word being heard in Text2 while a reading runs.
    ReadingHighlight& Highlight() const { return *readingHighlight_; }
    ReadingHighlight* readingHighlight_ = nullptr;
    // The pieces of the running reading still to be queued.
    struct PieceQueue {
        quint64 reading = 0;
        TextRange range;
        int next = 0;
        int count = 0;
        quint64 textChanges = 0;
        std::shared_ptr<ReadingPosition> position;
    };
    std::optional<PieceQueue> pieceQueue_;
    quint64 textChanges_ = 0;  // edits of Text2 so far
    void QueuePieces();
    quint64 readingNumber_ = 0;  // which reading a finish belongs to
    std::unique_ptr<BackgroundTask> speedTest_;
    BusyToken readingBusy_;
    BusyToken speedTestBusy_;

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
    // A held busy token stays with the job until its last rows have arrived.
    void QueueAddition(QList<AddItem> items, BusyToken busy = {});
    void ForgetRow(QTreeWidgetItem* item);

    AddQueue* addQueue_ = nullptr;
    std::map<quint64, BusyToken> busyJobs_;
    QString lastFolder_;     // "LastFolder", refreshed before each folder picker
    QString lastFolderDot_;  // "LastFolderDot", the last output folder chosen
    QCursor dragPointer_;
    bool dragPointerLoaded_ = false;

public:
    // ---- Text acquisition and the text pane (Form1_Text.cpp) ----
    // Converts a book and shows its text in Text2 (a click on a row, a sample book). The
    // conversion runs off the window's thread; a newer book replaces an older one; a book
    // asked for while the tool set is being unpacked is converted once it is in place.
    // `then` runs on the window's thread once the pane shows the text (or the conversion
    // was given up), so a caller can go on where the old blocking call would have.
    void ShowBookText(const QString& bookPath, std::function<void()> then = {});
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
    void ShowBookAfterUnpack();
    EpubTextReader& BookReader();
    std::unique_ptr<EpubTextReader> bookReader_;
    // This window's share of the tool set, from its first paint until it closes.
    std::unique_ptr<ToolSetUsers> toolSetUsers_;
    std::thread unpackWorker_;
    std::atomic<bool> stopUnpack_{false};
    bool unpacking_ = false;
    QString bookAfterUnpack_;  // asked for while the tool set was still being unpacked
    BusyToken unpackBusy_;
    BusyToken conversionBusy_;
    std::vector<std::function<void()>> afterConversion_;
    std::vector<StepFailure> unpackErrors_;

public:
    // ---- The reading companion (Form1_Companion.cpp): where each book's reading stopped,
    // its chapters, and steps by sentence and by chapter ----
    struct Chapter {
        QString title;
        int depth = 0;           // 0 for top-level entries of the table of contents
        qsizetype position = 0;  // text position of its heading
    };
    // The book whose converted text the pane shows, until that text is edited or replaced.
    const std::optional<BookIdentity>& BookOnPane() const { return bookOnPane_; }
    // What the book says about itself and its chapters as found in the text; read off the
    // window's thread once the text is shown (BookOnPaneChanged follows).
    const BookInfo& BookOnPaneInfo() const { return bookInfo_; }
    const std::vector<Chapter>& Chapters() const { return chapters_; }
    bool BookInfoPending() const { return bookInfoPending_; }
    // Where the reading is: the start of the sentence being heard, else the cursor.
    qsizetype ReadingPlace() const;
    // The chapter that holds the reading place, or -1 before the first.
    int CurrentChapter() const { return currentChapter_; }
    // One sentence back (-1) or forward (+1), by the same rule in every case: a reading goes
    // on from there; otherwise the cursor goes there and the sentence is marked.
    void StepSentence(int direction);
    // To a chapter's heading, the same way.
    void JumpToChapter(int index);
    // To the next chapter (+1); back (-1) to the start of this one, or to the one before
    // when already in the first sentence of this one.
    void StepChapter(int direction);
    // Ends a reading; "Start Reading Aloud" then goes on from the sentence it stopped in.
    void StopReading();
    // The pane's context menu: its edit entries, then the chapters and the steps. The caller
    // owns it.
    QMenu* CreatePaneMenu();
    // Writes the reading place noted for the book on the pane now (it is otherwise written
    // a second after it was noted, when a reading pauses or ends, and as the window closes).
    void SaveReadingPlace();
    // Every change of the read button's caption goes through here.
    void SetReadCaption(const QString& caption);
    Q_SIGNAL void ReadCaptionChanged(const QString& caption);
    // Another book on the pane (or none), or its information has been read.
    Q_SIGNAL void BookOnPaneChanged();
    Q_SIGNAL void ChapterChanged(int index);

private:
    void WireCompanionEvents();
    // Around the pane's text being replaced by a book's converted text.
    void BookLeaving();
    void BookShown(const QString& bookPath, const QString& text);
    void ForgetBookOnPane();
    bool BookTextUnchanged() const;
    void NoteReadingPlace(qsizetype position);
    // Goes on reading from position when a reading runs or is paused, else puts the cursor
    // there and marks its sentence.
    void MoveReadingTo(qsizetype position);
    void PlaceCursor(qsizetype position);
    void PaneCursorMoved();
    void CheckChapter();
    std::optional<BookIdentity> bookOnPane_;
    quint64 bookTextChanges_ = 0;
    qsizetype bookTextLength_ = 0;
    std::optional<std::pair<BookIdentity, qsizetype>> placeToSave_;
    QTimer* placeSaveTimer_ = nullptr;
    bool placingCursor_ = false;
    BookInfo bookInfo_;
    std::vector<Chapter> chapters_;
    bool bookInfoPending_ = false;
    quint64 bookNumber_ = 0;
    std::vector<std::unique_ptr<BackgroundTask>> bookInfoTasks_;
    qsizetype lastSpokenSentence_ = -1;
    int currentChapter_ = -1;
    std::unique_ptr<BookPositions> positions_;

public:
    // ---- Samples and cosmetics (Form1_Samples.cpp) ----
    // "Load Sample/Example File": the first file of the samples folder into Text2.
    void PushButton7_Click();
    // "Load Sample/Example Files": the recorded samples into the document list.
    void PushButton11_Click();
    // Adds every recorded sample that still exists and is not listed yet, then asks
    // whether to open the samples folder. The recorded list is read and checked on a
    // worker thread; the rows are added when it is done.
    void LoadSampleFiles();
    // The question both sample buttons end with; on Yes the samples folder is opened.
    // Offers to open the samples folder; the question and the opening are the guard's steps
    // askLine and openLine.
    void AskToOpenSamplesFolder(ErrorGuard& guard, int askLine, int openLine);
    // Pointer handlers: the hand over the push buttons (over PushButton2 even while busy),
    // the default pointer over the window's free area, the frames and Text2; the busy
    // pointer stays otherwise.
    void PushButton_MouseMove();
    void PushButton2_MouseMove();
    void Form_MouseMove();
    // The hot spot recorded in a cursor file; (0, 0) when the file names none.
    static QPoint CursorHotSpot(const QString& cursorFile);
    void WireSampleEvents();
    // The sample list's own worker: long jobs elsewhere never hold it up, and closing
    // the window waits for it.
    QThreadPool* sampleWorker_ = nullptr;

    // ---- Export (Form1_Export.cpp) ----
    // "Save Audio As MP3": every listed book to one MP3, on a worker; the window stays
    // usable and SaveInProgress stands until the closing box has been shown.
    void PushButton8_Click();
    bool ExportRunning() const;
    // Ends a running export at once (the window is closing): children end, no target is
    // left half-written, nothing is shown.
    void StopExport();
    void WireExportEvents();
    // The audiobook format in the save area (Form1_Format.cpp).
    void BuildFormatControls();
    void WireFormatEvents();
    void LoadFormatChoice();
    void Combo2_Click();
    void Check1_Click();
    AudiobookFormat ChosenFormat() const;
    // Optional: called on the export's thread with each chunk's finished WAV, before it
    // is encoded (tests keep copies to check which voice rendered it).
    std::function<void(const ExportProgress&, const QString& wav)> exportChunkRendered_;

private:
    void FinishExport(const QStringList& failedBooks);
    void ExportBusyOn();
    void ExportBusyOff();
    BusyToken exportBusy_;
    std::unique_ptr<ExportPrompts> exportPrompts_;
    // The book and part the caption shows since the last step began: progress measured
    // for an earlier step never takes the caption back.
    std::pair<int, int> exportStep_{0, 0};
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
    TextPane* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QComboBox* Combo2 = nullptr;  // the audiobook's format
    QCheckBox* Check1 = nullptr;  // a file per chapter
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
    // Tab order, keyboard behaviour and accessible names (Form1_Keyboard.cpp).
    void SetUpKeyboard();
    void WireEvents();
    void SetOptionValue(QRadioButton* option, bool value);

    AppContext& ctx_;
    std::function<void()> endApplication_;
    bool endRequested_ = false;
    bool unloaded_ = false;
    bool hasCustomPointer_ = false;
    QCursor customPointer_;
};

// No skin on this platform yet.
void ApplySkin(Form1& form);
// Fills the combo with the engine's voices and restores the remembered choice; false (with
// a message unless quiet) when the speech engine cannot be used.
bool FillVoiceList(Form1& form, QComboBox* combo, bool quiet);
