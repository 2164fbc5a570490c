// The messages the worker posts to a connection's message target, and their payloads. Private to the
// library: the worker and the connection's window procedure are the only ones that read them.
#pragma once

#include "Types.h"

namespace Brevio {

// Messages the worker posts to the connection's message target.
// windows.h defines WM_USER as a macro of the same value; where it came first, that macro is used.
#ifndef WM_USER
inline constexpr Cardinal WM_USER = 1024;
#endif
inline constexpr Cardinal WM_TRANSACTION_DONE = WM_USER + 1;
inline constexpr Cardinal WM_FRAME_DATA = WM_USER + 2;
inline constexpr Cardinal WM_CAPTURED_FRAME = WM_USER + 3;
// Posted to itself by a Close asked for from a step the worker runs on the application thread.
inline constexpr Cardinal WM_CLOSE_REQUESTED = WM_USER + 4;

// The payloads of WM_FRAME_DATA and WM_CAPTURED_FRAME.
struct FrameDataBlock {
    TFrameData Data;
};
struct TInspectCapturedFrameEventArgs {
    Byte CommandCode = 0;
    TFrameData CommandData;
    Byte ServerAddress = 0;
};

} // namespace Brevio
