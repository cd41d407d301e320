// The processor hand-over behind host_yield, the same in every front end.
//
// A guest waiting for a key polls the console hundreds of times a slice, and Suspend mode yields
// on every poll. The platform's yield (sched_yield, Sleep(0)) is a system call, over a
// microsecond on a virtual machine, even when nothing else wants the processor, which alone
// would keep an idle guest at several percent of a core. yield_when_useful keeps the hand-over
// where it matters and drops only the ones that cannot help.
#pragma once

void yield_when_useful(void (*hand_over)());
