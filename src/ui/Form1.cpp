/*
 * Builds the main window's controls at fixed twip positions, wires their events, and runs the
 * window's load, first-paint and unload steps. Form_Load reads the stored settings into the
 * controls under an ErrorGuard, whose step numbers label any failure. The first paint hands the
 * tool-set unpack to a worker thread. The worker posts its collected failures back to the window's
 * thread, where FinishFirstPaint reports them and restores the title. Closing the window stops
 * additions, saves the reading place, releases the voice, stops export and text work, and removes
 * the tool set when this window is its last user.
 */
#include "ui/Form1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <cmath>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "app/VbError.h"
#include "app/WorkingFolder.h"
#include "doclist/SampleFiles.h"
#include "speech/VoiceSettings.h"
#include "text/ProcessRunner.h"
#include "text/ToolSet.h"
#include "ui/DocListView.h"
#include "ui/ToolSetUsers.h"

namespace {

// Integer division drops the remainder, so a size that is not a multiple of kTwipsPerPixel rounds
// down to whole pixels.
constexpr int Px(int twips) {
    return twips / Form1::kTwipsPerPixel;
}

// All positions are given in twips and converted with Px. The object name lets the control be
// found by name later.
void Place(QWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

// The window role is set to white and auto-fill is turned on, so the white is actually painted
// behind the widget.
void White(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QFont WindowFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(9);
    f.setBold(true);
    return f;
}

QFont ButtonFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(11.25);
    f.setBold(true);
    return f;
}

}  // namespace

// Settings, voices and the list header are filled in only by Form_Load, which the constructor does
// not call.
Form1::Form1(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    SetUpKeyboard();
    WireEvents();
}

Form1::~Form1() {
    SaveReadingPlace();
    StopExport();
    StopTextWork();
}

void Form1::BuildControls() {
    setFont(WindowFont());
    White(this);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // Each helper creates a control, places it in twips and applies the shared look. Buttons get
    // the larger bold font, while frames and labels are filled white.
    auto button = [](QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                     int h) {
        auto* b = new QPushButton(QString::fromLatin1(caption), parent);
        Place(b, name, l, t, w, h);
        b->setFont(ButtonFont());
        return b;
    };
    auto frame = [](QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
        auto* f = new QGroupBox(QString::fromLatin1(caption), parent);
        Place(f, name, l, t, w, h);
        White(f);
        return f;
    };
    auto label = [](QWidget* parent, const char* name, const char* caption, int l, int t, int w,
                    int h) {
        auto* lb = new QLabel(QString::fromLatin1(caption), parent);
        Place(lb, name, l, t, w, h);
        White(lb);
        return lb;
    };

    ListView1 = new DocListView(this);
    Place(ListView1, "ListView1", 120, 120, 7800, 1215);
    // The list starts with no column; Form_Load later gives it its single header column.
    ListView1->setColumnCount(0);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setToolTip(QStringLiteral(
        "Drag and drop files here. Double-click item to remove it. Move | line to right and "
        "out of window to reveal full names."));

    PushButton3 = button(this, "PushButton3", "Add EPUB Files", 120, 1425, 3840, 405);
    PushButton1 =
        button(this, "PushButton1", "Add All EPUB Files In Folder", 4080, 1425, 3840, 405);
    PushButton10 = button(this, "PushButton10", "Clear List", 120, 1935, 3840, 405);
    PushButton11 = button(this, "PushButton11", "Load Sample/Example Files", 4080, 1935, 3840, 405);

    Frame5 = frame(this, "Frame5", "Text To Read (Select File Above)", 120, 2400, 7800, 3315);
    Text2 = new TextPane(Frame5);
    Place(Text2, "Text2", 240, 300, 7320, 1785);
    Text2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    PushButton4 = button(Frame5, "PushButton4", "Load Text From Text File", 240, 2220, 3600, 405);
    PushButton5 = button(Frame5, "PushButton5", "Save Text To Text File", 3960, 2220, 3600, 405);
    PushButton6 = button(Frame5, "PushButton6", "Clear Text", 240, 2730, 3600, 405);
    PushButton7 = button(Frame5, "PushButton7", "Load Sample/Example File", 3960, 2730, 3600, 405);

    Frame1 = frame(this, "Frame1", "Volume Control", 8040, 120, 7800, 855);
    Slider1 = new QSlider(Qt::Horizontal, Frame1);
    Place(Slider1, "Slider1", 540, 300, 6555, 315);
    // Volume runs from 0 to 100, and Form_Load replaces the starting 0 with the stored value.
    Slider1->setRange(0, 100);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(5);
    Slider1->setValue(0);
    Label2 = label(Frame1, "Label2", "Min.", 150, 360, 375, 195);
    Label3 = label(Frame1, "Label3", "Max.", 7170, 345, 405, 225);

    Frame4 = frame(this, "Frame4", "Speed of Speech", 8040, 1050, 7800, 870);
    Slider2 = new QSlider(Qt::Horizontal, Frame4);
    Place(Slider2, "Slider2", 660, 300, 4845, 315);
    // Speech rate runs from -10 to 10, with 0 in the middle.
    Slider2->setRange(-10, 10);
    Slider2->setSingleStep(1);
    Slider2->setPageStep(5);
    Slider2->setValue(0);
    Label6 = label(Frame4, "Label6", "Slow", 225, 330, 615, 255);
    Label5 = label(Frame4, "Label5", "Fast", 5550, 345, 360, 225);
    PushButton14 = button(Frame4, "PushButton14", "Test Speed", 6120, 300, 1440, 345);

    Frame2 = frame(this, "Frame2", "Voice Used", 8040, 1980, 7800, 840);
    Combo1 = new QComboBox(Frame2);
    Place(Combo1, "Combo1", 240, 300, 7300, 345);
    Combo1->setEditable(false);

    PushButton2 = button(this, "PushButton2", "Start Reading Aloud", 8040, 2940, 7800, 405);

    Frame6 = frame(this, "Frame6", "Save Option", 8040, 3420, 7800, 1815);
    Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame6);
    Place(Option1, "Option1", 240, 300, 3615, 255);
    White(Option1);
    // Option1 starts checked; Form_Load then applies the stored choice for both options.
    Option1->setChecked(true);
    Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame6);
    Place(Option2, "Option2", 240, 1410, 3615, 255);
    White(Option2);
    Frame3 = frame(Frame6, "Frame3", "", 480, 510, 6840, 780);
    Text3 = new QLineEdit(Frame3);
    Place(Text3, "Text3", 240, 300, 5670, 345);
    PushButton9 = button(Frame3, "PushButton9", "...", 6000, 330, 600, 345);

    PushButton8 = button(this, "PushButton8", "Save Audio As MP3", 8040, 5310, 7800, 405);
    BuildFormatControls();
}

