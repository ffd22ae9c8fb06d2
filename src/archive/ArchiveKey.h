#pragma once
// The one key of all the program's archives. Only its scrambled form is kept: a table of 15
// non-zero bytes (settings file [Dravist] ArchiveKeyTable, 30 hex digits) and a one-byte constant
// (ArchiveKeyMask, 2 hex digits). The RAR password is the table combined with the constant by
// exclusive-or; the TPack calls take the table itself.
// The built-in values, kDefaultArchiveKeyTable and kDefaultArchiveKeyMask, are the settings'.
#include "app/Settings.h"

#include <cstddef>

constexpr size_t kArchiveKeyLength = 15;
constexpr size_t kArchiveKeyBuffer = 16;  // the 15 bytes and a terminating zero

// The table as stored, zero-terminated. False (buffer zeroed) when the setting is not 30 hex digits
// of non-zero bytes.
bool GetArchiveKeyTable(char table[kArchiveKeyBuffer]);
// The RAR password: each table byte XOR the constant, byte 16 zero. False (buffer zeroed) when
// either setting is malformed or a key byte would be zero.
bool BuildArchiveKey(char key[kArchiveKeyBuffer]);
// The same from given texts (tests, and checking a value before it is saved).
bool ParseArchiveKeyTable(const char* hexTable, char table[kArchiveKeyBuffer]);
bool BuildArchiveKeyFrom(const char* hexTable, const char* hexMask, char key[kArchiveKeyBuffer]);
