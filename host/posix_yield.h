// The processor hand-over of the POSIX front ends, behind host_yield.
//
// A guest waiting for a key polls the console hundreds of times a slice, and Suspend mode yields
// on every poll. sched_yield is a system call (over a microsecond on a virtual machine) even when
// nothing else wants the processor, which alone would keep an idle guest at several percent of a
// core. posix_yield keeps the hand-over where it matters and drops only the ones that cannot help.
#pragma once

void posix_yield();
