// SPDX-License-Identifier: GPL-3.0-or-later
// frmSplash: the borderless start picture with a strip that names the product and
// links to the maker. Its 100 ms timer shows the main window on the 15th tick and
// closes the splash on the 20th.
#pragma once

#include "serial/timebase.h"

#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;

namespace tqm {

class frmSplash final : public QWidget
{
public:
    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;
    static constexpr int kWidth = 801;  // 12015 twips
    static constexpr int kHeight = 712; // 10680 twips

    // `showMain` brings up the main window; `armed` is the process-wide flag that
    // says whether the splash still has to show it.
    frmSplash(std::unique_ptr<Timer> timer,
              bool &armed,
              std::function<void()> showMain,
              QWidget *parent = nullptr);
    ~frmSplash() override;

    Timer &Timer1() { return *m_timer; }
    int SplashTicks() const { return m_ticks; }

    // Handlers, public so that the platform's events and tests reach them alike.
    void Activated();
    void PictureClicked();
    void PointerOverStrip();
    void PointerOverLink();
    void LinkClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTick();
    void setLinkColour(const QColor &colour);

    std::unique_ptr<Timer> m_timer;
    Subscription m_tick;
    bool &m_armed;
    std::function<void()> m_showMain;
    bool m_mainShown = false;
    int m_ticks = 0;
    QPixmap m_picture;
    QGroupBox *m_strip = nullptr;
    QLabel *m_link = nullptr;
};

} // namespace tqm
