// Whether the core may start a second thread: the one place that decides it. The native builds
// spread the streams and the end tag's search over two cores; WebAssembly in a page that is not
// cross-origin isolated has no threads, and there the same work runs on the calling thread,
// through the same pieces, to the same bytes.
#pragma once

#ifndef QV_SECOND_THREAD
#define QV_SECOND_THREAD 1
#endif

namespace qv {

inline constexpr bool secondThread = QV_SECOND_THREAD != 0;

} // namespace qv
