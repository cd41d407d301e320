// The transcript: everything written to the terminal, also appended to a file as plain text, so
// a script keeps the whole run and not only the last screen.
//
// Lines end where the terminal's output has a line feed; a carriage return goes back to the
// start of the line, which later text overwrites as on the screen, and a backspace steps back
// one character. Escape sequences and the other control codes are dropped, characters lose the
// highlight bit, and trailing blanks are trimmed. Each line is flushed as it ends.
#pragma once

#include <string>

// Opens the file. False when path is no regular file that can be appended to
// (created if missing), with `error` set for file_error_text: an errno, EISDIR for a directory,
// ERROR_NOT_REGULAR for a FIFO, device or socket.
bool transcript_open(const std::string& path, int& error);
// Starts listening to the terminal from the banner on (the shell's banner_hook): what the boot
// printed before it the banner wipes, so the screen never shows it.
void transcript_start();
// Writes the unfinished line, if any, and closes the file. Returns false when any write failed.
bool transcript_close();
