#include "background_job.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <exception>
#include <thread>

#include "signal_cleanup.h"

namespace velumar::ui {

namespace {

bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

// Drops user input while installed. It sees events at the native window
// before the widgets do, so not even the focus moves on a click. A modal
// window (the job's message box) is left to Qt's own modality, which
// blocks the others.
class InputGate : public QObject {
 public:
  InputGate() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputGate() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!isUserInput(event->type()) || QGuiApplication::modalWindow()) return false;
    // A close request counts as granted unless it is refused.
    if (event->type() == QEvent::Close) event->ignore();
    return true;
  }
};

}  // namespace

void runOnUiThread(const std::function<void()>& call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread())
    call();
  else
    QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

void runAsBackgroundJob(const std::function<void()>& job) {
  // A signal meanwhile reports the interruption; one while the window waits
  // for its user ends the program quietly.
  const files::JobInWork inWork;
  InputGate gate;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  QObject waker;  // lives here; a queued call to it ends the wait below
  std::thread worker([&] {
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection);
  });
  // Not a nested QEventLoop: one that QCoreApplication::exit() ends would
  // return before the job has finished.
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velumar::ui