void Form1::WireEvents() {
    WireSampleEvents();
    connect(Option1, &QRadioButton::clicked, this, [this] { Option1_Click(); });
    connect(Option2, &QRadioButton::clicked, this, [this] { Option2_Click(); });
    connect(Text3, &QLineEdit::textChanged, this, [this] { Text3_Change(); });
    WireSpeechEvents();
    WireDocListEvents();
    WireTextEvents();
    WireExportEvents();
    WireCompanionEvents();
    WireFormatEvents();
}

// Remembers the pointer value. The custom pointer falls back to the default arrow when no cursor
// file was loaded.
void Form1::SetMousePointer(int value) {
    mousePointer_ = value;
    switch (value) {
        case Pointer::Busy:
            setCursor(Qt::WaitCursor);
            break;
        case Pointer::Custom:
            if (hasCustomPointer_) {
                setCursor(customPointer_);
            } else {
                unsetCursor();
            }
            break;
        default:
            unsetCursor();
            break;
    }
}

// Busy calls nest. The wait cursor stays until every BeginBusy has had its EndBusy; for example,
// two begins and one end still show it.
void Form1::BeginBusy() {
    ++busyShares_;
    SetMousePointer(Pointer::Busy);
}

void Form1::EndBusy() {
    // An extra EndBusy never drives the count below zero.
    if (busyShares_ > 0) {
        --busyShares_;
    }
    SetMousePointer(busyShares_ > 0 ? Pointer::Busy : Pointer::Default);
}

// Checking an option runs its click handler, as a user click would, so both choices are saved and
// Frame3 is updated.
void Form1::SetOptionValue(QRadioButton* option, bool value) {
    if (value) {
        option->setChecked(true);
        if (option == Option1) {
            Option1_Click();
        } else {
            Option2_Click();
        }
        return;
    }
    // An exclusive radio button cannot be unchecked directly; unchecking raises no click.
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
}

