// The adapter's wire: messages framed by a Content-Length header, read on a thread of their own
// from standard input or from the one editor connected to the listening port, and written from
// the emulator's thread.
#pragma once

#include <string>

namespace dap {

// Standard input and output; standard output is moved aside first so that nothing else printed
// there (a final screen, a stray message) can break into the protocol: it goes to standard error.
void open_stdio();
// A listening socket on 127.0.0.1:port; one editor at a time. Returns the port, or -1 with the
// reason in `error`.
int open_port(int port, std::string& error);

// The next message, waiting up to wait_ms (0: not at all, -1: for ever). False when none came.
// `closed` is set instead when the editor went away (end of input, a closed connection).
bool next_message(std::string& body, bool& closed, int wait_ms);
// Whether a message is waiting, without a lock (asked between slices).
bool message_waiting();
// Waits up to wait_ms for a message to arrive, taking none.
void wait_for_message(int wait_ms);

// Writes one message; dropped when no editor is connected.
void send(const std::string& body);

// Drops the connection to the editor (port only); the port keeps listening.
void hang_up();

}  // namespace dap
