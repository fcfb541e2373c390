// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up on the offscreen platform and a virtual clock: the splash's ticks, its
// activation rule, the link, and the click on the picture.
#include "ui/module1.h"

#include "makerinfo.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryview.h"
#include "support/virtualclock.h"
#include "ui/modopenfile.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

using namespace tqm;

namespace {

// Notes whether the main window was visible when its load showed a message.
class VisibilityProbe final : public MessageBox
{
public:
    // Notes, at the moment the message arrives, whether the main window is already showing; with
    // no program set it notes false.
    void show(const QString &, const QString &text, MessageIcon) override
    {
        shownWhileVisible = program && program->mainWindow().isVisible();
        lastText = text;
    }
    Module1 *program = nullptr;
    std::optional<bool> shownWhileVisible;
    QString lastText;
};

// Records the addresses the link hands to the shell, for as long as it lives.
struct OpenedUrls
{
    // Replaces the shell's opener with one that keeps each address and reports success.
    OpenedUrls()
    {
        ModOpenFile::setUrlOpener([this](const QUrl &url) {
            urls.push_back(url);
            return true;
        });
    }
    ~OpenedUrls()
    {
        // The opener set above captures this object, so it is replaced before the object goes;
        // later clicks then open nothing and report failure.
        ModOpenFile::setUrlOpener([](const QUrl &) { return false; });
    }
    std::vector<QUrl> urls;
};

struct Harness
{
    Harness()
    {
        // Timers are made on the virtual clock, so clock.advance drives the splash's ticks; the
        // probe takes the messages the load shows.
        program = std::make_unique<Module1>(
            MainWindowDeps{library,
                           clock,
                           clock,
                           pump,
                           settings,
                           [this] { return std::make_unique<test::VirtualTimer>(clock); },
                           &probe});
        // Set once the program exists, because the probe asks the program for its main window.
        probe.program = program.get();
    }

