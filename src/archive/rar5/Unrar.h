#pragma once
// The extraction calls the program makes on RAR archives, over CRar5Reader. Each answers 0 on
// success and non-zero on failure, and leaves a text for GetLastUnrarErr (per thread).

// Extracts member `member` (case-insensitive) of `archive` into the file `destFile`.
int UnrarSpecFile2(const char* archive, const char* member, const char* destFile, const char* password);
// Extracts member `member` of `archive` into the folder `destFolder`.
int UnrarSpecFile(const char* archive, const char* member, const char* destFolder, const char* password);
// Extracts every member of `archive` into the folder `destFolder`.
int UnrarFiles(const char* archive, const char* destFolder, const char* password);
// Copies the last call's text (at most 79 characters, "All OK" after a success) into buf, cut to
// size-1 characters; answers the length copied.
int GetLastUnrarErr(char* buf, int size);