// Each step runs under the guard, which reports a failure with its step number. The function
// returns false, after asking for the program to end, only when FillVoiceList reports no voices.
bool Form1::Form_Load() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Form_Load"));
    SettingsStore& settings = ctx_.settings();

    // Set first, so that the coming paint starts the tool-set unpack.
    guard.Step(100, [&] { FirstPaintPending = true; });
    guard.Step(102, [&] { ApplySkin(*this); });

    bool cursorFile = false;
    guard.Step(104, [&] { cursorFile = PathExists(ctx_.ApplicationFolder() + "/HAND-M.CUR"); });
    // The custom pointer is built only when the cursor file exists. An image that cannot be read
    // fails step 106 and leaves the default pointer in place.
    if (cursorFile) {
        guard.Step(106, [&] {
            QPixmap image(ctx_.ApplicationFolder() + "/HAND-M.CUR");
            if (image.isNull()) {
                throw VbError(481, QStringLiteral("Invalid picture"));
            }
            const QPoint hotSpot = CursorHotSpot(ctx_.ApplicationFolder() + "/HAND-M.CUR");
            customPointer_ = QCursor(image, hotSpot.x(), hotSpot.y());
            hasCustomPointer_ = true;
        });
    }

    guard.Step(108, [&] {
        // Worked example: a Random() of 0.065 gives floor(6.5) + 1 = 7, which opens the web page;
        // any other result opens nothing.
        const int n = static_cast<int>(std::floor(ctx_.Random() * 100.0)) + 1;
        if (n == 7) {
            ctx_.prompts().OpenUrl(QUrl(QStringLiteral(VOCALYRE_WEB_ADDRESS)));
        }
    });

    guard.Step(110, [&] {
        // Sample files are recorded only when no Snapshot setting is stored yet.
        if (settings.Get(QStringLiteral("Snapshot"), QString()).isEmpty()) {
            RecordSampleFiles(ctx_);
        }
    });

    guard.Step(132, [&] {
        setWindowTitle(QStringLiteral("Vocalyre"));
        setWindowIcon(ApplicationIcon());
    });
    // This is a separate step, so an earlier failure in setting the icon does not keep the title
    // from becoming the application title.
    guard.Step(132, [&] { ctx_.SetAppTitle(ApplicationTitleFrom(windowTitle())); });

    bool voices = true;
    guard.Step(134, [&] { voices = FillVoiceList(*this, Combo1, false); });
    // Without any voice the window asks to end and stops loading here, so none of the settings
    // below are applied.
    if (!voices) {
        endRequested_ = true;
        return false;
    }

    guard.Step(136, [&] { Slider1->setValue(StoredVolume(settings)); });
    guard.Step(138, [&] { Slider2->setValue(StoredRate(settings)); });
    // The frame titles show the slider values just restored from settings.
    guard.Step(140, [&] { Frame1->setTitle("Volume Level = " + NumberText(Slider1->value())); });
    guard.Step(142, [&] { Frame4->setTitle("Speech Rate = " + NumberText(Slider2->value())); });
    guard.Step(144, [&] {
        // The default is worked out first, as the call's argument, so a missing desktop
        // folder fails this step even when the key exists.
        const QString desktop = GetDesktopFolder();
        Text3->setText(settings.Get(QStringLiteral("Text3"), desktop));
    });
    guard.Step(146, [&] {
        ListView1->setColumnCount(1);
        ListView1->setHeaderLabels({QStringLiteral(" EPUB File(s)")});
    });
    guard.Step(148, [&] { ListView1->setColumnWidth(0, Px(7000)); });
    // Setting an option to true runs its click handler, which saves the choice again and enables
    // or disables Frame3.
    guard.Step(150, [&] {
        SetOptionValue(Option1, ReadBoolean(settings.Get(QStringLiteral("Option1"), "1")));
    });
    guard.Step(152, [&] {
        SetOptionValue(Option2, ReadBoolean(settings.Get(QStringLiteral("Option2"), "0")));
    });
    bool option1 = false;
    // Frame3 is changed only when reading the option's state succeeded.
    if (guard.Step(154, [&] { option1 = Option1->isChecked(); })) {
        if (option1) {
            guard.Step(156, [&] { Frame3->setEnabled(true); });
        } else {
            guard.Step(158, [&] { Frame3->setEnabled(false); });
        }
    }
    LoadFormatChoice();
    guard.Step(158, [&] { TestTempFolder(ctx_); });
    return true;
}

