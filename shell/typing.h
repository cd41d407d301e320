// Keys waiting to be typed into the guest.
//
// The guest's console has a one-character latch, so a front end that hands over keys as they
// arrive loses every one typed or pasted faster than the guest reads. Keys are queued here
// instead, and each is put in the latch only once the guest has read the one before (key_avail
// is clear again), so typing ahead, a paste of many lines and piped input all arrive whole, at
// the guest's own pace. A front end calls hand_over_key() between slices, and the console asks
// it again as soon as the guest has read a key (key_source), so a paste runs at the guest's speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

void type_key(uint8_t key);
// Text as typed: an LF, a CR or a CR LF pair is one Enter (0x0D); every other byte as it is.
void type_text(std::string_view text);
// Bytes a key map gives a key: they reach the guest as written, CapSwitch or not (its swap is
// undone here in advance), since a program that reads ESC [ A wants that A.
void type_key_bytes(std::string_view bytes);

// The character the UTF-8 sequence at text[0] encodes, for the front ends that receive text
// (a terminal, the toolkit's key text and pastes); the guest reads Latin-1 bytes. Returns the code
// point, UTF8_NOT for bytes that are no UTF-8 (*size 1) or UTF8_CUT when text ends inside the
// sequence; *size is the bytes it takes.
constexpr int UTF8_NOT = -1;
constexpr int UTF8_CUT = -2;
int utf8_code_point(const unsigned char* text, std::size_t length, int* size);

// Pasted text (UTF-8, as a toolkit or a terminal hands it over) as the bytes to type: Latin-1
// characters as themselves, any other character as '?', Tab and line ends kept (type_text makes
// each one Enter), other control codes dropped (a paste types text, not commands).
std::string paste_text(std::string_view utf8);

// Puts the next waiting key in the latch when the guest has read the last one; true if it did.
bool hand_over_key();

std::size_t keys_waiting();
void cancel_typing();  // drops every key not yet handed over
