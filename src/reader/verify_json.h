// t --json: the set as one JSON document on standard output, for scripts,
// in place of the listing, which goes to standard error with every other
// text. The document is written however the run ends: a run that stops
// carries the stop's message in "error", and the exit status is t's.
//
// Every string is UTF-8 (RFC 8259): a record's 8.3 name is code page 437,
// as DOS wrote it, and is given as the characters the console shows for it;
// Linux names are bytes, and a byte that is no part of a UTF-8 character
// becomes U+FFFD, with the host name's bytes in hex beside it
// ("host_name_hex") so that nothing is lost. Control characters are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/walk.h"

// Starts the document of t's run, which it writes however the run ends.
void StartJsonDocument();
// Writes the document of a run that ended with t's exit `status`, and gives
// that status back.
int EndJsonDocument(int status);

// The name t lists a record's mode by: "Stored", "RLE8", "Huffman", and
// "Unknown" for a mode byte of no mode.
const char* ListedModeName(uint8_t mode);

// What t's loop tells the document; nothing without --json. A volume just
// opened and read through its signature; the gap the walk named before it
// (WalkEvent::GAP); a record whose header is read; a record checked, which
// passed where s would create its file.
void JsonNoteVolume();
void JsonNoteGap(const Walk& reading);
void JsonNoteRecordBegun();
void JsonNoteRecord(const Walk& reading, bool passed);

// A JSON string, quotes and all, of Linux bytes and of code page 437 bytes.
std::string JsonHostText(std::string_view bytes);
std::string JsonDosText(std::string_view bytes);