void Form1::Form_Paint() {
    // paintEvent queues Form_Paint on every paint until FirstPaintPending clears. The early return
    // keeps a second queued call from starting another unpack.
    if (!FirstPaintPending || unpacking_) {
        return;
    }
    unpacking_ = true;
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Form_Paint"));
    guard.Step(100, [&] { setWindowTitle(QStringLiteral("Loading software... please wait.")); });
    // The busy token keeps the wait cursor on until FinishFirstPaint releases it.
    guard.Step(104, [&] { unpackBusy_ = BusyToken(*this); });
    // The unpacking runs on a worker so the window keeps painting; the rest of this
    // procedure runs in FinishFirstPaint once it is done.
    // A working folder that is not the user's own is never given programs to run; the
    // load step has already warned about it.
    const QString temp = ctx_.TempFolderForPrograms();
    // Another running copy may be removing the tool set as it closes; it is unpacked again
    // once that is done.
    if (!toolSetUsers_) {
        // Created once here; Form_Unload reuses it to decide whether this window is the tool set's
        // last user.
        toolSetUsers_ = std::make_unique<ToolSetUsers>(temp);
    }
    // The worker only collects failures, because prompts belong to the window's thread. With an
    // empty temp folder nothing is unpacked, but FinishFirstPaint still runs.
    unpackWorker_ = std::thread([this, temp] {
        std::vector<StepFailure> errors;
        if (!temp.isEmpty()) {
            UnpackToolSet(temp, CollectInto(errors), &stopUnpack_);
        }
        // Queued onto the window's thread. The errors are captured by value, so the worker's own
        // vector can go out of scope.
        QMetaObject::invokeMethod(
            this,
            [this, errors] {
                unpackErrors_ = errors;
                FinishFirstPaint();
            },
            Qt::QueuedConnection);
    });
}

void Form1::FinishFirstPaint() {
    // The worker has already posted its last work, so joining here only waits for its thread to
    // end.
    if (unpackWorker_.joinable()) {
        unpackWorker_.join();
    }
    // Failures are reported now, on the window's thread, each under the module, procedure and line
    // where it failed.
    for (const StepFailure& f : unpackErrors_) {
        ErrorGuard(ctx_.prompts(), f.module, f.procedure).Report(f.error, f.line);
    }
    unpackErrors_.clear();
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Form_Paint"));
    guard.Step(118, [&] { setWindowTitle(QStringLiteral("Vocalyre")); });
    guard.Step(120, [&] { unpackBusy_.Release(); });
    // Cleared only after the title and the busy cursor are restored; from then on paints no longer
    // queue Form_Paint.
    FirstPaintPending = false;
    unpacking_ = false;
    ShowBookAfterUnpack();
}

void Form1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Queueing the call instead of making it lets this paint reach the screen before the work
    // starts. Repeated queued calls are turned away by Form_Paint's own check.
    if (FirstPaintPending) {
        // Run after this paint has reached the screen.
        QMetaObject::invokeMethod(
            this, [this] { Form_Paint(); }, Qt::QueuedConnection);
    }
}

void Form1::Form_QueryUnload(bool& cancel, int /*unloadMode*/) {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Form_QueryUnload"));
    SaveReadingPlace();
    // Releasing the reading voice silences any reading.
    guard.Step(100, [&] { ReleaseReadingVoice(); });
    // Closing is never refused here.
    cancel = false;
}

void Form1::Form_Unload(bool& cancel) {
    cancel = false;
    // Export and text work stop before child processes are ended and the tool set is removed.
    StopExport();
    StopTextWork();
    EndAllChildProcesses();
    // The tool set stays while a window of another running copy still converts with it.
    if (!toolSetUsers_) {
        toolSetUsers_ = std::make_unique<ToolSetUsers>(ctx_.TempFolderForPrograms());
    }
    // The calibre folder is removed only when no other running copy still uses it.
    if (toolSetUsers_->LastUser()) {
        DeleteFolderTree(ctx_.TempFolder() + "/calibre");
    }
    toolSetUsers_.reset();
    unloaded_ = true;
    // endApplication_ is optional; when it is set, it runs after every unload step.
    if (endApplication_) {
        endApplication_();
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    // Additions end when the window closes, before the unload steps run.
    StopAdditions();
    // A window that has already run its unload steps accepts a repeated close straight away,
    // without running them twice.
    if (unloaded_) {
        event->accept();
        return;
    }
    bool cancel = false;
    Form_QueryUnload(cancel, 0);
    Form_Unload(cancel);
    event->accept();
}

// ---- Output options ----

void Form1::Option1_Click() {
    // Both options are saved every time, because checking one unchecks the other.
    ctx_.settings().Save(QStringLiteral("Option1"), BooleanText(Option1->isChecked()));
    ctx_.settings().Save(QStringLiteral("Option2"), BooleanText(Option2->isChecked()));
    Frame3->setEnabled(Option1->isChecked());
}

// Both options share one handler, since that handler reads the checked state of both.
void Form1::Option2_Click() {
    Option1_Click();
}

void Form1::Text3_Change() {
    // Each edit saves the folder, so the stored setting always matches the box.
    ctx_.settings().Save(QStringLiteral("Text3"), Text3->text());
}