    frmSplash &splash() { return program->splash(); }
    bool mainVisible() const
    {
        // Creation is checked first, so before the main window is made this gives false instead of
        // asking for it.
        return program->mainWindowCreated() && program->mainWindow().isVisible();
    }
    QLabel *link() { return splash().findChild<QLabel *>("labURL"); }
    void moveOver(QWidget *widget)
    {
        // A move at (2, 2) with no button held, sent straight to the widget, stands for the
        // pointer coming over it.
        QMouseEvent move(QEvent::MouseMove,
                         QPointF(2, 2),
                         widget->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton,
                         Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    test::VirtualClock clock;
    test::FakeSerialLibrary library; // no port: the load shows a message
    test::CountingPump pump;
    test::MemorySettings settings;
    VisibilityProbe probe;
    std::unique_ptr<Module1> program;
};

} // namespace

class tst_Splash : public QObject
{
    Q_OBJECT

private slots:
    void windowAndStrip();
    void mainWindowOnTick15SplashClosesOnTick20();
    void reactivationAfterTick15StopsTheTimer();
    void reactivationBeforeTick15LeavesTheTimerRunning();
    void linkColoursFollowThePointer();
    void linkClickOpensTheAddress();
    void onlyALeftClickOpensTheAddress();
    void earlyClickBringsUpTheMainWindow();
    void programRunsUntilTheSplashHasClosedToo();
};

void tst_Splash::windowAndStrip()
{
    Harness harness;
    harness.program->Main();
    frmSplash &splash = harness.splash();
    // One pixel wider than the picture's 800, while the strip below it is 802 wide.
    QCOMPARE(splash.size(), QSize(801, 712));
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(splash.windowType(), Qt::SplashScreen);
    auto *strip = splash.findChild<QGroupBox *>("Frame1");
    QCOMPARE(strip->title(), "版权信息");
    QCOMPARE(strip->geometry(), QRect(0, 642, 802, 67));
    QCOMPARE(splash.findChild<QLabel *>("Label1")->text(),
             "TQM7205 温度变送模块调试软件 Morvatek V1.0");
    QCOMPARE(harness.link()->text(), kMakerUrl);
    // geometry().right() is the last pixel inside the label, so adding 1 gives the x just past its
    // end.
    QCOMPARE(harness.link()->geometry().right() + 1, 490);
    QCOMPARE(QPixmap(":/tqm7205/splash.jpg").size(), QSize(800, 641));
}

void tst_Splash::mainWindowOnTick15SplashClosesOnTick20()
{
    Harness harness;
    harness.program->Main();
    QVERIFY(Module1::SplashArmed);
    QVERIFY(harness.splash().isVisible());
    QVERIFY(harness.splash().Timer1().isActive());
    // At 100 ms a tick, tick 15 falls at 1500 ms and tick 20 at 2000 ms, the times the steps below
    // advance to.
    QCOMPARE(harness.splash().Timer1().interval(), 100);

    harness.clock.advance(1499);
    QVERIFY(!harness.mainVisible());
    harness.clock.advance(1); // tick 15
    QVERIFY(harness.mainVisible());
    QVERIFY(!Module1::SplashArmed);
    QCOMPARE(harness.probe.lastText, "未发现串口!");
    // The load, and its message, run before the window becomes visible.
    QCOMPARE(harness.probe.shownWhileVisible, std::optional<bool>(false));

    harness.clock.advance(499);
    QVERIFY(harness.splash().isVisible());
    harness.clock.advance(1); // tick 20
    QVERIFY(!harness.splash().isVisible());
    QVERIFY(!harness.splash().Timer1().isActive());
    // Closing the splash also stops its timer and sets its tick count back to 0.
    QCOMPARE(harness.splash().SplashTicks(), 0);
    QVERIFY(harness.mainVisible());
}

void tst_Splash::reactivationAfterTick15StopsTheTimer()
{
    Harness harness;
    harness.program->Main();
    // 1600 ms is tick 16, one past the tick that brings up the main window, so activating the
    // splash now stops its timer.
    harness.clock.advance(1600);
    harness.splash().Activated(); // e.g. a click on its strip
    QVERIFY(!harness.splash().Timer1().isActive());
    harness.clock.advance(5000);
    QVERIFY2(harness.splash().isVisible(), "it stays until its picture is clicked");
    harness.splash().PictureClicked();
    QVERIFY(!harness.splash().isVisible());
    QVERIFY(harness.mainVisible());
}

void tst_Splash::reactivationBeforeTick15LeavesTheTimerRunning()
{
    Harness harness;
    harness.program->Main();
    // 1450 ms is tick 14; the timer keeps running, so 50 ms later tick 15 still brings up the main
    // window.
    harness.clock.advance(1450);
    harness.splash().Activated(); // e.g. a click on its strip, 50 ms before tick 15
    harness.clock.advance(50);
    QCOMPARE(harness.splash().SplashTicks(), 15);
    QVERIFY(harness.mainVisible());
}

void tst_Splash::linkColoursFollowThePointer()
{
    Harness harness;
    harness.program->Main();
    const QColor initial = harness.link()->palette().color(QPalette::WindowText);
    QVERIFY(initial != QColor(0, 0, 255));
    harness.moveOver(harness.link());
    QCOMPARE(harness.link()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    harness.moveOver(harness.splash().findChild<QGroupBox *>("Frame1"));
    QCOMPARE(harness.link()->palette().color(QPalette::WindowText), QColor(Qt::black));
}

void tst_Splash::linkClickOpensTheAddress()
{
    Harness harness;
    OpenedUrls opened;
    harness.program->Main();
    // Three ticks have passed; a click on the link opens the address and leaves both the splash
    // and its timer as they were.
    harness.clock.advance(300);
    QTest::mouseClick(harness.link(), Qt::LeftButton);
    QCOMPARE(opened.urls, std::vector<QUrl>{QUrl(kMakerUrl)});
    QVERIFY(harness.splash().isVisible());
    QVERIFY(harness.splash().Timer1().isActive());
    QCOMPARE(harness.splash().SplashTicks(), 3);
}

void tst_Splash::onlyALeftClickOpensTheAddress()
{
    Harness harness;
    OpenedUrls opened;
    harness.program->Main();
    QTest::mouseClick(harness.link(), Qt::RightButton);
    QTest::mouseClick(harness.link(), Qt::MiddleButton);
    QVERIFY(opened.urls.empty());
    // Pressed on the link, released beside it: no click.
    QTest::mousePress(harness.link(), Qt::LeftButton);
    // Released at (-5, -5), outside the label, so the press and release do not form a click.
    QTest::mouseRelease(harness.link(), Qt::LeftButton, {}, QPoint(-5, -5));
    QVERIFY(opened.urls.empty());
    QTest::mouseClick(harness.link(), Qt::LeftButton);
    QCOMPARE(opened.urls.size(), 1u);
}

void tst_Splash::earlyClickBringsUpTheMainWindow()
{
    Harness harness;
    harness.program->Main();
    harness.clock.advance(500);
    // A click at (100, 100) falls on the picture, not on the link, and at tick 5 it shows the main
    // window and closes the splash at once.
    QTest::mouseClick(&harness.splash(), Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(!harness.splash().isVisible());
    QVERIFY(harness.mainVisible());
    QVERIFY(!Module1::SplashArmed);
    QVERIFY(!harness.splash().Timer1().isActive());
    harness.clock.advance(5000);
    QVERIFY(harness.mainVisible());
}

// Qt ends a running program when its last window closes; the main window closing
// first must not count as the last.
void tst_Splash::programRunsUntilTheSplashHasClosedToo()
{
    Harness harness;
    harness.program->Main();
    harness.clock.advance(1500); // tick 15: the main window is up
    bool runningAfterMainClosed = false;
    // All three fire once: the main window closes as soon as the loop runs, the splash at 100 ms,
    // and the give-up timer at 5 s.
    QTimer closeMain, closeSplash, giveUp;
    for (QTimer *timer : {&closeMain, &closeSplash, &giveUp})
        timer->setSingleShot(true);
    connect(&closeMain, &QTimer::timeout, [&] { harness.program->mainWindow().close(); });
    connect(&closeSplash, &QTimer::timeout, [&] {
        runningAfterMainClosed = true;
        QVERIFY(harness.splash().isVisible());
        harness.clock.advance(500); // tick 20: the splash closes
    });
    // Ends the loop with 1 if the splash never closes, so exec returns 1 and the comparison below
    // fails instead of hanging.
    connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    closeMain.start(0);
    closeSplash.start(100);
    giveUp.start(5000);
    // Returns 0 only when the loop ends without the give-up timer, that is once the splash, as the
    // last window, has closed.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(runningAfterMainClosed);
    QVERIFY(!harness.splash().isVisible());
}

QTEST_MAIN(tst_Splash)
#include "tst_splash.moc"
