#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QThreadPool>
#include <QtEndian>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "doclist/SampleFiles.h"
#include "ui/Form1.h"

namespace {

enum class PointerRule { HandUnlessBusy, HandAlways, DefaultUnlessBusy };

// Runs the window's pointer handlers when the mouse moves over a control that has one.
// A control's handler runs only while the pointer is over the control itself, not over
// a child control inside it (a label in a frame, a button on the window).
class PointerHandlers : public QObject {
public:
    explicit PointerHandlers(Form1* form) : QObject(form), form_(form) {}

    void Watch(QWidget* control, PointerRule rule) {
        rules_.insert(control, rule);
        control->setMouseTracking(true);
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QPointF position;
        if (event->type() == QEvent::MouseMove) {
            position = static_cast<QMouseEvent*>(event)->position();
        } else if (event->type() == QEvent::Enter) {
            position = static_cast<QEnterEvent*>(event)->position();
        } else {
            return false;
        }
        const auto rule = rules_.constFind(watched);
        if (rule == rules_.constEnd()) {
            return false;
        }
        auto* control = static_cast<QWidget*>(watched);
        if (control->childAt(position.toPoint()) != nullptr) {
            return false;
        }
        switch (*rule) {
            case PointerRule::HandUnlessBusy:
                form_->PushButton_MouseMove();
                break;
            case PointerRule::HandAlways:
                form_->PushButton2_MouseMove();
                break;
            case PointerRule::DefaultUnlessBusy:
                form_->Form_MouseMove();
                break;
        }
        return false;
    }

private:
    Form1* form_;
    QHash<QObject*, PointerRule> rules_;
};

}  // namespace

void Form1::WireSampleEvents() {
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(PushButton11, &QPushButton::clicked, this, [this] { PushButton11_Click(); });
    sampleWorker_ = new QThreadPool(this);
    sampleWorker_->setMaxThreadCount(1);

    auto* handlers = new PointerHandlers(this);
    for (QPushButton* b : {PushButton1, PushButton3, PushButton4, PushButton5, PushButton6,
                           PushButton7, PushButton8, PushButton9, PushButton10, PushButton11}) {
        handlers->Watch(b, PointerRule::HandUnlessBusy);
    }
    handlers->Watch(PushButton2, PointerRule::HandAlways);
    // PushButton14 has no handler: the pointer stays as it was over it.
    for (QWidget* w :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(Frame1), static_cast<QWidget*>(Frame2),
          static_cast<QWidget*>(Frame3), static_cast<QWidget*>(Frame4),
          static_cast<QWidget*>(Frame5), static_cast<QWidget*>(Frame6), Text2->viewport()}) {
        handlers->Watch(w, PointerRule::DefaultUnlessBusy);
    }
}

// ---- Sample files ----

void Form1::PushButton7_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton7_Click"));
    const QString folder = SamplesFolder(ctx_.ApplicationFolder());
    QStringList names;
    guard.Step(100, [&] { names = SampleFileNames(folder); });
    QPointer<Form1> self(this);
    auto ask = [self] {
        if (!self) {
            return;
        }
        ErrorGuard after(self->ctx_.prompts(), QStringLiteral("Form1"),
                         QStringLiteral("PushButton7_Click"));
        self->AskToOpenSamplesFolder(after, 110, 112);
    };
    if (names.isEmpty()) {
        ask();
        return;
    }
    // Only the first file, whatever its type; the list is left as it is. The conversion
    // holds the hourglass until the text is in the pane, and the question follows it.
    bool started = false;
    guard.Step(106, [&] {
        ShowBookText(folder + '/' + names.first(), ask);
        started = true;
    });
    if (!started) {
        ask();
    }
}

void Form1::PushButton11_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton11_Click"));
    guard.Step(100, [&] { LoadSampleFiles(); });
}

void Form1::LoadSampleFiles() {
    const QString snapshot = ctx_.settings().Get(QString::fromLatin1(kSnapshotSetting));
    QPointer<Form1> self(this);
    auto addRows = [self](const QStringList& existing) {
        if (!self) {
            return;
        }
        ErrorGuard guard(self->ctx_.prompts(), QStringLiteral("Form1"),
                         QStringLiteral("PushButton11_Click"));
        const bool added = guard.Step(100, [&] {
            // Looked up when the rows are added, so a second press that finished first
            // (or rows the user added meanwhile) are not listed twice.
            const QStringList rows = self->Rows();
            QSet<QString> listed(rows.cbegin(), rows.cend());
            for (const QString& entry : existing) {
                if (!listed.contains(entry)) {
                    self->AddRow(entry);
                    listed.insert(entry);
                }
            }
        });
        if (added) {
            self->AskToOpenSamplesFolder(guard, 100, 100);
        }
    };
    if (snapshot.isEmpty()) {
        addRows({});
        return;
    }
    // Unscrambling and looking every entry up on disk can take a while for a long list;
    // the window goes on meanwhile.
    sampleWorker_->start([snapshot, addRows] {
        const QStringList existing = ExistingRecordedSamples(snapshot);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [addRows, existing] { addRows(existing); },
            Qt::QueuedConnection);
    });
}

void Form1::AskToOpenSamplesFolder(ErrorGuard& guard, int askLine, int openLine) {
    MsgAnswer answer = MsgAnswer::No;
    guard.Step(askLine, [&] {
        answer = ctx_.MsgBox(QString::fromLatin1(kOpenSamplesQuestion), MsgButtons::YesNo);
    });
    if (answer == MsgAnswer::Yes) {
        guard.Step(openLine, [&] {
            ctx_.prompts().OpenUrl(
                QUrl::fromLocalFile(SamplesFolder(ctx_.ApplicationFolder()) + '/'));
        });
    }
}

// ---- Window cosmetics ----

void Form1::PushButton_MouseMove() {
    if (MousePointer() != Pointer::Busy) {
        SetMousePointer(Pointer::Custom);
    }
}

void Form1::PushButton2_MouseMove() {
    SetMousePointer(Pointer::Custom);
}

void Form1::Form_MouseMove() {
    if (MousePointer() != Pointer::Busy) {
        SetMousePointer(Pointer::Default);
    }
}

QPoint Form1::CursorHotSpot(const QString& cursorFile) {
    QFile file(cursorFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Header: reserved, kind (2 = cursor), count; then the first entry, whose fifth and
    // sixth words are the hot spot's x and y.
    const QByteArray head = file.read(14);
    if (head.size() < 14) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    if (qFromLittleEndian<quint16>(bytes + 2) != 2 || qFromLittleEndian<quint16>(bytes + 4) < 1) {
        return {};
    }
    const int width = bytes[6] == 0 ? 256 : bytes[6];
    const int height = bytes[7] == 0 ? 256 : bytes[7];
    const int x = qFromLittleEndian<quint16>(bytes + 10);
    const int y = qFromLittleEndian<quint16>(bytes + 12);
    if (x >= width || y >= height) {
        return {};
    }
    return {x, y};
}

void ApplySkin(Form1& form) {
    if (!PathExists(form.ctx().ApplicationFolder() + "/x/o.cjs")) {
        return;
    }
    // There is no skin engine on this platform: the window and its frames, labels, option
    // buttons and check boxes take the button-face colour, and that is all.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    auto paint = [&](QWidget* w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, buttonFace);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    paint(&form);
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // Only the window's own controls; the parts Qt builds inside them keep their look.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w)) {
            paint(w);
        }
    }
}
