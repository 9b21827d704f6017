// Runs the calling thread's event loop until a condition holds, for the window tests
// that wait for what other threads tell the window.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

namespace gf::test {

// Runs the event loop until Done holds; false once LimitMs have passed without it.
template <typename F> bool RunUntil(F Done, int LimitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < LimitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return Done();
}

} // namespace gf::test
