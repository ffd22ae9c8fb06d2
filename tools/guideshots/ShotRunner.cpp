#include "ShotRunner.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace {
// Qt's PNG writer maps quality 0 to the strongest compression; the pictures stay small.
constexpr int kPngQuality = 0;
}

CShotRunner::CShotRunner(QString outDir) : m_outDir(std::move(outDir)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &CShotRunner::Tick);
}

void CShotRunner::Add(const QString& name, std::function<bool()> poll, int limitMs)
{
    m_steps.push_back({name, std::move(poll), limitMs});
}

void CShotRunner::Do(const QString& name, std::function<void()> act)
{
    Add(name, [act = std::move(act)] {
        act();
        return true;
    });
}

void CShotRunner::Start()
{
    m_timer->start(kTickMs);
}

void CShotRunner::Later(std::function<void()> fn)
{
    QTimer::singleShot(0, qApp, std::move(fn));
}

void CShotRunner::Fail(const QString& why)
{
    const QString step = m_next < m_steps.size() ? m_steps[m_next].name : QStringLiteral("(end)");
    std::fprintf(stderr, "guideshots: %s: %s\n", step.toUtf8().constData(), why.toUtf8().constData());
    m_failed = true;
}

bool CShotRunner::Shot(QWidget* widget, const QString& name)
{
    if (!widget) {
        Fail(QStringLiteral("nothing to take a picture of for %1").arg(name));
        return false;
    }
    const QString path = QDir(m_outDir).filePath(name);
    // The window's own pixels at its own size, in 256 colours (a window has few; a fifth of the
    // bytes), matched to the nearest rather than dithered, so that text stays sharp.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_Indexed8,
                                                                  Qt::ThresholdDither | Qt::AvoidDither);
    if (!image.save(path, "PNG", kPngQuality)) {
        Fail(QStringLiteral("%1 could not be saved").arg(path));
        return false;
    }
    m_saved << name;
    std::printf("guideshots: %s (%dx%d)\n", name.toUtf8().constData(), image.width(), image.height());
    std::fflush(stdout);
    return true;
}

void CShotRunner::Tick()
{
    // A step's click may run a modal loop that ticks again: never poll inside a poll.
    if (m_inTick || m_ended) return;
    m_inTick = true;
    while (!m_failed && m_next < m_steps.size()) {
        Step& s = m_steps[m_next];
        if (!s.poll()) {
            m_elapsed += kTickMs;
            if (m_elapsed > s.limitMs) Fail(QStringLiteral("not done within %1 s").arg(s.limitMs / 1000));
            break;
        }
        ++m_next;
        m_elapsed = 0;
    }
    m_inTick = false;
    if (m_failed || m_next >= m_steps.size()) End(m_failed ? 1 : 0);
}

void CShotRunner::End(int code)
{
    m_ended = true;
    m_timer->stop();
    // Every dialog still open goes, innermost first, so that no modal loop outlives the session.
    for (int round = 0; round < 10; ++round) {
        QDialog* open = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) open = d;
        if (!open) break;
        open->reject();
    }
    Later([code] { QCoreApplication::exit(code); });
}
