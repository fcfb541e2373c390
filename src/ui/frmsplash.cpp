// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmsplash.h"

#include "makerinfo.h"
#include "modopenfile.h"
#include "windowlook.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace tqm {

frmSplash::frmSplash(std::unique_ptr<Timer> timer,
                     bool &armed,
                     std::function<void()> showMain,
                     QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_timer(std::move(timer))
    , m_armed(armed)
    , m_showMain(std::move(showMain))
    , m_picture(QStringLiteral(":/tqm7205/splash.jpg"))
{
    setObjectName(QStringLiteral("frmSplash"));
    // Qt would not count a splash window as open: closing the main window while the
    // splash is still up would end the program at once.
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(kWidth, kHeight);
    setWindowIcon(QIcon(QStringLiteral(":/tqm7205/icon.png")));

    m_strip = new QGroupBox(QCoreApplication::translate("frmSplash", "版权信息"), this);
    m_strip->setObjectName(QStringLiteral("Frame1"));
    m_strip->setGeometry(0, 642, 802, 67); // 0, 9630, 12030 x 1005 twips
    m_strip->setMouseTracking(true);
    m_strip->installEventFilter(this);

    auto *label = new QLabel(m_strip);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(9, 18, 484, 19); // 135, 270, 7260 x 285 twips
    label->setFont(consoleFont(9));
    label->setText(QCoreApplication::translate("frmSplash", "TQM7205 温度变送模块调试软件 Morvatek ")
                   + kVersionText);

    m_link = new QLabel(kMakerUrl, m_strip);
    m_link->setObjectName(QStringLiteral("labURL"));
    m_link->setFont(consoleFont(9));
    m_link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setMouseTracking(true);
    m_link->installEventFilter(this);
    // Right-aligned at 5190 + 2160 twips, as wide as its text.
    m_link->adjustSize();
    m_link->move(490 - m_link->width(), 36);

    m_timer->stop();
    m_timer->setInterval(kTickMs);
    m_tick = m_timer->Tick.subscribe([this] { onTick(); });
}

frmSplash::~frmSplash() = default;

void frmSplash::showEvent(QShowEvent *event)
{
    centreOnScreen(*this);
    QWidget::showEvent(event);
    // The first showing counts as an activation: a window manager may never give a
    // splash the focus.
    Activated();
}

void frmSplash::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Activated();
    QWidget::changeEvent(event);
}

void frmSplash::Activated()
{
    if (!m_armed)
        m_timer->stop();
    else if (!m_timer->isActive()) // a restart would put the count back
        m_timer->start();
}

void frmSplash::onTick()
{
    ++m_ticks;
    if (m_ticks == kShowMainTick) {
        m_armed = false;
        m_mainShown = true;
        m_showMain();
    } else if (m_ticks == kCloseTick) {
        m_timer->stop();
        m_ticks = 0;
        close();
    }
}

void frmSplash::PictureClicked()
{
    m_timer->stop();
    // Only the timer would have shown the main window; a click before it must not
    // end the program with no window at all.
    if (!m_mainShown) {
        m_armed = false;
        m_mainShown = true;
        m_showMain();
    }
    close();
}

void frmSplash::PointerOverStrip()
{
    setLinkColour(Qt::black);
}

void frmSplash::PointerOverLink()
{
    setLinkColour(QColor(0, 0, 255));
}

void frmSplash::setLinkColour(const QColor &colour)
{
    QPalette palette = m_link->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_link->setPalette(palette);
}

void frmSplash::LinkClicked()
{
    ModOpenFile::ShellOpen(m_link->text(), QString(), ModOpenFile::SW_SHOWNOACTIVATE);
}

void frmSplash::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_strip->geometry().contains(event->pos()))
        PictureClicked();
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        // A move over the link would also reach the strip beneath it: stop it here.
        if (watched == m_link) {
            PointerOverLink();
            return true;
        }
        if (watched == m_strip)
            PointerOverStrip();
    } else if (event->type() == QEvent::MouseButtonRelease && watched == m_link) {
        // A left click: released over the link that the press was on.
        const auto *release = static_cast<QMouseEvent *>(event);
        if (release->button() == Qt::LeftButton
            && m_link->rect().contains(release->position().toPoint()))
            LinkClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tqm
